#pragma once

// What the loopback HTTP servers of the network tests share, whatever their sockets: the
// request as recorded, the reply a test asks for, reading a request's head and writing a
// response's head.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace md::test {

struct ReceivedRequest {
  std::string request_line;  // "GET /x HTTP/1.1"
  std::string method;
  std::string target;                          // "/x", or "http://host/x" through a proxy
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Reply {
  enum class Kind { Answer, Hang, Close, EndlessBody, HeadersThenHang };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Reply status_only(int status, std::string body = {}) { return {Kind::Answer, status, std::move(body), {}}; }
  static Reply hang() { return {Kind::Hang, 0, {}, {}}; }
  static Reply close() { return {Kind::Close, 0, {}, {}}; }
  static Reply endless_body() { return {Kind::EndlessBody, 200, {}, {}}; }
  static Reply headers_then_hang(int status) { return {Kind::HeadersThenHang, status, {}, {}}; }
  static Reply redirect(int status, std::string location) {
    return {Kind::Answer, status, {}, {{"Location", std::move(location)}}};
  }
};

// The request line and headers of a request whose head (without its empty last line) is
// `head`; the body is left to the caller.
ReceivedRequest parse_request_head(std::string_view head);

// The Content-Length of a parsed request; 0 when absent or not a number.
std::size_t content_length(const ReceivedRequest& request);

// A response head with its Content-Length and "Connection: close", ending with the empty line.
std::string response_head(int status, std::size_t length,
                          const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace md::test
