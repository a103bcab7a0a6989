#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace server {

// The threads that check passwords (argon2id: about 0.15 s and 64 MiB each), off the I/O
// threads, behind a bounded queue that is fair between peer addresses and between their
// prefixes (/24, /64): the next check is taken from the prefix that waited longest for its
// turn, and within it from the address that did; a prefix or address with nothing queued goes
// to the front. So 150 guesses from one address delay another address's login by one check,
// not 150.
//
// Each address may hold a few places. When the queue is full, a newcomer takes a place from
// the prefix holding most (and there from its address holding most) if that prefix holds at
// least two more than the newcomer's, or else from the address holding most in its own prefix
// on the same terms; that address's newest job is told the server is busy. So however many
// addresses flood it, an address that is not flooding always gets a place near the front.
class AuthVerifier {
 public:
  struct Job {
    // Runs the check on a verifier thread.
    std::function<void()> check;
    // Whether the client still waits; a job whose client has gone is dropped unchecked.
    std::function<bool()> waiting;
    // Runs instead of check when the job is dropped (client gone, or at stop).
    std::function<void()> drop;
    // Runs instead of check when the job gave its place to another address's: its client is
    // told the server is busy. Runs on the thread that submitted the other job.
    std::function<void()> displaced;
  };

  AuthVerifier(unsigned threads, std::size_t maxPerPeer, std::size_t maxTotal);
  ~AuthVerifier();
  AuthVerifier(const AuthVerifier&) = delete;
  AuthVerifier& operator=(const AuthVerifier&) = delete;

  // Queues the job, or returns false when the peer's share is full, or the whole queue is
  // and no place may be taken for it.
  bool submit(const std::string& peer, Job job);

  // Drops what is queued and joins the threads. Idempotent.
  void stop();

 private:
  using Jobs = std::deque<Job>;
  struct Prefix {
    std::map<std::string, Jobs> peers;  // per address, non-empty
    std::deque<std::string> turns;      // its addresses with queued jobs, next first
    std::size_t count = 0;
  };
  // The job whose place a newcomer of this address and prefix takes, moved out of the queue;
  // false when none may be taken.
  bool takePlace(const std::string& peer, const std::string& prefix, Job& taken);
  // Removes the newest job of peer in prefix.
  Job removeNewest(std::map<std::string, Prefix>::iterator prefix,
                   std::map<std::string, Jobs>::iterator peer);
  void run();

  const std::size_t maxPerPeer_;
  const std::size_t maxTotal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Prefix> prefixes_;  // non-empty
  std::deque<std::string> turns_;           // prefixes with queued jobs, next first
  std::size_t total_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server
