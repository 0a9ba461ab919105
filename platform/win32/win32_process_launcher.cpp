#include "platform/win32/win32_process_launcher.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

#include "core/text/quoting.hpp"
#include "core/util/diagnostics.hpp"
#include "platform/win32/win32_attribute_list.hpp"
#include "platform/win32/win32_child_environment.hpp"
#include "platform/win32/win32_desktop_user_start.hpp"
#include "platform/win32/win32_process.hpp"
#include "platform/win32/win32_program_search.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// One standard stream of the child: the handle the child receives and, for a pipe, the
// other end that stays with us.
struct Stream {
  UniqueHandle child;
  UniqueHandle ours;
};

Status inheritable(const UniqueHandle& handle) {
  if (!::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail(last_error_text());
  return {};
}

// `std_handle` is one of STD_INPUT_HANDLE and the like; `child_reads` says which way
// the data flows.
Result<Stream> open_stream(Stdio mode, DWORD std_handle, bool child_reads) {
  Stream stream;
  switch (mode) {
    case Stdio::Inherit: {
      // Our own handle, duplicated as an inheritable handle for this start only: marking
      // the original inheritable would let every later start pass it on. A process without
      // the standard handle (a windowed program) gives the child none.
      const HANDLE own = ::GetStdHandle(std_handle);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) return stream;
      HANDLE copy = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        return fail(last_error_text());
      }
      stream.child.reset(copy);
      return stream;
    }
    case Stdio::Null: {
      stream.child.reset(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!stream.child.valid()) return fail(last_error_text());
      break;
    }
    case Stdio::Pipe: {
      HANDLE read = nullptr;
      HANDLE write = nullptr;
      // Both ends start out non-inheritable; only the child's end is changed below.
      if (!::CreatePipe(&read, &write, nullptr, 0)) return fail(last_error_text());
      stream.child.reset(child_reads ? read : write);
      stream.ours.reset(child_reads ? write : read);
      break;
    }
  }
  if (Status made = inheritable(stream.child); !made) return fail(made.error());
  return stream;
}

Result<std::wstring> command_line_of(const ProcessSpec& spec) {
  std::vector<std::string> words;
  words.reserve(spec.args.size() + 1);
  words.push_back(spec.program);
  for (const std::string& arg : spec.args) {
    // An argument cannot hold a NUL: the command line would end there.
    if (has_nul(arg)) return fail(system_error_text(ERROR_INVALID_PARAMETER));
    words.push_back(arg);
  }
  return to_wide(join_windows_command_line(words));
}

// A start as the desktop's user (see win32_desktop_user_start.hpp), with the streams the
// launcher opened.
Result<std::unique_ptr<Process>> start_desktop_user_child(const std::wstring& program, std::wstring& command_line,
                                                          const ProcessSpec& spec, const STARTUPINFOW& startup,
                                                          DWORD flags, Stream& in, Stream& out, Stream& err) {
  auto info = start_as_desktop_user(program, command_line, spec.environment, startup, flags);
  if (!info) return fail(info.error());
  ::CloseHandle(info.value().hThread);
  return std::unique_ptr<Process>(std::make_unique<Win32Process>(
      UniqueHandle(info.value().hProcess), std::move(out.ours), std::move(err.ours), std::move(in.ours)));
}

}  // namespace

Result<std::unique_ptr<Process>> Win32ProcessLauncher::start(const ProcessSpec& spec) {
  if (has_nul(spec.program)) return fail(system_error_text(ERROR_INVALID_PARAMETER));
  auto name = to_wide(spec.program);
  if (!name) return fail(name.error());
  auto program = find_program(name.value());
  if (!program) return fail(program.error());
  auto command_line = command_line_of(spec);
  if (!command_line) return fail(command_line.error());
  auto in = open_stream(spec.in, STD_INPUT_HANDLE, true);
  if (!in) return fail(in.error());
  auto out = open_stream(spec.out, STD_OUTPUT_HANDLE, false);
  if (!out) return fail(out.error());
  auto err = open_stream(spec.err, STD_ERROR_HANDLE, false);
  if (!err) return fail(err.error());

  std::vector<HANDLE> inherited;
  for (const Stream* stream : {&in.value(), &out.value(), &err.value()}) {
    if (stream->child.valid()) inherited.push_back(stream->child.get());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  // Always set: a child without a window gets a console of its own, whose handles it
  // would use instead of ours.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.value().child.get();
  startup.StartupInfo.hStdOutput = out.value().child.get();
  startup.StartupInfo.hStdError = err.value().child.get();

  // Normal priority whatever ours is: a child inherits a below-normal or idle class from its
  // parent otherwise (the logon task of earlier versions started the program below normal).
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;
  if (spec.hide_window) flags |= CREATE_NO_WINDOW;
  if (spec.as_desktop_user) {
    if (!desktop_user_as_is_) {
      return start_desktop_user_child(program.value(), command_line.value(), spec, startup.StartupInfo, flags,
                                      in.value(), out.value(), err.value());
    }
    if (!as_is_reported_.exchange(true)) {
      report_diagnostic("under Wine, in a build for tests: " + spec.program +
                        " starts with this program's rights, not as the desktop's user");
    }
  }
  // Made only for a start of our own: a start as the desktop's user takes none of it, and
  // making it can fail (the administrators' temporary folder).
  auto environment = child_environment_block(spec.environment);
  if (!environment) return fail(environment.error());

  // The handles the child may inherit. An empty handle list is refused by Windows; with
  // nothing to inherit, nothing is.
  AttributeList attributes;
  if (!inherited.empty()) {
    if (Status made = attributes.init(1); !made) return fail(made.error());
    if (Status listed =
            attributes.add(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(), inherited.size() * sizeof(HANDLE));
        !listed) {
      return fail(listed.error());
    }
    startup.lpAttributeList = attributes.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.value().c_str(), command_line.value().data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags,
                        environment.value().empty() ? nullptr : environment.value().data(), nullptr,
                        &startup.StartupInfo, &info)) {
    return fail(last_error_text());
  }
  ::CloseHandle(info.hThread);
  // The child's ends close with the streams as this function returns; the child holds
  // its own copies.
  return std::unique_ptr<Process>(
      std::make_unique<Win32Process>(UniqueHandle(info.hProcess), std::move(out.value().ours),
                                     std::move(err.value().ours), std::move(in.value().ours)));
}

}  // namespace md::win32
