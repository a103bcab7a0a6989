#pragma once
// A door on loopback in front of the test's PostgreSQL, for tests of what a server does while
// the database is away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// While shut, every connection is closed at once, as by a server that is down; once opened,
// connections are relayed to it. Shut again, it cuts the relayed ones too.
class Door {
 public:
  explicit Door(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the test's door cannot listen");
    }
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { accept(); });
  }
  ~Door() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    accepter_.join();
    ::close(listener_);
    for (auto& relay : relays_) relay.join();
  }
  int port() const { return port_; }
  void open() { open_ = true; }
  void shut() { open_ = false; }

  // The connection text url with its port replaced by the door's.
  std::string in(const std::string& url) const {
    const auto colon = url.rfind(':');
    const auto slash = url.find('/', colon);
    return url.substr(0, colon + 1) + std::to_string(port_) + url.substr(slash);
  }
  static int portOf(const std::string& url) {
    const auto colon = url.rfind(':');
    return std::stoi(url.substr(colon + 1, url.find('/', colon) - colon - 1));
  }

 private:
  void accept() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      if (!open_) {
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      relays_.emplace_back([this, client, server] { relay(client, server); });
    }
  }
  void relay(int a, int b) {
    char buffer[16384];
    pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop_ && open_) {
      if (::poll(ends, 2, 50) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (!(ends[i].revents & (POLLIN | POLLHUP))) continue;
        const auto n = ::read(ends[i].fd, buffer, sizeof buffer);
        if (n <= 0 || ::write(ends[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) {
          closed = true;
        }
      }
      if (closed) break;
    }
    ::close(a);
    ::close(b);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> open_ = false;
  std::atomic<bool> stop_ = false;
  std::thread accepter_;
  std::vector<std::thread> relays_;  // the accepter's only, joined at the end
};

}  // namespace testsupport
