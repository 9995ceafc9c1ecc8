// The handlers of the server's own routes, called without sockets.
#include <gtest/gtest.h>

#include "src/server/healthz.h"
#include "src/server/metrics_endpoint.h"
#include "src/server/probe_endpoint.h"
#include "tests/support/run_to_end.h"

namespace server {
namespace {

// A collector whose figure counts its collections: a kept collector that
// kept a figure would hand over the same one again.
class CountingCollector : public prom::Collector {
 public:
  explicit CountingCollector(std::string address) : desc_("probed", "Collections of " + address) {}
  void Describe(prom::DescSink& sink) override { sink.Add(desc_); }
  boost::asio::awaitable<void> Collect(prom::MetricSink& sink) override {
    // The count lives in the collector, so its first collection reports 1 and a newly made
    // collector starts at 1 again. The tests below tell a kept collector from a new one by this
    // figure.
    sink.Add(prom::MustNewConstMetric(desc_, prom::MetricType::kGauge, ++collections_));
    co_return;
  }

 private:
  prom::Desc desc_;
  double collections_ = 0;
};

// Over a fresh registry, which holds nothing.
MetricsEndpoint NewEndpoint() { return MetricsEndpoint(std::make_shared<prom::Registry>()); }

// Leaves the headers empty; a test that needs some adds them to the returned request.
http::Request Req(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

TEST(HealthzTest, AnswersTheFixedJsonForAnyMethod) {
  const HealthCheck health("quorumscope");
  for (const char* method : {"GET", "POST", "HEAD", "DELETE"}) {
    http::Response r = testsupport::RunToEnd(health.Serve(Req(method, "/healthz")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Get("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n");
  }
  EXPECT_EQ(HealthzBody("a<b>&\"c\"\\\n"),
            "{\"status\":\"ok\",\"message\":\"a\\u003cb\\u003e\\u0026\\\"c\\\"\\\\\\n is running normally.\"}\n");
}

TEST(MetricsEndpointTest, StopsTheChainAtTheFirstStepThatFails) {
  MetricsEndpoint metrics = NewEndpoint();
  int second_ran = 0;
  // The first step both sets the error and fails the request with 429. The second only counts its
  // runs, so a count of 0 shows that the chain stopped.
  metrics.Use({[](Request& r) {
                 r.error = core::Error::New("rate limited");
                 r.Fail(429);
               },
               [&](Request&) { second_ran++; }});
  http::Response r = testsupport::RunToEnd(metrics.Serve(Req("GET", "/metrics")));
  EXPECT_EQ(second_ran, 0);
  EXPECT_EQ(r.status, 429);
  // On failure the body is the error's message, sent as text/html instead of the metrics format.
  EXPECT_EQ(r.Get("Content-Type"), "text/html");
  EXPECT_EQ(r.body, "rate limited");
}

TEST(MetricsEndpointTest, ExposesTheRegistryWhenTheChainPasses) {
  MetricsEndpoint metrics = NewEndpoint();
  int ran = 0;
  metrics.Use({[&](Request&) { ran++; }});
  http::Request req = Req("GET", "/metrics");
  // A quality of 0 refuses gzip, so the answer must come back with no Content-Encoding.
  req.headers.push_back({"Accept-Encoding", "gzip;q=0"});
  http::Response r = testsupport::RunToEnd(metrics.Serve(req));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_EQ(r.Get("Content-Encoding"), "");
  EXPECT_EQ(r.body, "");  // a fresh registry holds nothing
}

TEST(MetricsEndpointTest, ReadsAcceptEncodingSentOnSeveralLinesAsOneList) {
  const MetricsEndpoint metrics = NewEndpoint();
  struct Case {
    std::vector<std::string> lines;
    std::string_view encoding;
  } cases[] = {
      {{"identity;q=0.5", "gzip"}, "gzip"},
      {{"gzip", "zstd;q=0"}, "gzip"},
      {{"gzip;q=0.2", "", "zstd;q=0.9"}, "zstd"},
      {{"gzip;q=0", "gzip;q=0"}, ""},
  };
  // Each case fails if only one line is read or the qualities are ignored, save the last, where
  // gzip is refused twice. Reading only the first line would miss gzip in case one and pick gzip
  // over zstd in case three; reading only the last would lose gzip in case two. The empty line in
  // case three must not end the list.
  for (const auto& c : cases) {
    http::Request req = Req("GET", "/metrics");
    for (const auto& line : c.lines) req.headers.push_back({"accept-encoding", line});
    http::Response r = testsupport::RunToEnd(metrics.Serve(req));
    EXPECT_EQ(r.Get("Content-Encoding"), c.encoding) << c.lines.front();
  }
}

TEST(ProbeEndpointTest, KeepsATargetsCollectorAndCollectsAnewEachProbe) {
  // Records each address the factory is called with, in order, so a reused collector leaves no
  // entry.
  std::vector<std::string> made;
  const ProbeEndpoint probe(ParseTargetPatterns({"*:2181"}).value(), [&](const std::string& address) {
    made.push_back(address);
    return std::make_shared<CountingCollector>(address);
  });
  // Probes one target and returns the exposition text; the status check runs on each call,
  // including those in the filling loop.
  auto body = [&](const std::string& target) {
    http::Response r = testsupport::RunToEnd(probe.Serve(Req("GET", "/probe?target=" + target)));
    EXPECT_EQ(r.status, 200);
    return r.body;
  };
  EXPECT_EQ(body("a:2181"), "# HELP probed Collections of a:2181\n# TYPE probed gauge\nprobed 1\n");
  EXPECT_EQ(body("b:2181"), "# HELP probed Collections of b:2181\n# TYPE probed gauge\nprobed 1\n");
  // The second probe of a reports 2: the collector was kept, yet collected anew. The probe of b in
  // between started its own count at 1.
  EXPECT_EQ(body("a:2181"), "# HELP probed Collections of a:2181\n# TYPE probed gauge\nprobed 2\n");
  EXPECT_EQ(made, (std::vector<std::string>{"a:2181", "b:2181"}));

  // Past the bound, the kept ones are made anew.
  for (size_t i = 0; i < ProbeEndpoint::kKeptTargets; i++) body("h" + std::to_string(i) + ":2181");
  // Forgets the addresses made so far, so the last check sees only what the next probe makes.
  made.clear();
  // A figure of 1 instead of 3 shows that the collector kept for a was dropped while the other
  // targets filled the endpoint.
  EXPECT_EQ(body("a:2181"), "# HELP probed Collections of a:2181\n# TYPE probed gauge\nprobed 1\n");
  EXPECT_EQ(made, (std::vector<std::string>{"a:2181"}));
}

}  // namespace
}  // namespace server
