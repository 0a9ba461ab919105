#!/usr/bin/env bash
# The release as scripts/release.sh makes it, checked end to end (the test command's release
# stage runs this after the release preset is built):
#   - signed with a throwaway self-signed code-signing certificate, the signature verifies
#     (osslsigncode), covers the file as published and names the certificate's subject;
#   - the SHA-256 file matches the program, the SBOM names the program's hash and every
#     component of the notices;
#   - the update manifest reads back through the program's own parser (read_update_manifest
#     of the Linux build given as the first argument);
#   - a second build folder makes the same program (scripts/release/check_reproducible.sh).
#
#   check_release.sh READ_UPDATE_MANIFEST
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
reader="$1"
cd "${root}"
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
subject="/CN=Morrowdesk throwaway test signer/O=Morrowdesk tests"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "${subject}" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "${work}/key.pem" -out "${work}/cert.pem" 2>/dev/null
head -c 24 /dev/urandom | base64 >"${work}/password"
openssl pkcs12 -export -inkey "${work}/key.pem" -in "${work}/cert.pem" -out "${work}/signer.p12" \
  -passout "file:${work}/password"

dist=build/release/dist
url="https://downloads.morrowdesk.invalid/morrowdesk-installer/release/morrowdesk-installer.exe"
MORROWDESK_SIGN_PKCS12="${work}/signer.p12" MORROWDESK_SIGN_PASSWORD_FILE="${work}/password" \
  bash scripts/release.sh --download-url "${url}" --out "${dist}"
program="${dist}/morrowdesk-installer.exe"

fail() {
  echo "check_release: $*" >&2
  exit 1
}

# The signature: valid against the throwaway certificate, over the file as it is.
verify="$(osslsigncode verify -in "${program}" -CAfile "${work}/cert.pem" 2>&1)" \
  || fail "osslsigncode verify failed: ${verify}"
grep -q "Signature verification: ok" <<<"${verify}" || fail "the signature does not verify: ${verify}"
# osslsigncode writes the subject as /CN=…/O=… or CN=…, O=…, by version.
grep -q "Subject:.*CN *= *Morrowdesk throwaway test signer" <<<"${verify}" \
  || fail "the signature does not name ${subject}: ${verify}"
current="$(sed -n 's/^Current message digest *: *//p' <<<"${verify}" | head -n 1)"
calculated="$(sed -n 's/^Calculated message digest *: *//p' <<<"${verify}" | head -n 1)"
[[ -n "${current}" && "${current}" == "${calculated}" ]] \
  || fail "the signed digest ${current:-none} is not the file's ${calculated:-none}"
# A changed byte in the signed part of the file breaks the signature.
cp "${program}" "${work}/changed.exe"
printf 'X' | dd of="${work}/changed.exe" bs=1 seek=1024 conv=notrunc status=none
if osslsigncode verify -in "${work}/changed.exe" -CAfile "${work}/cert.pem" >/dev/null 2>&1; then
  fail "a changed program still verifies"
fi
# Without its signature the published file is the program the build made.
osslsigncode remove-signature -in "${program}" -out "${work}/unsigned.exe" >/dev/null
cmp -s "${work}/unsigned.exe" build/release/program/morrowdesk-installer.exe \
  || fail "without its signature, the published program is not the one built"
echo "check_release: signature verifies, names ${subject}, digest ${current}"

# The hash file and the SBOM.
(cd "${dist}" && sha256sum --check --quiet morrowdesk-installer.exe.sha256) || fail "the SHA-256 file does not match"
python3 - "${dist}" <<'EOF'
import hashlib, json, pathlib, re, sys

dist = pathlib.Path(sys.argv[1])
sbom = json.loads((dist / "morrowdesk-installer.spdx.json").read_text(encoding="utf-8"))
notices = (dist / "THIRD_PARTY_NOTICES.txt").read_text(encoding="utf-8")
listed = re.findall(r"^  [0-9]+\. (.+) (\S+) \((.+)\)$", notices, re.MULTILINE)
program = next(p for p in sbom["packages"] if p["SPDXID"] == "SPDXRef-Package-morrowdesk-installer")
digest = hashlib.sha256((dist / "morrowdesk-installer.exe").read_bytes()).hexdigest()
problems = []
if sbom["spdxVersion"] != "SPDX-2.3" or sbom["SPDXID"] != "SPDXRef-DOCUMENT":
    problems.append("not an SPDX 2.3 document")
if program["checksums"] != [{"algorithm": "SHA256", "checksumValue": digest}]:
    problems.append("the SBOM's program hash is not the published file's")
components = {(p["name"], p["versionInfo"], p["licenseDeclared"]) for p in sbom["packages"] if p is not program}
if not listed or components != set(listed):
    problems.append(f"the SBOM's components {sorted(components)} are not the notices' {sorted(listed)}")
contained = {r["relatedSpdxElement"] for r in sbom["relationships"] if r["relationshipType"] == "CONTAINS"}
if contained != {p["SPDXID"] for p in sbom["packages"] if p is not program}:
    problems.append("the program does not contain every component")
if problems:
    sys.exit("check_release: " + "; ".join(problems))
print(f"check_release: SBOM and notices name the same {len(listed)} components")
EOF

version="$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
python3 tests/release/update_manifest_test.py "${reader}" "${dist}/latest.json" "${version}" "${url}"

bash scripts/release/check_reproducible.sh build/release build/release-again
