#!/usr/bin/env bash
# Builds the Windows program as users download it (the release preset) and puts what is
# published into one folder (dist/ unless --out says otherwise):
#   morrowdesk-installer.exe          the program, signed when a certificate is given
#   morrowdesk-installer.exe.sha256   its SHA-256, in sha256sum's format
#   THIRD_PARTY_NOTICES.txt           the other people's work in it, with the licence texts
#                                     (the program prints the same with --licenses)
#   morrowdesk-installer.spdx.json    the same components with their versions (SPDX 2.3)
#   latest.json                       the update manifest the update check reads, when a
#                                     download address is given
#
# Usage: scripts/release.sh [--download-url ADDRESS] [--out DIR]
#
# Signing (Authenticode, SHA-256, with osslsigncode) happens when both are set:
#   MORROWDESK_SIGN_PKCS12         a PKCS#12 file holding the code-signing certificate and key
#   MORROWDESK_SIGN_PASSWORD_FILE  a file holding its password
#   MORROWDESK_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping address
# Without them the program is published unsigned, and the script says so.
#
# The build is reproducible: SOURCE_DATE_EPOCH defaults to the time of the checked-out
# commit, and the program holds no build path and no link time. The release stops when the
# program is over its size budget, when its version information disagrees with CMake's
# project version, or when the build used a file of a package without a licence entry
# (cmake/third_party.json).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

size_budget=2621440 # bytes; the program was 1,730,560 bytes at 0.3.12
download_url="${MORROWDESK_DOWNLOAD_URL:-}"
out="${root}/dist"
while (($#)); do
  case "$1" in
    --download-url) download_url="$2"; shift 2 ;;
    --download-url=*) download_url="${1#*=}"; shift ;;
    --out) out="$2"; shift 2 ;;
    --out=*) out="${1#*=}"; shift ;;
    *) echo "release: unknown argument $1 (see the head of scripts/release.sh)" >&2; exit 2 ;;
  esac
done

if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "${root}" log -1 --format=%ct)"
fi
export SOURCE_DATE_EPOCH

cmake --preset release
cmake --build --preset release -j2
build=build/release
program="${build}/program/morrowdesk-installer.exe"
version="$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
website="$(sed -n 's/^set(MORROWDESK_WEBSITE_BASE "\([^"]*\)".*/\1/p' cmake/settings.cmake)"

size="$(stat -c %s "${program}")"
echo "release: program ${size} bytes (budget ${size_budget})"
if ((size > size_budget)); then
  echo "release: the program is over its size budget of ${size_budget} bytes" >&2
  exit 1
fi
python3 scripts/release/version_info.py "${program}" "${version}"
python3 scripts/release/third_party.py check --build "${build}" --with-page

name="$(basename "${program}")"
mkdir -p "${out}"
# Only what this script writes is replaced; anything else in the folder stays.
rm -f "${out}/${name}" "${out}/${name}.sha256" "${out}/THIRD_PARTY_NOTICES.txt" \
  "${out}/morrowdesk-installer.spdx.json" "${out}/latest.json"
if [[ -n "${MORROWDESK_SIGN_PKCS12:-}" && -n "${MORROWDESK_SIGN_PASSWORD_FILE:-}" ]]; then
  sign=(osslsigncode sign -pkcs12 "${MORROWDESK_SIGN_PKCS12}" -readpass "${MORROWDESK_SIGN_PASSWORD_FILE}"
    -h sha256 -n "Morrowdesk installer" -i "${website}")
  if [[ -n "${MORROWDESK_SIGN_TIMESTAMP_URL:-}" ]]; then
    sign+=(-ts "${MORROWDESK_SIGN_TIMESTAMP_URL}")
  fi
  "${sign[@]}" -in "${program}" -out "${out}/${name}" >/dev/null
  echo "release: ${name} signed with ${MORROWDESK_SIGN_PKCS12}${MORROWDESK_SIGN_TIMESTAMP_URL:+, time stamp from ${MORROWDESK_SIGN_TIMESTAMP_URL}}"
else
  cp "${program}" "${out}/${name}"
  echo "release: ${name} is UNSIGNED (set MORROWDESK_SIGN_PKCS12 and MORROWDESK_SIGN_PASSWORD_FILE to sign it)"
fi
(cd "${out}" && sha256sum "${name}" >"${name}.sha256")
cp "${build}/program/THIRD_PARTY_NOTICES.txt" "${out}/"
python3 scripts/release/third_party.py sbom --with-page --program "${out}/${name}" --out "${out}/morrowdesk-installer.spdx.json"
if [[ -n "${download_url}" ]]; then
  python3 scripts/release/update_manifest.py --version "${version}" --url "${download_url}" --out "${out}/latest.json"
else
  echo "release: no --download-url given: no latest.json"
fi
echo "release: ${out}:"
(cd "${out}" && ls -l && cat "${name}.sha256")
