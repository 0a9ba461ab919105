/*
 * Supplies the service addresses, starting from the compiled-in defaults. Environment variables
 * can replace them where the build's `kTestSettings` constant is set; otherwise the environment is
 * not consulted.
 */
#include "core/context/settings.hpp"

#include "core/context/settings_defaults.hpp"
#include "core/ports/environment.hpp"

namespace md {
namespace {

// A base address is used without its trailing slashes, so paths can be appended.
std::string without_trailing_slash(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

// An empty variable counts as unset and keeps the default. The trailing slashes are removed in
// either case, so a default ending in "/" loses it as well: "base//" becomes "base".
void override_from(const Environment& env, const char* name, std::string& value) {
  if (auto replaced = env.variable(name); replaced && !replaced->empty()) value = *replaced;
  value = without_trailing_slash(std::move(value));
}

}  // namespace

Settings Settings::compiled_defaults() {
  return Settings{
      .global_probe_url = defaults::kGlobalProbeUrl,
      .raw_content_base = defaults::kRawContentBase,
      .cn_mirror_a = defaults::kCnMirrorA,
      .cn_mirror_b = defaults::kCnMirrorB,
      .update_manifest_url = defaults::kUpdateManifestUrl,
      .website_base = defaults::kWebsiteBase,
      .telemetry_base = defaults::kTelemetryBase,
  };
}

Settings Settings::from_environment(const Environment& env) {
  Settings s = compiled_defaults();
  // Returns before any override, so the defaults are then used exactly as compiled, without the
  // slash trimming. A default that paths are appended to must therefore be written without a
  // trailing slash.
  if (!defaults::kTestSettings) return s;
  override_from(env, "MORROWDESK_GLOBAL_PROBE_URL", s.global_probe_url);
  override_from(env, "MORROWDESK_RAW_CONTENT_BASE", s.raw_content_base);
  override_from(env, "MORROWDESK_CN_MIRROR_A", s.cn_mirror_a);
  override_from(env, "MORROWDESK_CN_MIRROR_B", s.cn_mirror_b);
  override_from(env, "MORROWDESK_UPDATE_MANIFEST_URL", s.update_manifest_url);
  override_from(env, "MORROWDESK_WEBSITE_BASE", s.website_base);
  override_from(env, "MORROWDESK_TELEMETRY_BASE", s.telemetry_base);
  return s;
}

}  // namespace md
