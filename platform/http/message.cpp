/*
 * Header lookups and the ready-made answers that handlers and the router build on. Header names
 * are stored as given and compared without regard to ASCII case, by a linear scan in order, so the
 * first match wins. TextError is the base for NotFound, and Answered turns a finished Response
 * into the coroutine a Handler must return.
 */
#include "platform/http/message.h"

#include <algorithm>

namespace http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The view points into `headers` and lasts until they change. An absent header and an empty one
// look alike here; Has tells them apart.
std::string_view Request::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

std::string Request::GetList(std::string_view name) const {
  std::string list;
  for (const auto& h : headers) {
    if (!EqualsIgnoreCase(h.name, name)) continue;
    if (!list.empty()) list += ", ";
    list += h.value;
  }
  return list;
}

bool Request::Has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
}

void Response::Set(std::string_view name, std::string value) {
  // The old headers go before `name` is copied, so `name` must not be a view into this response's
  // own headers.
  std::erase_if(headers, [&](const Header& h) { return EqualsIgnoreCase(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

std::string_view Response::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

Response TextError(int status, std::string_view body) {
  Response r;
  r.status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  r.body = std::string(body) + "\n";
  return r;
}

Response NotFound() { return TextError(404, "404 page not found"); }

boost::asio::awaitable<Response> Answered(Response response) { co_return response; }

}  // namespace http
