#!/usr/bin/env bash
# Runs every test of the repository on a Debian 12 machine, installing what it needs first:
#   1. Debian packages (scripts/install-deps.sh)
#   2. the C++ sources in the configured format (scripts/format.sh --check), core's
#      folders including each other only downwards (scripts/check-layers.py), the Group
#      Policy templates matching the policies the program reads
#      (scripts/check-policy-templates.py), and no shellcheck finding in the shell scripts,
#      no ruff finding in the Python and no clang-tidy finding in the Linux or the Windows
#      sources (scripts/lint.sh)
#   3. the optimised Linux build with warnings as errors (everything, benchmarks included),
#      the size tests that are too slow under the sanitizers, and PowerShell's own parser
#      reading the program's PowerShell texts (pwsh from scripts/install-deps.sh)
#   4. every Linux test under AddressSanitizer + UndefinedBehaviorSanitizer, then core, the
#      Linux stand-ins and the headless program under ThreadSanitizer, then every fuzz
#      target for a short run on its seed corpus (and PowerShell's parser on the texts of the
#      powershell_quote corpus)
#   5. the Windows cross build, its tests run as Windows executables under Wine, and the
#      program as users download it (release preset: its imports; then scripts/release.sh
#      with a throwaway signing certificate: size budget, version information, licence
#      entries, signature, checksums, SBOM, update manifest, and a second build folder
#      making the same program)
#   6. the page (ui/ci.sh)
#   7. the simulated environment's self-test (its install runs, like the
#      program's end-to-end tests in 3-5, hand the install command to pwsh)
# This list is the one description of the stages (the README points here).
# Exits non-zero at the first failure. The last line printed is always the summary.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

jobs=2
started=${SECONDS}
stage=""
stage_started=0
passed=()
skipped=()
wine_started=0
wine_retried=""

# pwsh, a .NET global tool (scripts/install-deps.sh).
export PATH="${PATH}:${HOME}/.dotnet/tools"

export WINEPREFIX="${root}/build/mingw/wineprefix"
export WINEDEBUG=-all
# No .NET or HTML engine in the test prefix: the tests need neither, and their installers
# would only slow down the first start.
export WINEDLLOVERRIDES="mscoree,mshtml="

banner() {
  printf '\n==================== %s ====================\n' "$*"
}

begin() {
  stage="$1"
  stage_started=${SECONDS}
  banner "${stage}"
}

end() {
  local took=$((SECONDS - stage_started))
  passed+=("${stage} (${took}s)")
  echo "---- ${stage}: passed in ${took}s"
  stage=""
}

skip() {
  skipped+=("$1")
  banner "$1"
  echo "---- $1: skipped ($2)"
}

stop_wine() {
  if ((wine_started)); then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wine_started=0
  fi
}

finish() {
  local rc=$?
  stop_wine
  local total=$((SECONDS - started))
  local summary
  if ((rc == 0)); then
    summary="test.sh: PASSED in ${total}s: ${passed[*]:-nothing}"
    if ((${#skipped[@]})); then summary+="; skipped: ${skipped[*]}"; fi
    if [[ -n "${wine_retried}" ]]; then summary+="; passed under Wine only on a second run: ${wine_retried}"; fi
  else
    summary="test.sh: FAILED (exit ${rc}) in stage '${stage:-?}' after ${total}s; passed before it: ${passed[*]:-none}"
  fi
  echo
  echo "${summary}"
  exit "${rc}"
}
# Runs a test preset's tests (in build/PRESET unless a build folder is given). When some
# fail, their output is printed again at the end, where a long log is read first.
run_tests() {
  local preset="$1" build_dir="${2:-build/$1}"
  if ctest --preset "${preset}" -j "${jobs}"; then return 0; fi
  python3 scripts/lib/ctest_failures.py "${build_dir}"
  return 8
}

trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------------------------------
begin "dependencies"
bash scripts/install-deps.sh
end

# ---------------------------------------------------------------------------------------
begin "format (scripts/format.sh --check)"
bash scripts/format.sh --check
end

begin "layers (scripts/check-layers.py)"
python3 scripts/check-layers.py
end

begin "policy templates (scripts/check-policy-templates.py)"
python3 scripts/check-policy-templates.py
end

begin "static checks (scripts/lint.sh: shellcheck, ruff, clang-tidy over the Linux and Windows sources)"
bash scripts/lint.sh
end

# ---------------------------------------------------------------------------------------
# Every Linux test runs in the next stage, under the sanitizers, which also find what an
# optimised build would only show by chance. This stage builds everything the way developers
# and the benchmarks do and runs the size tests the sanitizer stage leaves out.
begin "linux build (default preset), its size tests and PowerShell's parser on the program's texts"
cmake --preset default
cmake --build --preset default -j "${jobs}"
run_tests unsanitized build/default
end
if ! command -v pwsh >/dev/null 2>&1; then
  # The parser test says so and passes as skipped; under CI it fails the stage above. The
  # simulated installations run in PowerShell too: the program's end-to-end tests (Linux
  # and Wine) and the sim's PowerShell self-tests are skipped as well, and fail under CI.
  skipped+=("PowerShell's parser on the program's texts (no pwsh: no dotnet to install it with)")
  skipped+=("simulated installations in PowerShell: program_posix, gtk and Wine flows, sim's PowerShell tests (no pwsh)")
fi

# ---------------------------------------------------------------------------------------
begin "sanitizers (asan preset: AddressSanitizer + UndefinedBehaviorSanitizer)"
# Any finding stops the process with a non-zero status, so the test fails. Built at -O1, as
# the sanitizers' authors advise: at -O0 the instrumented program and its end-to-end tests
# ran about twice as slowly. The asan test preset leaves out the twenty-megabyte protocol
# line, a size test of the stage before (every other line takes the same code under ASan).
asan_options="halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1"
asan_options+=":check_initialization_order=1:strict_init_order=1:strict_string_checks=1"
# LeakSanitizer needs to stop the process's threads the way a debugger does; in containers
# that forbid ptrace it cannot run at all and would fail every test. Probe once: keep leak
# detection wherever it works (it does on this project's machines), else go on without it.
probe_dir="$(mktemp -d)"
printf 'int main() { return 0; }\n' >"${probe_dir}/probe.cpp"
leaks=1
if g++ -fsanitize=address "${probe_dir}/probe.cpp" -o "${probe_dir}/probe" 2>/dev/null; then
  if ! ASAN_OPTIONS=detect_leaks=1 "${probe_dir}/probe" >"${probe_dir}/out" 2>&1; then
    leaks=0
    echo "warning: LeakSanitizer cannot run here ($(head -c 200 "${probe_dir}/out")); leak detection off" >&2
  fi
fi
rm -rf "${probe_dir}"
export ASAN_OPTIONS="${asan_options}:detect_leaks=${leaks}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
echo "ASAN_OPTIONS=${ASAN_OPTIONS}"
echo "UBSAN_OPTIONS=${UBSAN_OPTIONS}"
cmake --preset asan
cmake --build --preset asan -j "${jobs}"
run_tests asan
unset ASAN_OPTIONS UBSAN_OPTIONS
end

# ---------------------------------------------------------------------------------------
begin "threads (tsan preset: ThreadSanitizer on core, the Linux stand-ins and the headless program)"
# Every long action runs on a thread of its own. A report ends the process with an error
# (the end-to-end tests check the program's exit code), and nothing is suppressed. The tsan
# test preset leaves out two tests that run in the stages before: the twenty-megabyte
# protocol line (a size test, over two minutes under the instrumentation) and the full-disk
# fault (under ThreadSanitizer the program's first write to the install log on the 64 KiB
# file system fails with ENOSPC although df reports 16 KiB free there; the same write
# succeeds in the other builds).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
echo "TSAN_OPTIONS=${TSAN_OPTIONS}"
cmake --preset tsan
cmake --build --preset tsan -j "${jobs}"
run_tests tsan
unset TSAN_OPTIONS
end

# ---------------------------------------------------------------------------------------
begin "fuzzing (scripts/fuzz.sh: every libFuzzer target for 15 s on its seed corpus, then PowerShell's parser on the powershell_quote corpus)"
bash scripts/fuzz.sh 15
end

# ---------------------------------------------------------------------------------------
if ! command -v dotnet >/dev/null 2>&1 && [[ "${CI:-}" != true ]]; then
  # Without a .NET client there is no WebView2 SDK, and the Windows program cannot be built.
  # CI never skips it: a Windows build without its page must not pass.
  skip "windows cross build" "no dotnet to restore the WebView2 SDK with"
else
begin "windows cross build, tests under wine (mingw preset)"
cmake --preset mingw
cmake --build --preset mingw -j "${jobs}"
# A fresh prefix every run. Wine's background processes inherit and keep open the output
# pipes of the first Wine command, so the server is started first, detached from ours, and
# stopped at the end (also on failure, from the exit trap).
wineserver -k >/dev/null 2>&1 || true
rm -rf "${WINEPREFIX}"
mkdir -p "${WINEPREFIX}"
wine_started=1
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
# A new prefix's user has "Automatically detect settings" on; the tests connect directly, so
# no request looks for a proxy script on the network (flags 1: direct only).
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
  /v DefaultConnectionSettings /t REG_BINARY /d 460000000000000001000000000000000000000000000000 /f \
  </dev/null >/dev/null 2>&1
# Wine now and then loses a test process (rarely, and only under load): a test that fails
# here is run once more, after its first output is shown. Everything it tests also runs in
# the Linux stages, natively, where nothing is repeated. The summary names what passed only
# on its second run.
if ! run_tests mingw; then
  wine_retried="$(python3 scripts/lib/ctest_failures.py --names build/mingw)"
  echo "---- running once more: ${wine_retried}"
  ctest --preset mingw --rerun-failed -j "${jobs}"
fi
stop_wine
end

begin "windows program as users download it (release preset, scripts/release.sh)"
# Built as a release is: SOURCE_DATE_EPOCH from the commit.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
cmake --preset release
cmake --build --preset release -j "${jobs}"
release_program=build/release/program/morrowdesk-installer.exe
cmake "-DOBJDUMP=$(command -v x86_64-w64-mingw32-objdump)" "-DPROGRAM=${release_program}" \
  -P tests/program_win32/check_imports.cmake
# Beside the test build of the stage before: every address override and the inspector switch
# are gone from the program users download.
python3 tests/program_win32/check_overrides.py "${release_program}" build/mingw/program/morrowdesk-installer.exe
# scripts/release.sh with a throwaway certificate (size budget, version information, licence
# entries, signature, hashes, SBOM, update manifest), then the reproducibility check.
bash tests/release/check_release.sh build/default/tests/read_update_manifest
unset SOURCE_DATE_EPOCH
end
fi

# ---------------------------------------------------------------------------------------
begin "page (ui/ci.sh)"
bash ui/ci.sh
end

# ---------------------------------------------------------------------------------------
begin "simulated environment (sim/test.sh)"
bash sim/test.sh
end
