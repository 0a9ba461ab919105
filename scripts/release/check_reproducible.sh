#!/usr/bin/env bash
# Checks that the release build makes the same program wherever it is built, cheaply: a second
# build folder at another path compiles the program's own sources, its resources, the notices
# and the embedded page again, takes every other library from the first folder, links, and
# must give a program byte for byte the same as the first folder's. A build path or a link
# time in the file shows up as a difference.
#
#   check_reproducible.sh FIRST_BUILD_DIR SECOND_BUILD_DIR
#
# SOURCE_DATE_EPOCH must be the one the first build had (scripts/release.sh exports it).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
first="$(cd "$1" && pwd)"
again="$2"
name=program/morrowdesk-installer.exe
cd "${root}"

rm -rf "${again}"
cmake --preset release -B "${again}" >/dev/null
again="$(cd "${again}" && pwd)"

# Built again: the libraries of program/ and the page's files.
rebuilt=(program/libmorrowdesk_program_common.a program/libmorrowdesk_program_win32_rules.a
  program/libmorrowdesk_program_notices.a shell/page/libmorrowdesk_page_assets.a)
objects="$(ninja -C "${again}" -t targets all \
  | sed -n 's#^\(program/CMakeFiles/morrowdesk-installer\.dir/[^:]*\.\(obj\|res\)\): .*#\1#p')"
# shellcheck disable=SC2086  # one object path a word
ninja -C "${again}" "${rebuilt[@]}" ${objects} >/dev/null
# Taken from the first: every other library the program links.
while read -r library; do
  relative="${library#"${first}/"}"
  if [[ " ${rebuilt[*]} " != *" ${relative} "* ]]; then
    mkdir -p "$(dirname "${again}/${relative}")"
    cp "${library}" "${again}/${relative}"
  fi
done < <(find "${first}" -name '*.a' -not -path '*/wineprefix/*')
link="$(ninja -C "${again}" -t commands "${name}" | tail -n 1)"
(cd "${again}" && bash -c "${link}")

first_hash="$(sha256sum "${first}/${name}" | cut -d' ' -f1)"
again_hash="$(sha256sum "${again}/${name}" | cut -d' ' -f1)"
echo "reproducible: ${first}/${name}: ${first_hash}"
echo "reproducible: ${again}/${name}: ${again_hash}"
if [[ "${first_hash}" != "${again_hash}" ]]; then
  echo "reproducible: the two programs differ in $(cmp -l "${first}/${name}" "${again}/${name}" | wc -l) bytes" >&2
  exit 1
fi
