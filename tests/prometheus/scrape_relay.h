// ScrapeRelay: a TCP relay on 127.0.0.1 and a free port that passes every
// byte on to 127.0.0.1:upstream and back unchanged, and keeps the heads of
// the HTTP requests and responses it carried, so that a test sees what a
// scraper asked for (Accept, Accept-Encoding) and what the service answered
// (Content-Type, Content-Encoding). Runs on threads of its own; thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace promtest {

// The head of one HTTP message: its first line and its header fields, names
// lower-cased.
struct MessageHead {
  std::string first_line;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a field, or an empty text.
  std::string Field(const std::string& lower_case_name) const;
};

class ScrapeRelay {
 public:
  explicit ScrapeRelay(uint16_t upstream);
  ~ScrapeRelay();
  ScrapeRelay(const ScrapeRelay&) = delete;
  ScrapeRelay& operator=(const ScrapeRelay&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Heads of the requests and of the responses carried so far, in order.
  std::vector<MessageHead> Requests();
  std::vector<MessageHead> Responses();

 private:
  // The bytes one connection carried in one direction, and how far they
  // were read as HTTP messages.
  struct Stream {
    std::string pending;
    size_t skip = 0;      // body bytes still to pass over
    bool broken = false;  // no longer read as HTTP (chunked bodies)
  };
  void AcceptLoop();
  void Pump(int client, int server);
  void Record(Stream& stream, const char* data, size_t size, bool response);

  uint16_t upstream_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::vector<MessageHead> requests_, responses_;
};

}  // namespace promtest
