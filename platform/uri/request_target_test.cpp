/*
 * Checks the parser with two tables: texts it must accept, compared field by field with the
 * expected record, and texts it must refuse, compared with the exact message including the quoted
 * input.
 */
#include "platform/uri/request_target.h"

#include <gtest/gtest.h>

namespace uri {
namespace {

// Covers choices that are easy to upset: the host keeps its case while the scheme loses it, user
// information stays escaped while the path is decoded, and "//not-a-host/x" without a scheme is a
// path.
TEST(UriParseRequestTarget, Accepts) {
  struct Case {
    std::string_view text;
    // Filled in field order: scheme, opaque, userinfo, host, path, query.
    RequestTarget want;
  } cases[] = {
      {"http://localhost:8080/metrics?x=1", {"http", "", "", "localhost:8080", "/metrics", "x=1"}},
      {"HTTPS://Example.com", {"https", "", "", "Example.com", "", ""}},
      {"http://user:p%40ss@h/", {"http", "", "user:p%40ss", "h", "/", ""}},
      {"http://[::1]:9141/a%20b", {"http", "", "", "[::1]:9141", "/a b", ""}},
      {"http://host:/", {"http", "", "", "host:", "/", ""}},
      {"localhost:2181", {"localhost", "2181", "", "", "", ""}},
      {"mailto:a@b?subject=hi", {"mailto", "a@b", "", "", "", "subject=hi"}},
      {"file:///etc/x", {"file", "", "", "", "/etc/x", ""}},
      {"/metrics", {"", "", "", "", "/metrics", ""}},
      {"//not-a-host/x", {"", "", "", "", "//not-a-host/x", ""}},
      {"*", {"", "", "", "", "*", ""}},
  };
  for (const auto& c : cases) {
    auto got = ParseRequestTarget(c.text);
    // An assertion and not an expectation, since the lines below need a value behind got.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->scheme, c.want.scheme) << c.text;
    EXPECT_EQ(got->opaque, c.want.opaque) << c.text;
    EXPECT_EQ(got->userinfo, c.want.userinfo) << c.text;
    EXPECT_EQ(got->host, c.want.host) << c.text;
    EXPECT_EQ(got->path, c.want.path) << c.text;
    EXPECT_EQ(got->query, c.want.query) << c.text;
  }
}

TEST(UriParseRequestTarget, Refuses) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"", R"(parse "": empty url)"},
      {"word", R"(parse "word": invalid URI for request)"},
      {"2181:localhost", R"(parse "2181:localhost": invalid URI for request)"},
      {"a b:c", R"(parse "a b:c": invalid URI for request)"},
      {":80", R"(parse ":80": missing protocol scheme)"},
      {"http://x/\n", R"(parse "http://x/\n": invalid control character in URL)"},
      {"http://x\x7f", R"(parse "http://x\x7f": invalid control character in URL)"},
      {"/a%zz", R"(parse "/a%zz": invalid URL escape "%zz")"},
      {"/a%4", R"(parse "/a%4": invalid URL escape "%4")"},
      {"http://host:80a/", R"(parse "http://host:80a/": invalid port ":80a" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://us{er@h/", R"(parse "http://us{er@h/": invalid userinfo)"},
  };
  for (const auto& c : cases) {
    auto got = ParseRequestTarget(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.want);
    // The bare reason must stay reachable as the cause of the wrapped error.
    ASSERT_NE(got.error().cause(), nullptr) << c.text;
  }
}

}  // namespace
}  // namespace uri
