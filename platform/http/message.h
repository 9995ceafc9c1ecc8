// The HTTP request and response as handlers see them, free of the wire
// library: a handler is a coroutine from a Request to a Response.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform/core/error.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;   // as sent: "GET", "HEAD", ...
  std::string target;   // the request target, undecoded
  unsigned version = 11;  // 10 or 11
  std::vector<Header> headers;
  std::string body;

  // The first header of that name (case-insensitive), or "" when absent.
  std::string_view Get(std::string_view name) const;
  // Every header of that name as one list: their values joined by ", " in
  // the order sent, as HTTP reads a list sent on several lines.
  std::string GetList(std::string_view name) const;
  bool Has(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // Close the connection after this response.
  bool close = false;
  // Called when the answer could not be written (the client went away).
  std::function<void(const core::Error&)> on_write_error;

  // Replaces every header of that name (case-insensitive) with one.
  void Set(std::string_view name, std::string value);
  std::string_view Get(std::string_view name) const;
};

using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// `response` as a handler's coroutine: for an answer that is ready at once.
boost::asio::awaitable<Response> Answered(Response response);

// A plain-text error answer: the body and a line feed, Content-Type
// "text/plain; charset=utf-8" and X-Content-Type-Options "nosniff".
Response TextError(int status, std::string_view body);
// The 404 answer: "404 page not found".
Response NotFound();

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace http
