/*
 * Supplies the identity text and the Windows version text that events carry. device_id keeps the
 * identity in the app state and fills it through load_or_create_device_id, which prefers the text
 * in the identity file and hashes a new one only when that file gives nothing usable.
 * telemetry_allowed decides only whether a new identity is written; a stored one is read either
 * way.
 */
#include "core/telemetry/device_identity.hpp"

#include <array>
#include <optional>

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/ports/clock.hpp"
#include "core/ports/environment.hpp"
#include "core/ports/files.hpp"
#include "core/ports/registry.hpp"
#include "core/text/utf8.hpp"
#include "core/util/paths.hpp"
#include "core/util/siphash.hpp"

namespace md {
namespace {

constexpr std::string_view kWindowsVersionKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";

std::string hex16(std::uint64_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out(16, '0');
  // The lowest four bits go to the last position, and high zero digits are kept: 0x2A becomes
  // fourteen zeros followed by "2a".
  for (std::size_t i = 0; i < 16; ++i) out[15 - i] = kDigits[(value >> (4 * i)) & 0xF];
  return out;
}

}  // namespace

std::string generate_device_id(std::string_view computer_name, std::uint32_t nanos, std::uint32_t process_id) {
  SipHasher13 hasher(0, 0);
  hasher.write(computer_name);
  // 0xFF never occurs in valid UTF-8, so it marks where the variable-length name ends and the
  // fixed-size numbers begin.
  hasher.write_u8(0xFF);
  hasher.write_u32_le(nanos);
  hasher.write_u32_le(process_id);
  return "inst-" + hex16(hasher.finish());
}

std::uint32_t subsecond_nanos(std::chrono::system_clock::time_point now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // The remainder of a negative count is negative too, and the cast would turn -1 into 4294967295.
  if (since_epoch < 0) return 0;
  return static_cast<std::uint32_t>(since_epoch % 1'000'000'000);
}

std::string device_id_folder(const Environment& env) {
  // A folder name that is empty or not valid Unicode is no place for the file.
  const std::optional<std::string> appdata = env.appdata_dir();
  const bool usable = appdata && !appdata->empty() && utf8::is_valid(*appdata);
  return join_path(usable ? *appdata : env.temp_dir(), kDeviceIdFolderName);
}

std::string load_or_create_device_id(const Environment& env, FileSystem& files,
                                     std::chrono::system_clock::time_point now, bool store) {
  const std::string folder = device_id_folder(env);
  const std::string file = join_path(folder, kDeviceIdFileName);
  // Validity is tested before trim, which requires valid UTF-8. A file that is missing, invalid or
  // only white space falls through to a new identity, which replaces its content when store is
  // set.
  if (const auto stored = files.read_all(file); stored && utf8::is_valid(*stored)) {
    const std::string_view trimmed = utf8::trim(*stored);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string computer_name = env.variable("COMPUTERNAME").value_or("");
  // A name that is not valid UTF-8 is hashed as an empty one; the time and process id still vary
  // the result.
  if (!utf8::is_valid(computer_name)) computer_name.clear();
  std::string id = generate_device_id(computer_name, subsecond_nanos(now), env.process_id());
  if (!store) return id;
  // Failures are ignored: a new identity is made at the next start then.
  (void)files.create_directories(folder);
  (void)files.write_file(file, id);
  return id;
}

const std::string& device_id(AppContext& app) {
  return app.state.device_id.get([&app] {
    return load_or_create_device_id(app.platform.environment, app.platform.files, app.platform.clock.now(),
                                    telemetry_allowed(app));
  });
}

std::string os_version(Registry& registry) {
  const auto key = registry.open_read(Hive::LocalMachine, kWindowsVersionKey);
  if (!key) return {};
  std::string text = key->get_string("ProductName").value_or("");
  const std::string build = key->get_string("CurrentBuild").value_or("");
  if (!build.empty()) text += " " + build;
  return text;
}

}  // namespace md
