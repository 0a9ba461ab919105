#pragma once

#include <string>
#include <string_view>

#include "core/ports/network.hpp"

namespace md {

// True for an HTTP token, as a method or a header name must be: one or more letters,
// digits or any of !#$%&'*+-.^_`|~.
bool is_http_token(std::string_view text);

// An address as it goes on the wire: blanks and controls around it dropped (as the
// address parser does), the fragment (which never leaves the client) cut, and bytes that
// may not appear in a request line (spaces, controls, anything outside ASCII) escaped.
std::string wire_address(std::string_view url);

// The address `request` goes to on the wire, or why it cannot be sent, checked in this
// order before anything leaves the client:
//  - a method that is not a token: "not an HTTP method: \"<method>\"";
//  - a header whose name is not a token or whose value has a line end, a NUL byte or
//    bytes that are not UTF-8: "not a valid request header: \"<name>\"";
//  - a wire address that is not an http: or https: address with a host:
//    "not a web address: \"<wire address>\"".
// Texts of the request are quoted as UTF-8, invalid bytes replaced.
Result<std::string> checked_wire_address(const HttpRequest& request);

}  // namespace md
