/*
 * Fetches a JSON manifest, compares its version with the running program's and tells the user the
 * result. Starting a check tests the policy and claims the update_checking flag; a worker thread
 * then fetches, releases the flag, rebuilds the tray and shows the message. The result travels
 * between these steps as an UpdateOutcome, whose kind starts as Failed, so an early return only
 * has to fill in the error text.
 */
#include "core/net/update_check.hpp"

#include <algorithm>
#include <chrono>

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/context/product.hpp"
#include "core/http/http_session.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/text/decimal.hpp"
#include "core/text/native_texts.hpp"
#include "core/util/json.hpp"

namespace md {
namespace {

constexpr std::chrono::milliseconds kManifestTimeout{10000};
constexpr std::string_view kDialogTitle = "Morrowdesk";

// A part with a suffix loses its number altogether: "2.1-beta" becomes 2, 0 and ranks below "2.1".
std::uint64_t version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  return parse_decimal<std::uint64_t>(part).value_or(0);
}

// The decoder's own description, without the library's "[json.exception...] " tag.
std::string decode_error_text(const Json::exception& e) {
  std::string text = e.what();
  if (text.starts_with('[')) {
    if (const std::size_t close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  // A part is stored before the end is tested, so the list is never empty: "" gives 0, and "1."
  // gives 1, 0.
  while (true) {
    const std::size_t dot = version.find('.', start);
    numbers.push_back(
        version_part(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

bool is_newer_version(std::string_view remote, std::string_view current) {
  const auto r = version_numbers(remote);
  const auto c = version_numbers(current);
  for (std::size_t i = 0; i < std::max(r.size(), c.size()); ++i) {
    // Padding with 0 makes "1.2" equal to "1.2.0", and comparing numbers instead of text puts
    // "1.10" above "1.9".
    const std::uint64_t a = i < r.size() ? r[i] : 0;
    const std::uint64_t b = i < c.size() ? c[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

UpdateOutcome evaluate_manifest(std::string_view body, std::string_view current) {
  UpdateOutcome out;
  Json manifest;
  try {
    manifest = Json::parse(body);
  } catch (const Json::exception& e) {
    out.error = decode_error_text(e);
    return out;
  }
  const auto version = manifest.is_object() ? manifest.find("version") : manifest.end();
  // A body such as [] is valid JSON without keys and gets the same error as a missing version. The
  // order of the tests matters: `version` may be dereferenced only once the key is known to exist.
  if (!manifest.is_object() || version == manifest.end() || !version->is_string()) {
    out.error = "Invalid latest.json: missing version";
    return out;
  }
  const std::string remote = version->get<std::string>();
  // A remote version older than the current one also ends as Latest. The platform entry is looked
  // up only after this, so a manifest without one is an error only when its version is newer.
  if (!is_newer_version(remote, current)) {
    out.kind = UpdateOutcome::Kind::Latest;
    return out;
  }
  const auto platforms = manifest.find("platforms");
  const Json* url = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    if (const auto found = platforms->find(kUpdatePlatform); found != platforms->end()) url = &*found;
  }
  if (url == nullptr || !url->is_string()) {
    out.error = "No download URL for platform '" + std::string(kUpdatePlatform) + "' in latest.json";
    return out;
  }
  // Set only once the address is known to be a string, so a Newer outcome has both its fields
  // filled from the manifest.
  out.kind = UpdateOutcome::Kind::Newer;
  out.version = remote;
  out.download_url = url->get<std::string>();
  return out;
}

UpdateOutcome fetch_update_outcome(HttpClient& http, const std::string& manifest_url, std::string_view current) {
  HttpRequest request;
  request.method = "GET";
  request.url = manifest_url;
  request.timeout = kManifestTimeout;
  Result<HttpResponse> response = send_following_redirects(http, request);
  if (!response) {
    UpdateOutcome failed;
    failed.error = response.error();
    return failed;
  }
  return evaluate_manifest(response.value().body, current);
}

std::string update_message(const NativeTexts& texts, const UpdateOutcome& outcome, std::string_view current) {
  switch (outcome.kind) {
    case UpdateOutcome::Kind::Latest:
      return fill_placeholder(texts.update_latest, current);
    case UpdateOutcome::Kind::Newer:
      return fill_placeholder(texts.update_available, outcome.version);
    case UpdateOutcome::Kind::Failed:
      break;
  }
  return fill_placeholder(texts.update_failed, outcome.error);
}

void run_update_check(AppContext& app) {
  // Taken before the fetch, so the message keeps this language even if the user switches while the
  // request runs.
  const std::string language = app.state.current_language();
  const UpdateOutcome outcome = fetch_update_outcome(app.platform.http, app.settings.update_manifest_url, kAppVersion);
  // The tray is usable again before the box shows, so another check can start meanwhile.
  app.state.update_checking = false;
  rebuild_tray(app);
  (void)app.shell().ask(DialogKind::Info, kDialogTitle, update_message(native_texts(language), outcome, kAppVersion));
  if (outcome.kind == UpdateOutcome::Kind::Newer) (void)app.shell().open_url(outcome.download_url);
}

Status start_update_check(AppContext& app) {
  if (current_policies(app).update_check_off) {
    return fail(std::string(native_texts(app.state.current_language()).update_check_turned_off));
  }
  // The exchange sets the flag and returns its old value in one step, so of two simultaneous
  // callers only one goes on; the other reports success without starting a second worker.
  if (app.state.update_checking.exchange(true)) return {};
  rebuild_tray(app);
  // The worker holds `app` by reference, so `app` has to outlive it.
  app.workers.spawn([&app] { run_update_check(app); });
  return {};
}

}  // namespace md
