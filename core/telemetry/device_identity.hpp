#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace md {

class AppContext;
class Environment;
class FileSystem;
class Registry;

inline constexpr std::string_view kDeviceIdFolderName = "Morrowdesk";
inline constexpr std::string_view kDeviceIdFileName = "device_id";

// "inst-" and 16 lower-case hexadecimal digits: SipHash-1-3 with both keys zero over the
// computer name, the byte 0xFF, the sub-second nanoseconds (4 bytes, least significant
// first) and the process id (4 bytes, least significant first).
std::string generate_device_id(std::string_view computer_name, std::uint32_t subsecond_nanos, std::uint32_t process_id);

// The nanoseconds past the whole second of `now` (0 before 1970).
std::uint32_t subsecond_nanos(std::chrono::system_clock::time_point now);

// The folder of the identity file: the application-data folder (the temporary directory
// when there is none) joined with "Morrowdesk".
std::string device_id_folder(const Environment& env);

// Reads the identity file; when it holds no text, generates an identity and, when `store`,
// writes it (failures to write are ignored: the identity serves this process anyway).
std::string load_or_create_device_id(const Environment& env, FileSystem& files,
                                     std::chrono::system_clock::time_point now, bool store = true);

// The identity of this process (computed once). With telemetry turned off (a machine
// policy or the user's switch) a new identity is not stored: the support contact, which
// the user sends deliberately, uses it for this process only.
const std::string& device_id(AppContext& app);

// The Windows version text: ProductName, a blank and CurrentBuild (ProductName alone
// without a build; empty when the key cannot be opened). Read afresh on every call.
std::string os_version(Registry& registry);

}  // namespace md
