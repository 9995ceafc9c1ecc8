/*
 * Checks ValidateURI through its messages: a table of accepted and refused texts, then a wrapped
 * parse failure.
 */
#include "src/utils/http.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(ValidateURITest, AcceptsHttpAndHttpsOnly) {
  // "localhost:2181" parses, with "localhost" as its scheme, so it fails on the scheme and not the
  // format.
  struct Case {
    const char* uri;
    const char* error;  // "" for none
  } cases[] = {
      {"http://localhost:8080/metrics", ""},
      {"HTTPS://zk.example:443/x?y=1", ""},
      {"localhost:2181", "unsupported scheme: localhost"},
      {"/metrics", "unsupported scheme: "},
      {"ftp://host/file", "unsupported scheme: ftp"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateURI(c.uri).message(), c.error) << c.uri;
}

TEST(ValidateURITest, WrapsTheParseError) {
  core::Error err = ValidateURI("word");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("invalid URI format: parse \"word\": ")) << err.message();
  ASSERT_NE(err.cause(), nullptr);
  // Comparing through the cause leaves the parser free to word its reason.
  EXPECT_EQ("invalid URI format: " + err.cause()->message(), err.message());
}

}  // namespace
}  // namespace utils
