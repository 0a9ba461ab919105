"""Stand-in for explorer.exe and shutdown.exe: records the argument vector and succeeds.

Usage (through the wrappers in DIR/bin): recorder.py NAME ARGS...
Appends {"time": ..., "argv": [ARGS...], "as_desktop_user": BOOL} to DIR/log/NAME.jsonl,
the last saying whether the program marked the start as one as the desktop's user.
"""

import os
import sys

import simlib


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("explorer", "shutdown"):
        sys.stderr.write("usage: recorder.py explorer|shutdown ARGS...\n")
        return 2
    try:
        d = simlib.sim_dir_from_env()
    except simlib.SimError as e:
        sys.stderr.write("%s: %s\n" % (sys.argv[1], e))
        return 1
    simlib.append_jsonl(os.path.join(simlib.paths(d)["log"], sys.argv[1] + ".jsonl"),
                        {"time": simlib.now(), "argv": sys.argv[2:],
                         "as_desktop_user": os.environ.get("MORROWDESK_AS_DESKTOP_USER") == "1"})
    return 0


if __name__ == "__main__":
    sys.exit(main())
