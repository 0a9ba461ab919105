/*
 * Finds out by live HEAD requests which hosts answer, and from that picks the base address for a
 * script download. The single-address probe does the network work and the logging; the origin
 * check and the script choice are built on it. Probes run one after another on the calling thread,
 * so a choice that goes through all four addresses can block for about 12 seconds.
 */
#include "core/net/probe.hpp"

#include <chrono>

#include "core/context/app_context.hpp"
#include "core/http/http_session.hpp"
#include "core/http/url.hpp"
#include "core/ports/network.hpp"

namespace md {
namespace {

constexpr std::chrono::milliseconds kProbeTimeout{3000};

// Short names of the probed hosts in the install log.
constexpr std::string_view kGlobalLabel = "global";
constexpr std::string_view kRawLabel = "raw";
constexpr std::string_view kMirrorALabel = "mirror_a";
constexpr std::string_view kMirrorBLabel = "mirror_b";

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

bool probe_url(AppContext& app, std::string_view address) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = std::string(address);
  request.timeout = kProbeTimeout;
  request.read_body = false;
  const bool reachable = send_following_redirects(app.platform.http, request).ok();
  app.install_log.append("probe " + std::string(address) + " => " + (reachable ? "ok" : "failed"));
  return reachable;
}

std::optional<std::string> probe_address(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  return parts->scheme + "://" + parts->host;
}

bool probe_origin(AppContext& app, std::string_view url) {
  const auto address = probe_address(url);
  if (!address) return false;
  return probe_url(app, *address);
}

Result<std::string> pick_script_base(AppContext& app, std::string_view path) {
  const Settings& s = app.settings;
  const bool global = probe_url(app, s.global_probe_url);
  // Asked even when the first probe failed, so that the summary line below can log both results.
  const bool raw = probe_url(app, s.raw_content_base);
  // The script host alone is not enough: reaching it while the open internet is blocked
  // usually means a partial route that breaks during the download.
  const bool use_cn = global ? !raw : true;
  app.install_log.append("network probe: " + std::string(kGlobalLabel) + "=" + bool_text(global) + ", " +
                         std::string(kRawLabel) + "=" + bool_text(raw) + ", use_cn=" + bool_text(use_cn));

  std::string base;
  if (!use_cn) {
    // This address has just answered the probe above, so it is not asked again.
    base = s.raw_content_base;
  } else if (probe_url(app, s.cn_mirror_a)) {
    app.install_log.append("pick_cn_cdn: " + std::string(kMirrorALabel) + " reachable");
    base = s.cn_mirror_a;
  } else if (probe_url(app, s.cn_mirror_b)) {
    app.install_log.append("pick_cn_cdn: " + std::string(kMirrorBLabel) + " reachable");
    base = s.cn_mirror_b;
  } else {
    app.install_log.append("pick_cn_cdn: both CN CDNs unreachable");
    return fail(FailureKind::NoSourceReachable);
  }
  // The two texts are joined as they stand: the slash between them has to come from the base or
  // from `path`.
  return base + std::string(path);
}

}  // namespace md
