/*
 * Tests routing from the raw target to the handler or redirect, and the path functions beneath it.
 * ServiceRoutes builds a router whose handlers answer with their own names, and Reach condenses
 * what a target leads to into one string, so each table row pairs a target with its outcome.
 * Further tests check that redirects stay on this server and that the short cut for plain paths
 * agrees with the general parser.
 */
#include "platform/http/router.h"

#include "platform/uri/request_target.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace http {
namespace {

Handler Named(std::string name) {
  // The coroutine reads `name` from the lambda's capture, not from its own frame, so the Handler
  // must live until the coroutine has finished. The router's copy does.
  return [name](Request) -> boost::asio::awaitable<Response> {
    Response r;
    r.body = name;
    co_return r;
  };
}

Router ServiceRoutes(const std::string& metrics_path) {
  Router r;
  EXPECT_FALSE(r.Handle("/healthz", Named("healthz")));
  EXPECT_FALSE(r.Handle(metrics_path, Named("metrics")));
  // "/" is registered before "/favicon.ico" on purpose of no order: the exact pattern is still
  // found first.
  EXPECT_FALSE(r.Handle("/", Named("landing")));
  EXPECT_FALSE(r.Handle("/favicon.ico", Named("favicon")));
  return r;
}

// Which handler a target reaches ("-> name"), or the status and Location of
// the immediate answer.
std::string Reach(const Router& router, const std::string& target) {
  Request req;
  req.method = "GET";
  req.target = target;
  auto d = router.Route(req);
  if (auto* answer = std::get_if<Response>(&d)) {
    // An answer without a Location, such as the 400, gives the bare status.
    return std::to_string(answer->status) + (answer->Get("Location").empty() ? "" : " " + std::string(answer->Get("Location")));
  }
  boost::asio::io_context ioc;
  auto result = boost::asio::co_spawn(ioc, router.Serve(req), boost::asio::use_future);
  // Nothing runs until here: without run() the future would never become ready and get() would
  // block.
  ioc.run();
  return "-> " + result.get().body;
}

TEST(RouterTest, MatchesExactPathsAndTheCatchAll) {
  Router r = ServiceRoutes("/metrics");
  // The rows with "%2F" show that decoding comes before cleaning: "/x/..%2F..%2Fhealthz" is read
  // as "/x/../../healthz", and the second ".." has nothing left to remove. "/metrics/" reaches the
  // landing page because "/metrics" is an exact pattern here and covers nothing below itself.
  struct Case {
    const char* target;
    const char* reach;
  } cases[] = {
      {"/healthz", "-> healthz"},
      {"/healthz?x=1", "-> healthz"},
      {"/metrics", "-> metrics"},
      {"/favicon.ico", "-> favicon"},
      {"/", "-> landing"},
      {"/healthz/", "-> landing"},
      {"/metrics/", "-> landing"},
      {"/nothing-here", "-> landing"},
      {"/%68ealthz", "-> healthz"},
      {"http://other.example/healthz", "-> healthz"},
      {"http://other.example", "-> landing"},
      {"//healthz", "301 /healthz"},
      {"/a/../healthz?q=1", "301 /healthz?q=1"},
      {"/./metrics", "301 /metrics"},
      {"/metrics/.", "301 /metrics"},
      {"/..", "301 /"},
      {"//evil.example/x", "301 /evil.example/x"},
      {"/%2F%2Fevil.example", "301 /evil.example"},
      {"/x/..%2F..%2Fhealthz", "301 /healthz"},
      {"/a\\b/../x", "301 /x"},
      {"/%5C%5Cevil/..//", "301 /"},
      {"/%zz", "400"},
      {"example.com:443", "400"},
      {"*", "400"},
      {"", "400"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reach(r, c.target), c.reach) << c.target;
}

TEST(RouterTest, ASubtreeMetricsPathCoversItsPathsAndRedirectsItsBareForm) {
  // The final "/" makes the pattern a subtree, so the bare "/metrics" matches no exact pattern and
  // is redirected, query kept.
  Router r = ServiceRoutes("/metrics/");
  struct Case {
    const char* target;
    const char* reach;
  } cases[] = {
      {"/metrics/", "-> metrics"},
      {"/metrics/zk/1", "-> metrics"},
      {"/metrics", "301 /metrics/"},
      {"/metrics?x=y", "301 /metrics/?x=y"},
      {"/metricsx", "-> landing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reach(r, c.target), c.reach) << c.target;
}

TEST(RouterTest, RedirectsNeverLeaveTheServer) {
  Router r = ServiceRoutes("/metrics");
  // Each target is unclean, so each must be redirected. A 400 would fail the test too, as its
  // empty Location does not start with "/". The last one decodes to a path with a line break;
  // cleaning drops the "/." and EscapePath writes "/%0D%0AX:%20y".
  for (const char* target : {"//evil.example", "///evil.example/", "/\\evil.example/./", "/.//\\/evil", "/%0d%0aX:%20y/."}) {
    Request req;
    req.method = "GET";
    req.target = target;
    auto d = r.Route(req);
    ASSERT_TRUE(std::holds_alternative<Response>(d)) << target;
    std::string location(std::get<Response>(d).Get("Location"));
    // Browsers treat "\" like "/", so "/\host" would lead to another host just as "//host" does.
    EXPECT_TRUE(location.starts_with("/") && !location.starts_with("//") && !location.starts_with("/\\"))
        << target << " -> " << location;
    // A raw line break would end the header and let the rest of the path pass as another one.
    EXPECT_EQ(location.find_first_of("\r\n"), std::string::npos) << location;
  }
}

TEST(RouterTest, RefusesBadPatterns) {
  Router r;
  EXPECT_FALSE(r.Handle("/x", Named("x")));
  EXPECT_EQ(r.Handle("/x", Named("x")).message(), "http: multiple registrations for /x");
  EXPECT_EQ(r.Handle("", Named("x")).message(), "http: invalid pattern \"\"");
  EXPECT_EQ(r.Handle("metrics", Named("x")).message(), "http: invalid pattern \"metrics\"");
}

TEST(CleanPathTest, CleansLikeAServerMux) {
  // "..." is an ordinary segment and stays; only "." and ".." are special.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},         {"/", "/"},          {"//", "/"},          {"a", "/a"},
      {"/a//b", "/a/b"}, {"/a/./b/", "/a/b/"}, {"/a/b/..", "/a"},    {"/../..", "/"},
      {"/a/b/../", "/a/"}, {"/.", "/"},        {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace http

namespace http {
namespace {

// Plain paths skip the general target parser; both must agree on every form.
TEST(ParseTargetTest, AgreesWithTheGeneralParserOnEveryCharacter) {
  for (int c = 0; c < 256; c++) {
    // The byte is tried inside a segment and right after the first "/", where a second "/" gives
    // the "//" start that the short cut leaves to the parser. The string is built with a count so
    // that byte 0 is kept.
    for (const std::string& target : {"/a" + std::string(1, static_cast<char>(c)) + "b", "/" + std::string(1, static_cast<char>(c))}) {
      auto fast = ParseTarget(target);
      auto general = uri::ParseRequestTarget(target);
      // ParseTarget also refuses an opaque target that the parser accepts, so that counts as a
      // failure on both sides.
      ASSERT_EQ(fast.ok(), general.ok() && general->opaque.empty()) << c;
      if (!fast.ok()) continue;
      EXPECT_EQ(fast->path, general->path.empty() ? "/" : general->path) << c;
      EXPECT_EQ(fast->raw_query, general->query) << c;
    }
  }
}

}  // namespace
}  // namespace http
