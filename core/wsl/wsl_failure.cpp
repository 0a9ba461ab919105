/*
 * Runs commands through wsl.exe and turns failures of wsl.exe itself into log lines.
 * run_wsl_captured hands the output of such a failure to report_wsl_failure, which decodes it,
 * logs it line by line and, when it holds a known error token, adds advice in the current
 * language. run_wsl_quiet has no output to explain, so it reports only a run that gave no answer.
 * Both return the run's result unchanged, so the caller still has to handle the failure.
 */
#include "core/wsl/wsl_failure.hpp"

#include <array>

#include "core/context/app_context.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/output_reader.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace md {
namespace {

// Ties one token to the trouble it points to; several tokens may share a trouble.
struct TroubleSign {
  std::string_view token;  // an error code or token, compared without regard to letter case
  WslTrouble trouble;
};

// Searched from top to bottom as substrings, and the first match wins: when a message holds signs
// of two troubles, the earlier entry decides the advice.
constexpr std::array kTroubleSigns = {
    TroubleSign{"0x80370102", WslTrouble::VirtualizationOff},
    TroubleSign{"HCS_E_HYPERV_NOT_INSTALLED", WslTrouble::VirtualizationOff},
    TroubleSign{"0x80370114", WslTrouble::VirtualizationOff},
    TroubleSign{"0x8007019e", WslTrouble::FeatureOff},
    TroubleSign{"WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED", WslTrouble::FeatureOff},
    TroubleSign{"0x80070422", WslTrouble::ServiceDisabled},
    TroubleSign{"ERROR_SERVICE_DISABLED", WslTrouble::ServiceDisabled},
    TroubleSign{"0x800704ec", WslTrouble::BlockedByPolicy},
    TroubleSign{"ERROR_ACCESS_DISABLED_BY_POLICY", WslTrouble::BlockedByPolicy},
    TroubleSign{"WSL_E_DISTRO_NOT_FOUND", WslTrouble::NoDistribution},
    TroubleSign{"WSL_E_DEFAULT_DISTRO_NOT_FOUND", WslTrouble::NoDistribution},
    TroubleSign{"0x80070070", WslTrouble::DiskFull},
    TroubleSign{"ERROR_DISK_FULL", WslTrouble::DiskFull},
};

// UTF-16LE of mostly Latin text has a zero in every other byte; UTF-8 text has none.
bool looks_like_utf16le(std::string_view bytes) {
  // A byte order mark settles the question without a look at the rest.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return true;
  if (bytes.size() < 4 || bytes.size() % 2 != 0) return false;
  std::size_t high_zeros = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (bytes[i] == '\0') return false;
    if (bytes[i + 1] == '\0') ++high_zeros;
  }
  // At least half of the units need a zero high byte: "ab" is 61 00 62 00, so high_zeros is 2 and
  // 4 >= 2 holds.
  return high_zeros * 2 >= bytes.size() / 2;
}

// Appends one to four bytes depending on the size of the code point: U+00E9 takes the second
// branch and becomes C3 A9. Surrogates are not checked for here, so utf16le_to_utf8 replaces lone
// ones beforehand.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE to UTF-8; a lone surrogate or an odd last byte becomes U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes) {
  // Left in, the mark would come out as U+FEFF at the start of the text.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') bytes.remove_prefix(2);
  std::string out;
  out.reserve(bytes.size());
  // Each byte goes through unsigned char, because a negative char would spread its sign bits over
  // the rest of the unit. The caller makes sure that i + 1 is in range.
  const auto unit = [&bytes](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char16_t first = unit(i);
    i += 2;
    // A high surrogate needs a whole unit after it. If that unit is not a low surrogate, i stays
    // on it, so it is decoded on its own in the next round and only the lone one is replaced.
    if (first >= 0xD800 && first <= 0xDBFF && i + 1 < bytes.size()) {
      const char16_t second = unit(i);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        i += 2;
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_code_point(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00));
        continue;
      }
    }
    append_code_point(out, (first >= 0xD800 && first <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{first});
  }
  if (i < bytes.size()) append_code_point(out, 0xFFFD);
  return out;
}

struct Advice {
  std::string_view english;
  std::string_view chinese;
};

// The switch has no default, so a compiler with switch warnings on can point out a trouble that
// was added without advice.
Advice advice(WslTrouble trouble) {
  switch (trouble) {
    case WslTrouble::VirtualizationOff:
      return {
          "WSL cannot start its virtual machine. Turn on virtualization in the computer's firmware (BIOS/UEFI) "
          "settings and the Windows feature \"Virtual Machine Platform\", then restart the computer.",
          "WSL 无法启动虚拟机。请在电脑固件（BIOS/UEFI）设置中开启虚拟化，并启用 Windows 功能“虚拟机平台”，"
          "然后重启电脑。"};
    case WslTrouble::FeatureOff:
      return {
          "The Windows feature \"Windows Subsystem for Linux\" is not turned on. Turn it on in Windows Features, "
          "then restart the computer.",
          "未启用 Windows 功能“适用于 Linux 的 Windows 子系统”。请在“Windows 功能”中启用它，然后重启电脑。"};
    case WslTrouble::ServiceDisabled:
      return {
          "A Windows service that WSL needs is disabled. In Services, set \"WSL Service\" (or \"LxssManager\") to "
          "start manually; on a managed computer, ask your IT department.",
          "WSL 所需的 Windows 服务已被禁用。请在“服务”中将“WSL Service”（或“LxssManager”）设为手动启动；"
          "如果电脑由单位管理，请联系 IT 部门。"};
    case WslTrouble::BlockedByPolicy:
      return {"A policy of this computer's administrator blocks WSL. Ask your IT department to allow it.",
              "此电脑管理员的策略禁止使用 WSL。请联系 IT 部门允许使用。"};
    case WslTrouble::NoDistribution:
      return {"The Ubuntu distribution is not installed in WSL for this user. Run the installation again.",
              "当前用户的 WSL 中未安装 Ubuntu 发行版。请重新运行安装。"};
    case WslTrouble::DiskFull:
      return {"The disk that holds the WSL distribution is full. Free some space, then try again.",
              "存放 WSL 发行版的磁盘已满。请释放一些空间后重试。"};
  }
  return {};
}

}  // namespace

// Judges by the bytes, not by the UTF-8 request that wsl_command makes, so output in either
// encoding becomes UTF-8 text.
std::string decode_wsl_output(std::string_view bytes) {
  return looks_like_utf16le(bytes) ? utf16le_to_utf8(bytes) : utf8::decode_lossy(bytes);
}

std::optional<WslTrouble> known_wsl_trouble(std::string_view message) {
  // Both sides are lowered, so 0x8007019E in a message matches the table's 0x8007019e.
  const std::string lowered = ascii::to_lower(message);
  for (const TroubleSign& sign : kTroubleSigns) {
    if (lowered.find(ascii::to_lower(sign.token)) != std::string::npos) return sign.trouble;
  }
  return std::nullopt;
}

// Any language other than "zh" gets the English text, so an unknown one still yields advice.
std::string_view wsl_trouble_advice(WslTrouble trouble, std::string_view language) {
  const Advice text = advice(trouble);
  return language == "zh" ? text.chinese : text.english;
}

void report_wsl_failure(AppContext& app, std::string_view what, std::int32_t exit_code, std::string_view output) {
  // Decoded as a whole before it is split, since a line feed in UTF-16 is two bytes and the tokens
  // would not be found between zero bytes.
  const std::string message = decode_wsl_output(output);
  emit_log_line(app, "[wsl] " + std::string(what) + " failed: wsl.exe exited with code " + std::to_string(exit_code));
  OutputLineSplitter lines([&app](std::string_view line) { emit_log_line(app, "[wsl] " + std::string(line)); });
  lines.feed(message);
  lines.finish();
  if (const auto trouble = known_wsl_trouble(message)) {
    emit_log_line(app, "[x] " + std::string(wsl_trouble_advice(*trouble, app.state.current_language())));
  }
}

}  // namespace md

namespace md {

namespace {

// A template because the two runners return different value types. Failures of other kinds are not
// logged here and reach the caller only through the result.
template <typename T>
void report_no_answer(AppContext& app, std::string_view what, const Result<T>& ran) {
  if (!ran && ran.failure_kind() == FailureKind::NoAnswer) {
    emit_log_line(app, "[wsl] " + std::string(what) + " failed: " + ran.error());
  }
}

}  // namespace

Result<CapturedOutput> run_wsl_captured(AppContext& app, std::string_view what, const ProcessSpec& spec) {
  Result<CapturedOutput> ran = run_captured(app.platform.processes, spec);
  report_no_answer(app, what, ran);
  // A nonzero code may also come from the command inside WSL; that is left to the caller, and only
  // codes that count as wsl.exe's own are explained in the log.
  if (ran && is_wsl_own_failure(ran.value().exit_code)) {
    // Both streams go in, error output first, so a known token is found in either.
    report_wsl_failure(app, what, ran.value().exit_code, ran.value().err + ran.value().out);
  }
  return ran;
}

// An exit code is returned without being looked at, even one that run_wsl_captured would report.
Result<std::int32_t> run_wsl_quiet(AppContext& app, std::string_view what, const ProcessSpec& spec) {
  Result<std::int32_t> ran = run_quiet(app.platform.processes, spec);
  report_no_answer(app, what, ran);
  return ran;
}

}  // namespace md
