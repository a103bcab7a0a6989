#include "auth/AuthVerifier.h"

#include <iostream>

namespace server {

AuthVerifier::AuthVerifier(unsigned threads, std::size_t maxPerPeer, std::size_t maxTotal)
    : maxPerPeer_(maxPerPeer), maxTotal_(maxTotal) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

AuthVerifier::~AuthVerifier() { stop(); }

bool AuthVerifier::submit(const std::string& peer, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || total_ >= maxTotal_) return false;
    auto& jobs = queued_[peer];
    if (jobs.size() >= maxPerPeer_) return false;
    if (jobs.empty()) turns_.push_front(peer);
    jobs.push_back(std::move(job));
    ++total_;
  }
  wake_.notify_one();
  return true;
}

void AuthVerifier::stop() {
  std::map<std::string, std::deque<Job>> left;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    left.swap(queued_);
    turns_.clear();
    total_ = 0;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
  for (auto& [peer, jobs] : left) {
    for (auto& job : jobs) job.drop();
  }
}

void AuthVerifier::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
      if (stopping_) return;
      const std::string peer = std::move(turns_.front());
      turns_.pop_front();
      auto it = queued_.find(peer);
      job = std::move(it->second.front());
      it->second.pop_front();
      --total_;
      if (it->second.empty()) {
        queued_.erase(it);
      } else {
        turns_.push_back(peer);
      }
    }
    try {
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
