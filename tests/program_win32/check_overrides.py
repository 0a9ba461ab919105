#!/usr/bin/env python3
"""The program as users download it reads none of the variables that point a test build
elsewhere: an unelevated process can set them for the user, and the elevated program must not
download and run a script from an address they chose.

    check_overrides.py RELEASE_PROGRAM TEST_PROGRAM

Each variable's name is looked for in both files, as UTF-8 and as UTF-16 text: a name the
program never holds is a name it cannot read. The test build must hold every one (otherwise
the table is out of date and this check would prove nothing).
"""
import sys

VARIABLES = [
    "MORROWDESK_GLOBAL_PROBE_URL",     # the reachability probe
    "MORROWDESK_RAW_CONTENT_BASE",     # where install and uninstall scripts come from
    "MORROWDESK_CN_MIRROR_A",          # the mirrors
    "MORROWDESK_CN_MIRROR_B",
    "MORROWDESK_UPDATE_MANIFEST_URL",  # the update manifest
    "MORROWDESK_WEBSITE_BASE",         # the website (help, support)
    "MORROWDESK_TELEMETRY_BASE",       # telemetry
    "MORROWDESK_WEB_INSPECTOR",        # the page's developer tools
]


def holds(data, name):
    return name.encode("utf-8") in data or name.encode("utf-16-le") in data


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        release = f.read()
    with open(sys.argv[2], "rb") as f:
        test = f.read()
    failures = 0
    for name in VARIABLES:
        in_release, in_test = holds(release, name), holds(test, name)
        ok = in_test and not in_release
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}: release build {'reads' if in_release else 'ignores'} it, "
              f"test build {'reads' if in_test else 'does not read'} it")
    if failures:
        print(f"{failures} of {len(VARIABLES)} variables wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
