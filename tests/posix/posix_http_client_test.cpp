// The libcurl client against real servers on loopback addresses: the cases both clients
// pass (support/http_client_conformance.cpp), and what only this client has to do.
#include "platform/posix/posix_http_client.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/posix_registry.hpp"
#include "support/case_name.hpp"
#include "support/http_client_conformance.hpp"
#include "support/loopback_http_server.hpp"

namespace md {
namespace {

namespace fs = std::filesystem;
using test::HttpClientConformance;
using test::LoopbackHttpServer;

// A stand-in registry of its own in a fresh directory.
class TempRegistry {
 public:
  // Members are initialised in declaration order, so root_ must stay declared above registry,
  // which is built from it.
  TempRegistry() : root_(fresh_root()), registry(root_) {}
  ~TempRegistry() {
    // The error code overload reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void set_proxy(const std::string& enable, const std::string& server, const std::string& bypass) {
    // A key is a chain of directories and a value is a file in the last one, named after the value
    // and holding its text.
    const fs::path key =
        root_ / "HKEY_CURRENT_USER" / "Software" / "Microsoft" / "Windows" / "CurrentVersion" / "Internet Settings";
    fs::create_directories(key);
    // Each temporary stream closes at the end of its statement, so the text is on disk before
    // set_proxy returns. A later call replaces it.
    std::ofstream(key / "ProxyEnable") << enable;
    std::ofstream(key / "ProxyServer") << server;
    std::ofstream(key / "ProxyOverride") << bypass;
  }

 private:
  static fs::path fresh_root() {
    static int counter = 0;
    // The process id separates test programs running side by side, and the counter separates
    // registries within one: process 4242 gets names ending in 4242-0, then 4242-1. Anything left
    // by an earlier process with the same id is removed first.
    fs::path root =
        fs::temp_directory_path() / ("md-curl-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
  }
  fs::path root_;

 public:
  posix::DirectoryRegistry registry;
};

// The libcurl client with its own stand-in registry.
class CurlUnderTest final : public test::ClientUnderTest {
 public:
  HttpClient& client() override { return client_; }
  void set_proxy(const std::string& enable, const std::string& server, const std::string& bypass) override {
    registry_.set_proxy(enable, server, bypass);
  }
  void cancel_all() override { client_.cancel_all(); }

 private:
  // The order of these three matters. The libcurl global state and the registry exist before the
  // client is built, and destruction runs in reverse, so the client goes first.
  posix::CurlGlobal global_;
  TempRegistry registry_;
  posix::CurlHttpClient client_{registry_.registry};
};

// What the two clients share, with libcurl's own texts for failures outside the program.
const test::HttpClientKind kCurl{
    .name = "curl",
    .make = [] { return std::make_unique<CurlUnderTest>(); },
    .refused_prefix = [](const std::string&) { return std::string(); },
    .closed_error_names_server = false,
    .past_deadline_error =
        [](std::chrono::milliseconds timeout, const std::string&) {
          // For a timeout of 250 ms this gives "Operation timed out after 250 milliseconds".
          return "Operation timed out after " + std::to_string(timeout.count()) + " milliseconds";
        },
    .past_deadline_sends_nothing = true,
};

INSTANTIATE_TEST_SUITE_P(Curl, HttpClientConformance, testing::Values(kCurl), test::CaseName{});

TEST(CurlHttpClient, ProxyVariablesOfTheEnvironmentAreIgnored) {
  CurlUnderTest f;
  // The proxy is a working server, so a request wrongly sent through it would be counted rather
  // than just fail to connect.
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::setenv("ALL_PROXY", proxy_url.c_str(), 1);
  // The result is kept and checked only after the variables are unset, because a failing ASSERT
  // returns at once and would leave them set for later tests.
  const auto r = test::send_bounded(f, test::http_request("GET", target.base() + "/x"));
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(proxy.request_count(), 0U);
  EXPECT_EQ(target.request_count(), 1U);
}

}  // namespace
}  // namespace md
