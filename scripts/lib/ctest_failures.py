#!/usr/bin/env python3
"""Prints again the output of the tests that failed in ctest's last run in BUILD_DIR:

    ctest_failures.py BUILD_DIR [LINES]
    ctest_failures.py --names BUILD_DIR     only their names, on one line

ctest shows a failed test's output when the test ends, which in a long run is far above the
summary at the end. This prints, for each failed test, the last LINES lines (default 80) of its
output and how it ended, so that the end of the log says what failed and why."""
import os
import re
import sys


def failed_names(folder):
    path = os.path.join(folder, "Testing", "Temporary", "LastTestsFailed.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n").split(":", 1)[1] for line in f if ":" in line]
    except FileNotFoundError:
        return []


def outputs(folder):
    """The output and the closing status line of every test in LastTest.log, by name."""
    path = os.path.join(folder, "Testing", "Temporary", "LastTest.log")
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = {}
    block = re.compile(r'^\d+/\d+ Test: (?P<name>.*?)\n.*?^Output:\n-+\n(?P<output>.*?)^<end of output>\n'
                       r'(?P<time>Test time = .*?)\n-+\n(?P<status>.*?)\n', re.S | re.M)
    for match in block.finditer(text):
        found[match.group("name")] = (match.group("output"), match.group("time").strip(), match.group("status"))
    return found


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--names":
        print(" ".join(failed_names(sys.argv[2])))
        return
    if len(sys.argv) not in (2, 3) or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    folder = sys.argv[1]
    keep = int(sys.argv[2]) if len(sys.argv) == 3 else 80
    names = failed_names(folder)
    if not names:
        print(f"ctest_failures: no failed test recorded in {folder}")
        return
    logged = outputs(folder)
    for name in names:
        print(f"\n==== failed: {name}")
        if name not in logged:
            print("(no output recorded: the test did not start, or ctest stopped before it ended)")
            continue
        output, took, status = logged[name]
        lines = output.splitlines()
        if len(lines) > keep:
            print(f"[... {len(lines) - keep} earlier lines of output]")
        print("\n".join(lines[-keep:]))
        print(f"---- {status} ({took})")


if __name__ == "__main__":
    main()
