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
// threads, behind a bounded queue that is fair between peers: the next check is taken from
// the peer that waited longest for its turn, and a peer with nothing queued goes to the front.
// So 150 guesses from one address delay another address's login by one check, not 150.
class AuthVerifier {
 public:
  struct Job {
    // Runs the check on a verifier thread.
    std::function<void()> check;
    // Whether the client still waits; a job whose client has gone is dropped unchecked.
    std::function<bool()> waiting;
    // Runs instead of check when the job is dropped (client gone, or at stop).
    std::function<void()> drop;
  };

  AuthVerifier(unsigned threads, std::size_t maxPerPeer, std::size_t maxTotal);
  ~AuthVerifier();
  AuthVerifier(const AuthVerifier&) = delete;
  AuthVerifier& operator=(const AuthVerifier&) = delete;

  // Queues the job, or returns false when the peer's share or the whole queue is full.
  bool submit(const std::string& peer, Job job);

  // Drops what is queued and joins the threads. Idempotent.
  void stop();

 private:
  void run();

  const std::size_t maxPerPeer_;
  const std::size_t maxTotal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::deque<Job>> queued_;  // per peer, non-empty
  std::deque<std::string> turns_;                  // peers with queued jobs, next first
  std::size_t total_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server
