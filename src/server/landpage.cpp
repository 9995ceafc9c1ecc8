/*
 * Fills an HTML template with a style sheet, a name, links and a version, and answers requests
 * with the result. NewLandingPage does the rendering, so a template error comes out there and not
 * while a request is served. The finished string goes into a LandingPageHandler, which holds it as
 * a shared constant. ServeHTTP checks the path and copies the string into a response, and Handler
 * wraps that call in a coroutine for the router.
 */
#include "src/server/landpage.h"

#include "platform/http/router.h"
#include "platform/template/template.h"

namespace server {
namespace {

// The page; it keeps a line feed before the document type line.
constexpr std::string_view kPageTemplate = R"(
<!DOCTYPE html>
<html>
	<head>
		<meta charset="UTF-8">
		<meta name="viewport" content="width=device-width, initial-scale=1.0">
		<link rel="icon" type="image/x-icon" href="/favicon.ico">
		<title>{{.Name}}</title>
		<style>{{.CSS}}</style>
	</head>
	<body>
		<h1>{{.Name}}</h1>
		<ul>{{range .Links}}
			<li><a href="{{.Address}}">{{.Text}}</a></li>{{end}}
		</ul>
		<p class="version">Version: {{.Version}}</p>
	</body>
</html>
)";

// The background's two colours are registered custom properties so that
// the swap between them is animated smoothly; list items float with the
// `translate` property and links pulse with `scale`, which leaves
// `transform` free for the hover effects. The list spans the page so that
// its items' widths are shares of the page, padding included.
constexpr std::string_view kDefaultCSS = R"(
			@property --gradient-from {
				syntax: "<color>";
				inherits: false;
				initial-value: #6e7dff;
			}
			@property --gradient-to {
				syntax: "<color>";
				inherits: false;
				initial-value: #00b5e2;
			}
			body {
				font-family: Arial, sans-serif;
				font-size: 18px;
				line-height: 1.8;
				color: #fff;
				margin: 0;
				padding: 0;
				text-align: center;
				--gradient-from: #6e7dff;
				--gradient-to: #00b5e2;
				background: linear-gradient(45deg, var(--gradient-from), var(--gradient-to));
				animation: gradientSwap 8s ease-in-out infinite;
				min-height: 100vh;
				display: flex;
				flex-direction: column;
				justify-content: center;
				align-items: center;
				transition: all 0.3s ease;
			}
			@keyframes gradientSwap {
				0%, 100% { --gradient-from: #6e7dff; --gradient-to: #00b5e2; }
				50% { --gradient-from: #00b5e2; --gradient-to: #6e7dff; }
			}
			h1 {
				font-size: 4.5em;
				font-weight: bold;
				color: #fff;
				margin: 20px 0;
				text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
				animation: bob 3s ease-in-out infinite;
			}
			@keyframes bob {
				0%, 100% { transform: translateY(0); }
				50% { transform: translateY(-10px); }
			}
			ul {
				list-style: none;
				padding: 0;
				margin: 50px 0;
				width: 100%;
				display: flex;
				flex-direction: column;
				align-items: center;
			}
			ul li {
				width: 80%;
				max-width: 600px;
				background: rgba(255, 255, 255, 0.15);
				border-radius: 20px;
				margin: 15px 0;
				padding: 25px;
				box-sizing: border-box;
				font-size: 1.6em;
				backdrop-filter: blur(10px);
				cursor: pointer;
				animation: float 5s ease-in-out infinite;
				transition: transform 0.4s ease, box-shadow 0.4s ease;
			}
			ul li:hover {
				transform: translateY(-5px) scale(1.05);
				box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
			}
			@keyframes float {
				0%, 100% { translate: 0 0; }
				50% { translate: 0 -10px; }
			}
			a {
				color: #fff;
				font-weight: bold;
				font-size: 1.5em;
				padding: 12px 25px;
				border-radius: 12px;
				background: rgba(255, 255, 255, 0.15);
				display: inline-block;
				animation: pulse 3s ease-in-out infinite;
				transition: background 0.3s ease, transform 0.3s ease;
			}
			a:hover {
				background: rgba(255, 255, 255, 0.25);
				transform: scale(1.1);
			}
			@keyframes pulse {
				0%, 100% { scale: 1; }
				50% { scale: 1.05; }
			}
			p {
				font-size: 1.5em;
				color: #e0e0e0;
				max-width: 800px;
				margin-top: 20px;
				text-align: center;
			}
			p.version {
				font-size: 1.3em;
				color: #f0f0f0;
				margin-top: 50px;
			}
			@media (max-width: 768px) {
				h1 {
					font-size: 3.5em;
				}
				ul li {
					width: 90%;
					font-size: 1.4em;
				}
			}
			@media (max-width: 480px) {
				h1 {
					font-size: 2.5em;
				}
			}
		)";

// The path is read as the router reads it: "/?x" and "http://host/" are "/".
bool IsRootPath(std::string_view target) {
  // A target that does not parse counts as not the root, so it ends in a 404 rather than an error.
  // The comparison is exact: "//" is another path.
  auto parsed = http::ParseTarget(target);
  return parsed && parsed->path == "/";
}

// Both parameters are taken by value so that they live in the coroutine's own frame. With
// references, the coroutine could resume after the caller's request or closure is gone. As a plain
// function it also avoids a coroutine lambda, whose captures stay in the closure object and not in
// the frame.
boost::asio::awaitable<http::Response> ServePage(LandingPageHandler handler, http::Request request) {
  co_return handler.ServeHTTP(request);
}

}  // namespace

// Moves the text into one constant string that copies of the handler point to, so copying a
// handler costs a reference count and not a page. ServeHTTP and Page dereference the pointer
// without a check, so a handler that has been moved from must not be used.
LandingPageHandler::LandingPageHandler(std::string page)
    : page_(std::make_shared<const std::string>(std::move(page))) {}

// Looks at the target alone and never at the method, so a HEAD request also gets the body filled
// in here. The status of a page answer is left at the response's default.
http::Response LandingPageHandler::ServeHTTP(const http::Request& request) const {
  if (!IsRootPath(request.target)) return http::NotFound();
  http::Response r;
  r.Set("Content-Type", "text/html; charset=UTF-8");
  // Copies the page, since the response owns its body and may be changed or moved from later,
  // while the shared string must stay as it is for other requests.
  r.body = *page_;
  return r;
}

// The closure captures a copy of the handler, not `this`, so the route keeps working after the
// object it was made from is destroyed. Each call copies that handler again into ServePage's
// frame.
http::Handler LandingPageHandler::Handler() const {
  return [handler = *this](http::Request request) { return ServePage(handler, std::move(request)); };
}

std::string_view DefaultLandingPageCSS() { return kDefaultCSS; }

// Gathers the values, parses the template, builds the data it reads and executes it into a string.
// Either template step can fail, and its error is then returned in place of a handler.
core::Result<LandingPageHandler> NewLandingPage(std::string css, std::string name,
                                                std::vector<LandingPageLinks> links, std::string version) {
  // The parameters are moved from here on; the code below must read `config` instead.
  LandingPageConfig config{std::move(css), std::move(name), std::move(links), std::move(version)};
  // An empty style sheet means "use the default", so a caller cannot ask for an unstyled page by
  // passing "".
  if (config.CSS.empty()) config.CSS = std::string(kDefaultCSS);

  auto page = tmpl::Template::Parse("landingPage", kPageTemplate);
  if (!page) return page.error();

  // One record per link, in the caller's order, which is the order of the list items on the page.
  // The keys "Address" and "Text" must stay spelled as the template has them inside its range
  // block.
  tmpl::List link_values;
  for (const auto& link : config.Links) {
    link_values.push_back(tmpl::Record{{"Address", link.Address}, {"Text", link.Text}});
  }
  // These keys are the names the template looks up at its top level, so renaming one means
  // changing both places. `link_values` is moved in and is not used afterwards.
  tmpl::Value data = tmpl::Record{{"CSS", config.CSS},
                                  {"Name", config.Name},
                                  {"Links", std::move(link_values)},
                                  {"Version", config.Version}};
  // Becomes the page only if Execute succeeds; on an error, whatever was written so far is dropped
  // with this string.
  std::string out;
  if (core::Error err = page->Execute(out, data)) return err;
  return LandingPageHandler(std::move(out));
}

}  // namespace server
