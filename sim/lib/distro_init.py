"""First process of a simulated WSL distribution.

Started by `simctl up` as
    unshare --mount --pid --fork --mount-proc --propagation private python3 distro_init.py DIR
so it runs as PID 1 of a fresh PID namespace with a private mount namespace.
It lays the sandbox over the shared file system, announces readiness and then
reaps orphans until it is killed. When it dies the kernel kills every process
of the namespace, which is how `simctl down` ends the whole "distro" at once.

Mounts, in this order (later sources are taken through /srv so that they stay
reachable even when DIR itself lies under /root or /tmp):
    DIR                        -> /srv            (sandbox control files: settings, logs)
    DIR/distro/usr-local-bin   -> /usr/local/bin  (wslpath)
    DIR/distro/root            -> /root
    DIR/distro/tmp             -> /tmp
"""

import json
import os
import signal
import subprocess
import sys


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: distro_init.py DIR\n")
        return 2
    d = os.path.abspath(sys.argv[1])
    if os.getpid() != 1:
        sys.stderr.write("distro_init: must run as PID 1 of a new PID namespace\n")
        return 2
    mounts = [
        (d, "/srv"),
        ("/srv/distro/usr-local-bin", "/usr/local/bin"),
        ("/srv/distro/root", "/root"),
        ("/srv/distro/tmp", "/tmp"),
    ]
    for src, dst in mounts:
        r = subprocess.run(["mount", "--bind", src, dst])
        if r.returncode != 0:
            sys.stderr.write("distro_init: cannot bind %s over %s\n" % (src, dst))
            return 1
    os.chdir("/root")

    # Handlers make sure the kernel does not drop these signals for a namespace
    # init; they are then taken synchronously with sigwait.
    for s in (signal.SIGCHLD, signal.SIGTERM, signal.SIGINT):
        signal.signal(s, lambda *_: None)
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD, signal.SIGTERM, signal.SIGINT})
    tmp = "/srv/run/.distro.ready.tmp"
    with open(tmp, "w") as f:
        json.dump({"ready": True}, f)
    os.replace(tmp, "/srv/run/distro.ready")

    while True:
        sig = signal.sigwait({signal.SIGCHLD, signal.SIGTERM, signal.SIGINT})
        if sig != signal.SIGCHLD:
            return 0
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                break


if __name__ == "__main__":
    sys.exit(main())
