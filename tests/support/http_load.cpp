/*
 * Keeps a server busy from several threads, each walking the shared request list until stopping_
 * is set. Each answer is checked at once and ends up either in the count of right answers or,
 * through Fail, among the failures. Counters are atomic, while the failure texts and the longest
 * time are guarded by mu_. The list and options are const, so clients read them without a lock.
 */
#include "tests/support/http_load.h"

#include <memory>

#include "platform/http/test_client.h"

namespace testsupport {

HttpLoad::HttpLoad(uint16_t port, std::vector<LoadRequest> requests, LoadOptions options)
    : port_(port), requests_(std::move(requests)), options_(options) {
  int index = 0;
  // `index` runs on through both loops, so clients start at different requests: with 2 and 2
  // clients and 3 requests they begin at 0, 1, 2 and 0.
  for (int i = 0; i < options_.fresh_clients; i++, index++) {
    clients_.emplace_back([this, index] { Client(index, false); });
  }
  for (int i = 0; i < options_.keep_alive_clients; i++, index++) {
    clients_.emplace_back([this, index] { Client(index, true); });
  }
}

HttpLoad::~HttpLoad() { Stop(); }

void HttpLoad::Stop() {
  stopping_ = true;
  for (auto& c : clients_) {
    // A joined thread is no longer joinable, so the destructor may call this again after an
    // explicit Stop.
    if (c.joinable()) c.join();
  }
}

bool HttpLoad::WaitForAnswers(int64_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Failures do not count here, so a server that gives only wrong answers runs into the time-out.
  while (answered_.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> HttpLoad::failures() {
  std::lock_guard lock(mu_);
  return failures_;
}

std::chrono::milliseconds HttpLoad::longest() {
  std::lock_guard lock(mu_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
}

void HttpLoad::Fail(std::string what) {
  failed_++;
  std::lock_guard lock(mu_);
  // Only the first ten texts are kept, but failed_ goes on counting.
  if (failures_.size() < 10) failures_.push_back(std::move(what));
}

void HttpLoad::Client(int index, bool keep_alive) {
  std::unique_ptr<http::testing::RawClient> conn;
  for (size_t n = static_cast<size_t>(index); !stopping_; n++) {
    // The list must not be empty, as the remainder is taken by its size.
    const LoadRequest& r = requests_[n % requests_.size()];
    const std::string request = "GET " + r.target + " HTTP/1.1\r\nHost: localhost\r\n" +
                                (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
    if (!conn) conn = std::make_unique<http::testing::RawClient>(port_);
    const auto start = std::chrono::steady_clock::now();
    if (!conn->connected() || !conn->Send(request)) {
      Fail("GET " + r.target + ": no connection");
      conn.reset();
      // Keeps clients from spinning while the server takes no connections.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto answer = conn->Read(false, options_.timeout);
    const auto took = std::chrono::steady_clock::now() - start;
    {
      std::lock_guard lock(mu_);
      // Taken before the answer is checked, so a request that timed out counts with its full wait.
      longest_ = std::max(longest_, took);
    }
    if (!answer) {
      Fail("GET " + r.target + ": no answer");
      conn.reset();
      continue;
    }
    if (answer->status != r.status) {
      Fail("GET " + r.target + ": status " + std::to_string(answer->status) + ", body: " + answer->body.substr(0, 200));
    } else if (answer->body.find(r.body_holds) == std::string::npos) {
      Fail("GET " + r.target + ": body without \"" + r.body_holds + "\": " + answer->body.substr(0, 200));
    } else {
      answered_++;
    }
    // A keep-alive connection the server closed, and every fresh one, is
    // opened anew for the next request.
    if (!keep_alive || answer->headers["connection"] == "close") conn.reset();
    if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
  }
}

std::string Describe(const std::vector<std::string>& failures) {
  std::string out;
  for (const auto& f : failures) out += "\n  " + f;
  return out;
}

}  // namespace testsupport
