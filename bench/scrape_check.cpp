#include "bench/scrape_check.h"

#include <chrono>

#include "bench/bench_report.h"
#include "bench/service_process.h"
#include "tests/zookeeper/service_under_test.h"

namespace bench {
namespace {

bool HasLine(const std::string& body, const std::string& line) {
  return body.starts_with(line + "\n") || body.find("\n" + line + "\n") != std::string::npos;
}

std::string CheckStatusAndUp(const http::testing::RawResponse& answer) {
  if (answer.status != 200) return "status " + std::to_string(answer.status) + ": " + answer.body.substr(0, 200);
  if (!HasLine(answer.body, "zookeeper_up 1")) return "no \"zookeeper_up 1\" in:\n" + answer.body;
  return "";
}

}  // namespace

std::string ScrapeRequest() {
  return "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: scrape-bench\r\n"
         "Accept: text/plain;version=0.0.4\r\n\r\n";
}

std::string CheckScrape(const http::testing::RawResponse& answer) {
  if (std::string wrong = CheckStatusAndUp(answer); !wrong.empty()) return wrong;
  int types = 0;
  for (size_t pos = answer.body.find("# TYPE "); pos != std::string::npos; pos = answer.body.find("# TYPE ", pos + 1)) {
    types++;
  }
  const auto& families = zktest::ServedFamilies();
  if (types != static_cast<int>(families.size())) {
    return std::to_string(types) + " families instead of " + std::to_string(families.size()) + ":\n" + answer.body;
  }
  for (const auto& [family, type] : families) {
    if (answer.body.find("# TYPE " + family + " ") == std::string::npos) {
      return "no family " + family + " in:\n" + answer.body;
    }
  }
  return "";
}

void ScrapeOnce(http::testing::RawClient& client, bool full) {
  static const std::string request = ScrapeRequest();
  if (!client.Send(request)) throw Failure("sending a scrape failed");
  auto answer = client.Read();
  ThrowIfStopped();
  if (!answer) throw Failure("no answer to a scrape within 10 s");
  std::string wrong = full ? CheckScrape(*answer) : CheckStatusAndUp(*answer);
  if (!wrong.empty()) throw Failure("bad scrape answer: " + wrong);
}

size_t ScrapeOnceWith(http::testing::RawClient& client, const std::string& line) {
  static const std::string request = ScrapeRequest();
  if (!client.Send(request)) throw Failure("sending a scrape failed");
  auto answer = client.Read();
  ThrowIfStopped();
  if (!answer) throw Failure("no answer to a scrape within 10 s");
  if (answer->status != 200) throw Failure("bad scrape answer: status " + std::to_string(answer->status));
  if (!HasLine(answer->body, line)) throw Failure("no \"" + line + "\" in the scrape answer:\n" + answer->body);
  return answer->body.size();
}

void WarmUp(http::testing::RawClient& client, int scrapes) {
  ScrapeOnce(client, true);
  const auto warm_until = std::chrono::steady_clock::now() + kAddressFileSettles;
  for (int i = 0; i < scrapes || std::chrono::steady_clock::now() < warm_until; i++) ScrapeOnce(client, false);
}

}  // namespace bench
