#pragma once

#include "core/ports/network.hpp"

namespace md::posix {

// Answers every request with an error: the build has no HTTP client yet.
class UnavailableHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& /*request*/) override { return fail("no HTTP client in this build"); }
};

}  // namespace md::posix
