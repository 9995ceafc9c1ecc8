/*
 * Table tests of QueryValues, always asking for "target": the first table checks the values found
 * and their order, the second the exact error text, including faults in a key or in another
 * parameter.
 */
#include "platform/http/query.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(QueryTest, FindsEveryValueOfAName) {
  using V = std::vector<std::string>;
  // The value with a zero byte is built with its length, 4, since a plain C string would end at
  // the "\0".
  struct Case {
    const char* query;
    V values;
  } cases[] = {
      {"", {}},
      {"other=1", {}},
      {"target=zk1:2181", {"zk1:2181"}},
      {"a=1&target=zk1%3A2181&b=2", {"zk1:2181"}},
      {"target=a&target=b", {"a", "b"}},
      {"target=&x", {""}},
      {"target", {""}},
      {"targe%74=x", {"x"}},
      {"target=a+b%20c", {"a b c"}},
      {"target=%00%0A%2F%40", {std::string("\0\n/@", 4)}},
      {"&&target=x&&", {"x"}},
      {"target=a=b", {"a=b"}},
  };
  for (const auto& c : cases) {
    auto got = QueryValues(c.query, "target");
    ASSERT_TRUE(got) << c.query << ": " << got.error().message();
    EXPECT_EQ(*got, c.values) << c.query;
  }
}

TEST(QueryTest, RefusesBadEscapes) {
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"target=%zz", "invalid escape \"%zz\" in the query"},
      {"target=%4", "invalid escape \"%4\" in the query"},
      {"target=x%", "invalid escape \"%\" in the query"},
      {"other=%g0&target=x", "invalid escape \"%g0\" in the query"},
      {"ta%rget=x", "invalid escape \"%rg\" in the query"},
  };
  for (const auto& c : cases) {
    // The quoted escape is at most three characters, cut short where the query ends: "%zz", but
    // "%4" and "%".
    auto got = QueryValues(c.query, "target");
    ASSERT_FALSE(got) << c.query;
    EXPECT_EQ(got.error().message(), c.error) << c.query;
  }
}

}  // namespace
}  // namespace http
