// One scrape of the service's metrics path as Prometheus 2.42 makes it (its
// Accept header, which the text format answers, and gzip), and the check that
// its answer is a good one: status 200 and the eighteen zookeeper_*
// families (and maybe more, when QS_BENCH_CONFIG_LINES adds to the
// configuration), with zookeeper_up 1, once the body is uncompressed; and the
// warm-up that comes before steady scrapes.
#pragma once

#include <string>

#include "platform/http/test_client.h"

namespace bench {

// The headers Prometheus 2.42 sends with a scrape by default.
inline constexpr const char* kPrometheusAccept =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
    "text/plain;version=0.0.4;q=0.5,*/*;q=0.1";
inline constexpr const char* kPrometheusEncoding = "gzip";

// "GET `path`" on a keep-alive connection with Prometheus's headers.
std::string ScrapeRequest(const std::string& path = "/metrics");

// The body of `answer`, uncompressed when its Content-Encoding is gzip;
// throws Failure when it does not inflate.
std::string Body(const http::testing::RawResponse& answer);

// Empty when `answer` is a good scrape, else what is wrong with it.
std::string CheckScrape(const http::testing::RawResponse& answer);

// Scrapes once on `client` and checks the answer; throws Failure when there
// is no answer or a bad one. `full` checks every family; otherwise only the
// status and zookeeper_up 1, which is cheaper for timed loops.
void ScrapeOnce(http::testing::RawClient& client, bool full);

// Scrapes once on `client` and checks for status 200 and `line` (one whole
// line of the answer); throws Failure otherwise. For the sources that serve
// other families than the eighteen. Gives the size of the answer's body,
// uncompressed.
size_t ScrapeOnceWith(http::testing::RawClient& client, const std::string& line);

// The warm-up before steady scrapes on `client`: one fully checked scrape,
// then at least `scrapes` more and until kAddressFileSettles has passed.
void WarmUp(http::testing::RawClient& client, int scrapes);

}  // namespace bench
