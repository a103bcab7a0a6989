/*
 * Runs login checks on a fixed set of threads, taking turns first between prefixes and then
 * between the addresses in each. submit() queues a job, making room through takePlace() when the
 * queue is full, and run() takes jobs out. The maps, the turn queues and the counts change
 * together under one mutex: a prefix or address is listed in its turn queue exactly once while it
 * has jobs. Job callbacks run with the mutex released.
 */
#include "auth/AuthVerifier.h"

#include "auth/PeerAddress.h"

#include <algorithm>
#include <iostream>

namespace server {
namespace {

// The entry of a map of queues that holds most.
template <class Map, class Size>
typename Map::iterator largest(Map& map, Size size) {
  // The map must not be empty, since the result is dereferenced; on a tie the first key wins.
  return std::ranges::max_element(map, {}, [&](const auto& entry) { return size(entry.second); });
}

}  // namespace

AuthVerifier::AuthVerifier(unsigned threads, std::size_t maxPerPeer, std::size_t maxTotal)
    : maxPerPeer_(maxPerPeer), maxTotal_(maxTotal) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

AuthVerifier::~AuthVerifier() { stop(); }

bool AuthVerifier::submit(const std::string& peer, Job job) {
  const std::string prefix = prefixOf(peer);
  Job taken;
  bool displacing = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    auto own = prefixes_.find(prefix);
    if (own != prefixes_.end()) {
      const auto jobs = own->second.peers.find(peer);
      if (jobs != own->second.peers.end() && jobs->second.size() >= maxPerPeer_) return false;
    }
    if (total_ >= maxTotal_) {
      if (!takePlace(peer, prefix, taken)) return false;
      displacing = true;
      own = prefixes_.find(prefix);  // taking the place may have emptied it
    }
    if (own == prefixes_.end()) {
      own = prefixes_.try_emplace(prefix).first;
      turns_.push_front(prefix);
    }
    Prefix& queue = own->second;
    Jobs& jobs = queue.peers[peer];
    // Listed just when its first job arrives, so an address with several jobs still has a single
    // turn.
    if (jobs.empty()) queue.turns.push_front(peer);
    jobs.push_back(std::move(job));
    ++queue.count;
    ++total_;
  }
  wake_.notify_one();
  // Called after the lock is released, so a slow answer to the displaced client does not hold up
  // the queue.
  if (displacing) {
    try {
      taken.displaced();
    } catch (const std::exception& e) {
      // A job answers its own errors; the newcomer's queued check must not fail for it.
      std::cerr << "kaldora-dispatchd: unexpected error refusing a login check: " << e.what()
                << "\n";
    }
  }
  return true;
}

bool AuthVerifier::takePlace(const std::string& peer, const std::string& prefix, Job& taken) {
  if (prefixes_.empty()) return false;  // a queue of no places
  const auto own = prefixes_.find(prefix);
  // With 5 against 3, moving one place leaves 4 and 4. With 4 against 3 it would merely swap the
  // two, so the newcomer gets nothing.
  const std::size_t ownCount = own == prefixes_.end() ? 0 : own->second.count;
  // Whether moving one place from a queue of `from` to one of `to` leaves them fairer.
  const auto fairer = [](std::size_t from, std::size_t to) { return to + 1 < from; };
  auto most = largest(prefixes_, [](const Prefix& p) { return p.count; });
  if (!fairer(most->second.count, ownCount)) {
    if (own == prefixes_.end()) return false;
    // No other prefix holds enough more, so the place can come just from a busier address in the
    // newcomer's own prefix.
    most = own;
  }
  const auto mostPeer = largest(most->second.peers, [](const Jobs& jobs) { return jobs.size(); });
  if (most == own) {
    const auto ownPeer = own->second.peers.find(peer);
    const std::size_t peerCount = ownPeer == own->second.peers.end() ? 0 : ownPeer->second.size();
    if (!fairer(mostPeer->second.size(), peerCount)) return false;
  }
  taken = removeNewest(most, mostPeer);
  return true;
}

// Needs the mutex held and a peer with at least one job. Both iterators may be invalid afterwards.
AuthVerifier::Job AuthVerifier::removeNewest(std::map<std::string, Prefix>::iterator prefix,
                                             std::map<std::string, Jobs>::iterator peer) {
  Job job = std::move(peer->second.back());
  peer->second.pop_back();
  --total_;
  Prefix& queue = prefix->second;
  --queue.count;
  if (peer->second.empty()) {
    // The turn goes first, because the key it is compared with is destroyed along with the map
    // entry.
    std::erase(queue.turns, peer->first);
    queue.peers.erase(peer);
  }
  if (queue.count == 0) {
    std::erase(turns_, prefix->first);
    prefixes_.erase(prefix);
  }
  return job;
}

void AuthVerifier::stop() {
  std::map<std::string, Prefix> left;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Moving the jobs out under the lock leaves the workers nothing to take; they are dropped
    // below, once the threads have been joined.
    left.swap(prefixes_);
    turns_.clear();
    total_ = 0;
  }
  wake_.notify_all();
  // A check already running is finished first, so this can wait for it. It must not be called from
  // a verifier thread, which cannot join itself.
  for (auto& thread : threads_) thread.join();
  for (auto& [prefix, queue] : left) {
    for (auto& [peer, jobs] : queue.peers) {
      for (auto& job : jobs) job.drop();
    }
  }
}

void AuthVerifier::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
      // Stopping goes before queued work, which stop() has taken over.
      if (stopping_) return;
      const std::string prefix = std::move(turns_.front());
      turns_.pop_front();
      // The lookup needs no test: a prefix listed in turns_ has its entry in the map.
      Prefix& queue = prefixes_.find(prefix)->second;
      const std::string peer = std::move(queue.turns.front());
      queue.turns.pop_front();
      auto jobs = queue.peers.find(peer);
      job = std::move(jobs->second.front());
      jobs->second.pop_front();
      --queue.count;
      --total_;
      if (jobs->second.empty()) {
        queue.peers.erase(jobs);
      } else {
        queue.turns.push_back(peer);
      }
      if (queue.count == 0) {
        prefixes_.erase(prefix);
      } else {
        // Back of the line after one job: prefixes A with 3 jobs and B with 2 are served A, B, A,
        // B, A.
        turns_.push_back(prefix);
      }
    }
    try {
      // Asked just before the check, so that no hashing time is spent on a client that left while
      // queued.
      if (job.waiting()) {
        job.check();
      } else {
        job.drop();
      }
    } catch (const std::exception& e) {
      // A job answers its own errors; this thread must survive a bug in one.
      std::cerr << "kaldora-dispatchd: unexpected error in a login check: " << e.what() << "\n";
    }
  }
}

}  // namespace server
