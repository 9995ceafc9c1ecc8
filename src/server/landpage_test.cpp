/*
 * Checks the landing page by rendering it with known values and reading the HTML back as text.
 * Page and Request build the inputs, while ListItems and ExpectInOrder pick the output apart, so
 * most tests compare fragments and their order instead of one whole expected page. The remaining
 * tests call ServeHTTP directly, without a server, and compare the shared page's address between
 * copies.
 */
#include "src/server/landpage.h"

#include <gtest/gtest.h>

#include <regex>

namespace server {
namespace {

// The defaults give the page most tests need; a test overrides the leading arguments it cares
// about. The empty `css` selects the default style sheet, and the second link is fixed.
LandingPageHandler Page(std::string css = "", std::string name = "quorumscope", std::string metrics = "/metrics") {
  auto h = NewLandingPage(std::move(css), std::move(name), {{std::move(metrics), "Metrics"}, {"/healthz", "Health Check"}},
                          "1.0.0");
  EXPECT_TRUE(h) << h.error().message();
  // A failed rendering has already been recorded by the EXPECT above, so an empty page is returned
  // to let the test go on instead of dereferencing an error.
  return h ? *h : LandingPageHandler("");
}

http::Request Request(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// The contents of each <li> element, in order.
std::vector<std::string> ListItems(std::string_view page) {
  std::vector<std::string> out;
  // The lazy ".*?" ends each match at the nearest "</li>"; a greedy one could swallow several
  // items that share a line. "." does not match a line feed, so an item must sit on one line to be
  // found.
  std::regex item("<li>(.*?)</li>");
  // std::sregex_iterator walks std::string iterators and keeps pointing into the text, so this
  // copy must outlive the loop.
  std::string text(page);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), item); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Each part appears in the page after the one before it.
void ExpectInOrder(std::string_view page, const std::vector<std::string>& parts) {
  size_t pos = 0;
  for (const auto& part : parts) {
    // Each search starts where the previous part ended, so a part that occurs only earlier in the
    // page counts as missing.
    size_t found = page.find(part, pos);
    // ASSERT leaves this helper, not the test that called it; the caller carries on with its next
    // check.
    ASSERT_NE(found, std::string_view::npos) << "missing, or out of order: " << part << "\n" << page;
    pos = found + part.size();
  }
}

TEST(LandingPageTest, RendersTheDefaultPage) {
  LandingPageHandler h = Page();
  std::string_view page = h.Page();
  EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>\n<html>\n")) << page;
  EXPECT_TRUE(page.ends_with("</html>\n")) << page;
  ExpectInOrder(page, {
                          "<head>",
                          "<meta charset=\"UTF-8\">",
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
                          "<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
                          "<title>quorumscope</title>",
                          "<style>" + std::string(DefaultLandingPageCSS()) + "</style>",
                          "</head>",
                          "<body>",
                          "<h1>quorumscope</h1>",
                          "<ul>",
                          "</ul>",
                          "<p class=\"version\">Version: 1.0.0</p>",
                          "</body>",
                      });
  // The links are compared as a complete list, which also catches an extra or swapped item that
  // the ordered search above would let through.
  EXPECT_EQ(ListItems(page),
            (std::vector<std::string>{"<a href=\"/metrics\">Metrics</a>", "<a href=\"/healthz\">Health Check</a>"}));
  EXPECT_NE(page.find("\t\t<h1>"), std::string_view::npos) << "indented with tabs";
}

// Passes markup characters in the name to pin down that values are written without escaping: "&"
// and "<b>" must come out unchanged in both the title and the heading.
TEST(LandingPageTest, WritesValuesVerbatim) {
  LandingPageHandler h = Page("h1{color:red}", "zk & <b>co</b>", "/custom-metrics");
  std::string_view page = h.Page();
  ExpectInOrder(page, {"<title>zk & <b>co</b></title>", "<style>h1{color:red}</style>", "<h1>zk & <b>co</b></h1>"});
  // A given style sheet replaces the default one and is not added to it.
  EXPECT_EQ(page.find(DefaultLandingPageCSS()), std::string_view::npos);
  EXPECT_EQ(ListItems(page), (std::vector<std::string>{"<a href=\"/custom-metrics\">Metrics</a>",
                                                        "<a href=\"/healthz\">Health Check</a>"}));
}

TEST(LandingPageTest, RendersNoListItemsForNoLinks) {
  auto h = NewLandingPage("", "x", {}, "2");
  ASSERT_TRUE(h);
  EXPECT_TRUE(ListItems(h->Page()).empty());
  // The line feed before each item belongs to the range block, so with no links the opening tag is
  // followed directly by the line feed and tabs of the closing one.
  EXPECT_NE(h->Page().find("<ul>\n\t\t</ul>"), std::string_view::npos) << h->Page();
}

// The cases vary method, query and path separately. A query never matters, even one holding "/" or
// a path, the absolute form counts by its path, and near misses such as "//" and "/%2F" are not
// the root.
TEST(LandingPageTest, AnswersThePageOnTheRootPathAndNotFoundElsewhere) {
  LandingPageHandler h = Page();
  struct Case {
    const char* method;
    const char* target;
    bool page;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/?anything", true},
      {"GET", "/?a=1&b=/index.html", true},
      {"POST", "/", true},
      {"HEAD", "/", true},
      {"DELETE", "/?", true},
      {"GET", "http://example.com/?x", true},
      {"GET", "/index.html", false},
      {"GET", "/healthz/", false},
      {"GET", "/metrics/", false},
      {"GET", "/nothing-here?x=/", false},
      {"POST", "//", false},
      {"GET", "/%2F", false},
      {"OPTIONS", "*", false},
  };
  for (const auto& c : cases) {
    http::Response r = h.ServeHTTP(Request(c.method, c.target));
    // Names the case in a failure message, since the checks below are the same lines for every
    // case.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    if (c.page) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=UTF-8");
      // Content-Type must be the one header the handler sets itself.
      EXPECT_EQ(r.headers.size(), 1u);
      EXPECT_EQ(r.body, h.Page());
    } else {
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(LandingPageTest, CopiesShareThePage) {
  LandingPageHandler h = Page();
  LandingPageHandler copy = h;
  // Compares addresses, not text: two separate copies of the page would have equal text and still
  // fail here.
  EXPECT_EQ(copy.Page().data(), h.Page().data());
}

}  // namespace
}  // namespace server
