// The landing page: a small styled HTML page that names the service, links to
// its endpoints and shows its version. NewLandingPage renders it once, at
// set-up; LandingPageHandler then serves those bytes on "/" (any method, any
// query string) and answers 404 "404 page not found" for every other path,
// so that it can stand as the catch-all route.
// A LandingPageHandler is immutable; any number of requests may be served at
// once, and copies share the page.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/message.h"

namespace server {

struct LandingPageLinks {
  std::string Address;  // the anchor's href
  std::string Text;     // the anchor's visible text
};

// The values the page template is rendered with.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page);

  // "/" gives 200, Content-Type "text/html; charset=UTF-8" and the page;
  // any other path gives http::NotFound().
  http::Response ServeHTTP(const http::Request& request) const;
  // ServeHTTP as a route handler; it shares the page.
  http::Handler Handler() const;
  // The rendered page.
  std::string_view Page() const { return *page_; }

 private:
  std::shared_ptr<const std::string> page_;
};

// The style sheet used when NewLandingPage is given an empty one.
std::string_view DefaultLandingPageCSS();

// Renders the page with these values (the default style sheet when `css` is
// empty). Values go into the page as they are, without HTML escaping. Fails
// only with the template engine's error ("template: landingPage:LINE: ...").
core::Result<LandingPageHandler> NewLandingPage(std::string css, std::string name,
                                                std::vector<LandingPageLinks> links, std::string version);

}  // namespace server
