// HttpLoad: client threads that send GET requests to 127.0.0.1:port, one
// after the other, round a list of targets, until stopped, and check every
// answer (status, and a text the body must hold). Each client uses fresh
// connections ("Connection: close") or one keep-alive connection, opened
// again when the server closed it. A request without an answer within the
// time-out counts as a failure. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct LoadRequest {
  std::string target;
  int status = 200;
  std::string body_holds;  // "" to check the status only
};

struct LoadOptions {
  int fresh_clients = 2;       // one request per connection
  int keep_alive_clients = 2;  // many requests per connection
  std::chrono::milliseconds timeout{20000};
  std::chrono::milliseconds pause{0};  // each client's wait between two requests
};

class HttpLoad {
 public:
  HttpLoad(uint16_t port, std::vector<LoadRequest> requests, LoadOptions options = {});
  ~HttpLoad();
  HttpLoad(const HttpLoad&) = delete;
  HttpLoad& operator=(const HttpLoad&) = delete;

  // Lets each client finish the request it is waiting for, then joins them.
  void Stop();
  // Waits until `count` answers in all were right; false on time-out.
  bool WaitForAnswers(int64_t count, std::chrono::milliseconds timeout);

  int64_t answered() const { return answered_.load(); }
  int64_t failed() const { return failed_.load(); }
  // What went wrong, as "GET /x: <what>", the first few.
  std::vector<std::string> failures();
  // The longest time from sending a request to its whole answer.
  std::chrono::milliseconds longest();

 private:
  void Client(int index, bool keep_alive);
  void Fail(std::string what);

  const uint16_t port_;
  const std::vector<LoadRequest> requests_;
  const LoadOptions options_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> answered_{0}, failed_{0};
  std::mutex mu_;
  std::vector<std::string> failures_;
  std::chrono::steady_clock::duration longest_{};
  std::vector<std::thread> clients_;
};

// Answers in a form a message can show.
std::string Describe(const std::vector<std::string>& failures);

}  // namespace testsupport
