/*
 * Turns WinHTTP error codes, and the flags that tell why a secure connection failed, into the last
 * part of the HTTP client's error messages. A failed call or step passes its code to
 * winhttp_error_text. When a step ends with ERROR_WINHTTP_SECURE_FAILURE, Hop::wait passes the
 * flags noted by the status callback to secure_failure_text instead, which falls back to the first
 * function when no flag matches. Neither function keeps state, so threads may call them at once.
 */
#include "platform/win32/win32_http_errors.hpp"

#include <winhttp.h>

#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// The number stays in the text so that a report can be looked up: ERROR_WINHTTP_TIMEOUT gives "the
// operation timed out (error 12002)".
std::string winhttp_error_text(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    // Hop::wait words a step's time-out itself, with the host and the milliseconds; this text
    // serves a code taken straight from GetLastError.
    case ERROR_WINHTTP_TIMEOUT:
      text = "the operation timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "the connection was refused or could not be made";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection was reset or closed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the answer is not valid HTTP";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "the address is not valid";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "the address is not http or https";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "the operation was cancelled";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the secure connection failed (certificate or TLS)";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the server's certificate has expired or is not yet valid";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the server's certificate is for another name";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "the server's certificate is not from a trusted authority";
      break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      text = "the server's certificate has been revoked";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      text = "the server's certificate is not valid";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the secure channel failed";
      break;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      text = "the server asks for a client certificate";
      break;
    case ERROR_WINHTTP_INTERNAL_ERROR:
      text = "WinHTTP failed internally";
      break;
    default:
      break;
  }
  // Calls to WinHTTP can also fail with general Windows codes, which have no case above.
  if (text == nullptr) return system_error_text(code);
  return std::string(text) + " (error " + std::to_string(code) + ")";
}

std::string secure_failure_text(DWORD flags) {
  struct Reason {
    DWORD flag;
    const char* text;
  };
  // The order decides: several flags may be set at once and the first match wins. With
  // CERT_CN_INVALID and CERT_DATE_INVALID both set, the text names the wrong name, not the date.
  static constexpr Reason kReasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the server's certificate is not from a trusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the server's certificate is for another name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the server's certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the server's certificate has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the revocation of the server's certificate could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the server's certificate is not meant for servers"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the server's certificate is not valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
  };
  for (const Reason& reason : kReasons) {
    if ((flags & reason.flag) != 0) {
      // The flags are bits, not error codes, so the number shown is 12175 whatever the reason.
      return std::string(reason.text) + " (error " + std::to_string(ERROR_WINHTTP_SECURE_FAILURE) + ")";
    }
  }
  // Reached with zero flags, as when the callback noted none, or with bits the table lacks.
  return winhttp_error_text(ERROR_WINHTTP_SECURE_FAILURE);
}

}  // namespace md::win32
