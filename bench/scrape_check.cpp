/*
 * Builds a scrape request, sends it over the caller's open connection, undoes the gzip of the
 * answer and checks the text. The checks return a description of the first fault, empty when there
 * is none, and the scraping functions turn that into a Failure. No state outlives a call except
 * the request text, which each scraping function builds once.
 */
#include "bench/scrape_check.h"

#include <chrono>
#include <cstdlib>

#include "bench/bench_report.h"
#include "bench/service_process.h"
#include "platform/prom/test_gunzip.h"
#include "tests/zookeeper/service_under_test.h"

namespace bench {
namespace {

// Matches a whole line, so "zookeeper_up 1" is not found in "zookeeper_up 10". The first test
// covers a line at the very start of the body, which has no newline before it.
bool HasLine(const std::string& body, const std::string& line) {
  return body.starts_with(line + "\n") || body.find("\n" + line + "\n") != std::string::npos;
}

std::string CheckStatusAndUp(const http::testing::RawResponse& answer, const std::string& body) {
  if (answer.status != 200) return "status " + std::to_string(answer.status) + ": " + body.substr(0, 200);
  if (!HasLine(body, "zookeeper_up 1")) return "no \"zookeeper_up 1\" in:\n" + body;
  return "";
}

}  // namespace

std::string ScrapeRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Prometheus/2.42.0\r\nAccept: " +
         kPrometheusAccept + "\r\nAccept-Encoding: " + kPrometheusEncoding +
         "\r\nX-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n";
}

// A missing or "identity" encoding gives the body unchanged; an encoding other than gzip throws,
// as the request offers only that.
std::string Body(const http::testing::RawResponse& answer) {
  auto it = answer.headers.find("content-encoding");
  if (it == answer.headers.end() || it->second == "identity") return answer.body;
  if (it->second != "gzip") throw Failure("an answer in " + it->second + ", which the scrape did not ask for");
  std::optional<std::string> text = prom::testing::GunzipWhole(answer.body);
  if (!text) throw Failure("a gzip body that does not inflate (" + std::to_string(answer.body.size()) + " bytes)");
  return *std::move(text);
}

// Returns a fault in the content as text, but an undecodable body still throws from Body.
std::string CheckScrape(const http::testing::RawResponse& answer) {
  const std::string body = Body(answer);
  if (std::string wrong = CheckStatusAndUp(answer, body); !wrong.empty()) return wrong;
  int types = 0;
  for (size_t pos = body.find("# TYPE "); pos != std::string::npos; pos = body.find("# TYPE ", pos + 1)) {
    types++;
  }
  const auto& families = zktest::ServedFamilies();
  // Lines added to the configuration (all_keys, say) may add families.
  const char* more = std::getenv("QS_BENCH_CONFIG_LINES");
  // A variable set to the empty string counts as unset.
  const bool more_allowed = more && *more;
  // With 18 families expected, 19 pass only when more are allowed, and 17 fail either way. An
  // exact count cannot hide a repeated family, because the names are looked up next.
  if (more_allowed ? types < static_cast<int>(families.size()) : types != static_cast<int>(families.size())) {
    return std::to_string(types) + " families instead of " + std::to_string(families.size()) + ":\n" + body;
  }
  for (const auto& [family, type] : families) {
    // The trailing space keeps a longer name with the same beginning from matching.
    if (body.find("# TYPE " + family + " ") == std::string::npos) {
      return "no family " + family + " in:\n" + body;
    }
  }
  return "";
}

void ScrapeOnce(http::testing::RawClient& client, bool full) {
  static const std::string request = ScrapeRequest();
  if (!client.Send(request)) throw Failure("sending a scrape failed");
  auto answer = client.Read();
  // Comes before the test for a missing answer, so a stop is reported ahead of that Failure.
  ThrowIfStopped();
  if (!answer) throw Failure("no answer to a scrape within 10 s");
  std::string wrong = full ? CheckScrape(*answer) : CheckStatusAndUp(*answer, Body(*answer));
  if (!wrong.empty()) throw Failure("bad scrape answer: " + wrong);
}

size_t ScrapeOnceWith(http::testing::RawClient& client, const std::string& line) {
  static const std::string request = ScrapeRequest();
  if (!client.Send(request)) throw Failure("sending a scrape failed");
  auto answer = client.Read();
  ThrowIfStopped();
  if (!answer) throw Failure("no answer to a scrape within 10 s");
  if (answer->status != 200) throw Failure("bad scrape answer: status " + std::to_string(answer->status));
  const std::string body = Body(*answer);
  if (!HasLine(body, line)) throw Failure("no \"" + line + "\" in the scrape answer:\n" + body);
  return body.size();
}

// The settling time is counted from the end of the full scrape. The loop ends only when both
// conditions are met: if the scrapes finish early, it goes on scraping until the time is up.
void WarmUp(http::testing::RawClient& client, int scrapes) {
  ScrapeOnce(client, true);
  const auto warm_until = std::chrono::steady_clock::now() + kAddressFileSettles;
  for (int i = 0; i < scrapes || std::chrono::steady_clock::now() < warm_until; i++) ScrapeOnce(client, false);
}

}  // namespace bench
