/*
 * Turns the text of an HTTP request head into a ReceivedRequest and builds response heads, without
 * touching a socket. A server cuts the head off at the blank line, gives it to parse_request_head,
 * then asks content_length how many body bytes to wait for. That lookup relies on the parser
 * storing header names in lower case. response_head leaves the body to its caller, who passes only
 * the length.
 */
#include "support/http_exchange.hpp"

#include <algorithm>
#include <cctype>

namespace md::test {
namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A code outside the table still gets a valid status line, such as "HTTP/1.1 400 Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

ReceivedRequest parse_request_head(std::string_view head_text) {
  const std::string head(head_text);
  ReceivedRequest request;
  std::size_t line_end = head.find("\r\n");
  request.request_line = head.substr(0, line_end);
  // The target lies between the first and last space: "GET /x HTTP/1.1" has them at 3 and 6, which
  // gives "GET" and "/x". With fewer than two spaces both fields stay empty.
  const std::size_t sp1 = request.request_line.find(' ');
  const std::size_t sp2 = request.request_line.rfind(' ');
  if (sp1 != std::string::npos && sp2 > sp1) {
    request.method = request.request_line.substr(0, sp1);
    request.target = request.request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    // line_end is the line break before this line, so + 2 steps over it.
    const std::string line = head.substr(line_end + 2, (next == std::string::npos ? head.size() : next) - line_end - 2);
    if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header keeps its last value.
      request.headers[lower(line.substr(0, colon))] = value;
    }
    line_end = next;
  }
  return request;
}

std::size_t content_length(const ReceivedRequest& request) {
  const auto length = request.headers.find("content-length");
  if (length == request.headers.end()) return 0;
  std::size_t value = 0;
  for (const char c : length->second) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

std::string response_head(int status, std::size_t length,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

}  // namespace md::test
