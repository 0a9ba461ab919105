/*
 * Collects the brand name, command name and script address from the command line, the install key
 * and a brand file, in that order of precedence. A script address on the command line ends the
 * search; otherwise the stored values fill in what the arguments lack. The saving function writes
 * the same registry values that a later resolve reads, so both sides share the value names below.
 */
#include "core/model/install_params.hpp"

#include <array>
#include <utility>

#include "core/ports/files.hpp"
#include "core/ports/registry.hpp"
#include "core/text/utf8.hpp"
#include "core/util/paths.hpp"

namespace md {
namespace {

constexpr std::string_view kBrandPrefix = "--brand-name=";
// The command line spells this option `--command-name=`, but a brand file is searched for
// `--command=`.
constexpr std::string_view kCommandPrefix = "--command-name=";
constexpr std::string_view kScriptPrefix = "--script-url=";
constexpr std::string_view kBrandFileName = "morrowdesk_brand.txt";

constexpr std::string_view kBrandValue = "BrandName";
constexpr std::string_view kCommandValue = "CommandName";
constexpr std::string_view kScriptValue = "ScriptUrl";
constexpr std::string_view kInstallerDirValue = "InstallerDir";
constexpr std::string_view kPhaseValue = "InstallPhase";

bool is_quote(char c) { return c == '"' || c == '\''; }
// A closing parenthesis is dropped at the end only: `Acme')` becomes `Acme`, while `(Acme)`
// becomes `(Acme`.
bool is_trailing_junk(char c) { return is_quote(c) || c == ')'; }

// The second spelling is tried also when the first marker is there but has no value after it.
std::optional<std::string> first_marker_value(std::string_view line, std::string_view first, std::string_view second) {
  if (auto value = extract_marker_value(line, first)) return value;
  return extract_marker_value(line, second);
}

// https is tried first wherever it stands, so it wins over an http address earlier in the line.
// The marker is not part of the extracted value, hence the scheme is put back in front.
std::optional<std::string> script_address(std::string_view line) {
  for (const std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (auto rest = extract_marker_value(line, scheme)) return std::string(scheme) + *rest;
  }
  return std::nullopt;
}

}  // namespace

CommandLineParams parse_install_args(const std::vector<std::string>& args) {
  CommandLineParams out;
  for (const std::string& arg : args) {
    const std::string_view a = arg;
    // The value is whatever follows the equals sign, so a bare `--brand-name=` gives an empty
    // string, not an absent one. Likewise an empty `--script-url=` still sets script_url_given.
    if (a.starts_with(kBrandPrefix)) {
      out.params.brand_name = std::string(a.substr(kBrandPrefix.size()));
    } else if (a.starts_with(kCommandPrefix)) {
      out.params.command_name = std::string(a.substr(kCommandPrefix.size()));
    } else if (a.starts_with(kScriptPrefix)) {
      out.params.script_url = std::string(a.substr(kScriptPrefix.size()));
      out.script_url_given = true;
    }
  }
  return out;
}

std::optional<std::string> extract_marker_value(std::string_view line, std::string_view marker) {
  const std::size_t hit = line.find(marker);
  if (hit == std::string_view::npos || marker.empty()) return std::nullopt;
  std::string_view rest = line.substr(hit + marker.size());
  // Cut before white space is skipped: in `--brand-name= --brand-name=Acme` just a space is left
  // after the first marker, and the result is absent.
  if (const std::size_t again = rest.find(marker); again != std::string_view::npos) rest = rest.substr(0, again);

  // Skip leading white space, then take one run of non-space characters.
  std::size_t pos = 0;
  // Starting at the end means that a rest of nothing but white space leaves an empty word.
  std::size_t word_begin = rest.size();
  while (pos < rest.size()) {
    // Steps by whole code points, so white space of several bytes is recognised and a character is
    // not split.
    std::size_t next = pos;
    if (!utf8::is_space(utf8::next_code_point(rest, next))) {
      word_begin = pos;
      break;
    }
    pos = next;
  }
  std::size_t word_end = word_begin;
  pos = word_begin;
  while (pos < rest.size()) {
    std::size_t next = pos;
    if (utf8::is_space(utf8::next_code_point(rest, next))) break;
    pos = next;
    word_end = pos;
  }
  // Quotes do not hold words together: `'Acme Corp'` was already cut at the space to `'Acme`, and
  // gives `Acme`.
  std::string_view word = rest.substr(word_begin, word_end - word_begin);
  // A quoted value ('Acme' or "Acme") loses its quotes at both ends, not only the closing one.
  while (!word.empty() && is_quote(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_trailing_junk(word.back())) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

// A non-blank line without a known marker also ends the search, with the three values absent.
InstallParams parse_brand_file(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!utf8::trim(line).empty()) {
      InstallParams found;
      found.script_url = script_address(line);
      found.brand_name = first_marker_value(line, "--brand-name=", "-BrandName ");
      found.command_name = first_marker_value(line, "--command=", "-CommandName ");
      return found;  // only the first non-blank line counts
    }
    // The last line ends at the end of the text, not at a line feed. Leaving here also covers
    // empty text, which takes one round.
    if (end == text.size()) break;
    start = end + 1;
  }
  return {};
}

InstallParams resolve_install_params(const std::vector<std::string>& args, Registry& registry, FileSystem& files) {
  CommandLineParams cli = parse_install_args(args);
  if (cli.script_url_given) return cli.params;

  InstallParams stored;
  if (auto key = registry.open_read(Hive::CurrentUser, kInstallKey)) {
    stored.brand_name = key->get_string(kBrandValue);
    stored.command_name = key->get_string(kCommandValue);
    stored.script_url = key->get_string(kScriptValue);
    // One stored value, even the script address alone, is enough to keep the brand file from being
    // read. The file is found through InstallerDir in the same key, so without the key it is not
    // looked for.
    if (stored.all_absent()) {
      if (auto dir = key->get_string(kInstallerDirValue)) {
        const auto text = files.read_all(join_path(*dir, kBrandFileName));
        if (text && utf8::is_valid(*text)) stored = parse_brand_file(*text);
      }
    }
  }
  InstallParams out;
  // Names are chosen one by one: `--brand-name=Acme` with stored names `Other` and `acme` gives
  // `Acme` and `acme`. The address can come from the stored values alone, since one on the command
  // line has returned above.
  out.brand_name = cli.params.brand_name ? cli.params.brand_name : stored.brand_name;
  out.command_name = cli.params.command_name ? cli.params.command_name : stored.command_name;
  out.script_url = stored.script_url;
  return out;
}

void save_install_params(Registry& registry, const InstallParams& params) {
  auto key = registry.create_write(Hive::CurrentUser, kInstallKey);
  if (!key) return;
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 3> values{{
      {kBrandValue, &params.brand_name},
      {kCommandValue, &params.command_name},
      {kScriptValue, &params.script_url},
  }};
  for (const auto& [name, value] : values) {
    // Deleting an absent value keeps one from an earlier save from coming back at the next
    // resolve.
    if (*value) {
      (void)key.value()->set_string(name, **value);
    } else {
      (void)key.value()->delete_value(name);
    }
  }
}

std::optional<std::string> read_install_phase(Registry& registry) {
  auto key = registry.open_read(Hive::CurrentUser, kInstallKey);
  if (!key) return std::nullopt;
  return key->get_string(kPhaseValue);
}

void clear_install_registry(Registry& registry) {
  auto key = registry.create_write(Hive::CurrentUser, kInstallKey);
  if (!key) return;
  // ScriptUrl and InstallerDir stay, so a later resolve can still find the stored address.
  for (const std::string_view name : {kPhaseValue, kBrandValue, kCommandValue}) {
    (void)key.value()->delete_value(name);
  }
}

}  // namespace md
