#pragma once

#include <string>

namespace md {

class Environment;

// Addresses of the product's services: compiled-in defaults, each replaceable by the
// environment variable of the same name.
struct Settings {
  std::string global_probe_url;
  std::string raw_content_base;
  std::string cn_mirror_a;
  std::string cn_mirror_b;
  std::string update_manifest_url;
  std::string website_base;
  std::string telemetry_base;

  static Settings compiled_defaults();
  static Settings from_environment(const Environment& env);

  // Where the page's help link points.
  [[nodiscard]] std::string help_docs_url() const { return website_base + "/docs/faq-windows-installation"; }
};

}  // namespace md
