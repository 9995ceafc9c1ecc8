/*
 * Pins down three functions of the wire format with two table-driven tests. The first gives
 * WireHeader a response, a version and the keep-alive and HEAD flags, and checks both the header
 * text it returns and the flag it hands back through its last argument. The second maps read
 * errors to statuses and compares complete error answers. The rows share no state, and a failed
 * EXPECT does not end a loop, so one run reports each row that differs.
 */
#include "platform/http/wire_format.h"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>

#include <regex>

namespace http {
namespace {

// Which headers the handler's answer keeps, and where Date, Connection and
// Content-Length go, the Date value replaced by "D".
TEST(WireFormatTest, WritesTheHeaderOfAnAnswer) {
  struct Case {
    const char* name;
    Response res;
    // Major and minor version as one number: 11 is HTTP/1.1, 10 is HTTP/1.0.
    unsigned version;
    bool keep_alive;
    bool head;
    const char* header;
    bool send_body;
  };
  auto answer = [](int status, std::vector<Header> headers, std::string body) {
    Response res;
    res.status = status;
    res.headers = std::move(headers);
    res.body = std::move(body);
    return res;
  };
  // Connection: close is expected where an HTTP/1.1 answer ends the connection, but not in the
  // HTTP/1.0 row, since closing is that version's default. The 101, 204 and 304 rows expect no
  // Content-Length at all, while the empty 200 must say 0.
  const Case cases[] = {
      {"no body for 204", answer(204, {}, ""), 11, true, false, "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n", false},
      {"no body for 304, even one given", answer(304, {}, "x"), 11, true, false,
       "HTTP/1.1 304 Not Modified\r\nDate: D\r\n\r\n", false},
      {"no body below 200", answer(101, {}, ""), 11, true, false, "HTTP/1.1 101 Switching Protocols\r\nDate: D\r\n\r\n",
       false},
      {"the handler's framing headers dropped",
       answer(200,
              {{"Content-Length", "99"}, {"connection", "keep-alive"}, {"Transfer-Encoding", "chunked"}, {"X-A", "1"}},
              "hello"),
       11, false, false, "HTTP/1.1 200 OK\r\nX-A: 1\r\nDate: D\r\nConnection: close\r\nContent-Length: 5\r\n\r\n",
       true},
      {"the handler's Date kept in its place", answer(200, {{"date", "given"}, {"X-A", "1"}}, "hello"), 11, true, false,
       "HTTP/1.1 200 OK\r\ndate: D\r\nX-A: 1\r\nContent-Length: 5\r\n\r\n", true},
      {"HEAD: the body's length without the body", answer(200, {}, "abc"), 11, true, true,
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 3\r\n\r\n", false},
      {"an empty body", answer(200, {}, ""), 11, true, false, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n",
       false},
      {"HTTP/1.0 closing", answer(404, {}, "x"), 10, false, false,
       "HTTP/1.0 404 Not Found\r\nDate: D\r\nContent-Length: 1\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so a WireHeader that leaves the argument
    // untouched fails the row.
    bool send_body = !c.send_body;
    std::string header = WireHeader(c.res, c.version, c.keep_alive, c.head, send_body);
    // The current time differs from run to run. The match stops before the carriage return and $1
    // keeps the spelling, so "date: given" becomes "date: D" and the line's place and ending are
    // still compared.
    header = std::regex_replace(header, std::regex("(Date|date): [^\r]*"), "$1: D");
    EXPECT_EQ(header, c.header) << c.name;
    EXPECT_EQ(send_body, c.send_body) << c.name;
  }
}

// Which read errors are answered, and the exact bytes of those answers.
TEST(WireFormatTest, AnswersRequestsThatCannotBeServed) {
  namespace bhttp = boost::beast::http;
  // A status of 0 means that nothing is sent.
  const struct {
    boost::system::error_code ec;
    int status;
  } read_errors[] = {
      {bhttp::error::header_limit, 431},
      {bhttp::error::bad_method, 400},
      {bhttp::error::bad_field, 400},
      {bhttp::error::end_of_stream, 0},  // the client closed between requests
      {bhttp::error::partial_message, 0},  // the client closed within one
      {make_error_code(boost::system::errc::connection_reset), 0},
  };
  for (const auto& c : read_errors) EXPECT_EQ(StatusForReadError(c.ec), c.status) << c.ec.message();

  // Content-Length counts the status code, a space and the reason: "400 Bad Request" is 3 + 1 + 11
  // = 15 bytes. These answers carry no Date, so they are compared without any replacement.
  const struct {
    int status;
    const char* answer;
  } answers[] = {
      {400,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
       "Content-Length: 15\r\n\r\n400 Bad Request"},
      {431,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\nContent-Length: 35\r\n\r\n431 Request Header Fields Too Large"},
      {505,
       "HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
       "Content-Length: 30\r\n\r\n505 HTTP Version Not Supported"},
  };
  for (const auto& c : answers) EXPECT_EQ(ErrorAnswer(c.status), c.answer) << c.status;
}

}  // namespace
}  // namespace http
