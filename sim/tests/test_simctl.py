import json
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from helpers import (
    INSTALL_ARGV,
    SIMCTL,
    Sandbox,
    SandboxTest,
    install_text,
    pid_alive,
    require_pwsh,
    simctl,
    wait_until,
)

ENV_KEYS = {
    "PATH", "MORROWDESK_REGISTRY_DIR", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "APPDATA",
    "HOME", "MORROWDESK_GLOBAL_PROBE_URL", "MORROWDESK_RAW_CONTENT_BASE", "MORROWDESK_CN_MIRROR_A",
    "MORROWDESK_CN_MIRROR_B", "MORROWDESK_UPDATE_MANIFEST_URL", "MORROWDESK_WEBSITE_BASE",
    "MORROWDESK_TELEMETRY_BASE", "MORROWDESK_SIM_DIR",
}
UNINSTALL = "printf '%s\\n' '{answer}' | bash <(curl -fsSL '{url}')"


class UpOutputTest(SandboxTest):
    def test_output_shape(self):
        info = self.sb.info
        self.assertEqual(set(info), {"host", "dir", "env", "pwsh"})
        self.assertEqual(info["dir"], self.sb.dir)
        # The powershell stand-in hands commands to the pwsh named here, whatever the caller's PATH.
        if info["pwsh"] is not None:
            self.assertTrue(os.access(info["pwsh"], os.X_OK), info["pwsh"])
            with open(os.path.join(self.sb.dir, "bin", "powershell")) as f:
                self.assertIn("MORROWDESK_PWSH=" + info["pwsh"], f.read())
        self.assertEqual(set(info["env"]), ENV_KEYS)
        env = info["env"]
        self.assertTrue(env["PATH"].startswith(os.path.join(self.sb.dir, "bin") + ":"))
        rest = env["PATH"].split(":")[1:]
        for entry in os.environ["PATH"].split(":"):
            if entry and not os.path.exists(os.path.join(entry, "shutdown")):
                self.assertIn(entry, rest)
        for entry in rest:
            for tool in ("wsl", "powershell", "explorer", "shutdown"):
                self.assertFalse(os.path.exists(os.path.join(entry, tool)), (entry, tool))
        self.assertEqual(env["MORROWDESK_SIM_DIR"], self.sb.dir)
        for k, v in env.items():
            if k.endswith(("_URL", "_BASE", "_MIRROR_A", "_MIRROR_B")):
                self.assertTrue(v.startswith("http://%s/" % info["host"]), (k, v))
            elif k != "PATH":
                self.assertTrue(v.startswith(self.sb.dir), (k, v))
        for k in ("TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "APPDATA", "HOME"):
            self.assertTrue(os.path.isdir(env[k]), k)
        self.assertEqual(os.stat(env["XDG_RUNTIME_DIR"]).st_mode & 0o777, 0o700)

    def test_env_files(self):
        with open(os.path.join(self.sb.dir, "env.json")) as f:
            self.assertEqual(json.load(f), self.sb.env)
        r = subprocess.run(["bash", "-c", '. "$1" && python3 -c "import json,os; print(json.dumps(dict(os.environ)))"',
                            "-", os.path.join(self.sb.dir, "env.sh")], capture_output=True, text=True,
                           env={"PATH": "/usr/bin:/bin"})
        got = json.loads(r.stdout)
        for k, v in self.sb.env.items():
            if k != "PATH":
                self.assertEqual(got[k], v, k)

    def test_explorer_and_shutdown_record(self):
        table = [
            ("explorer", ["/select,\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\kestro-1.log"]),
            ("shutdown", ["/r", "/t", "0"]),
        ]
        for tool, args in table:
            with self.subTest(tool):
                r = self.sb.run([tool] + args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(self.sb.log(tool)[-1]["argv"], args)

    def test_missing_tools(self):
        for tool in ("explorer", "shutdown", "wsl", "powershell"):
            with self.subTest(tool):
                self.sb.set(tool + "-missing", "1")
                self.assertIsNone(shutil.which(tool, path=self.sb.env["PATH"]))
                self.sb.set(tool + "-missing", "0")
                self.assertEqual(shutil.which(tool, path=self.sb.env["PATH"]),
                                 os.path.join(self.sb.dir, "bin", tool))

    def test_set_and_get(self):
        self.sb.set("manifest-version", "9.9.9")
        self.assertEqual(simctl("get", "--dir", self.sb.dir, "manifest-version").stdout, "9.9.9\n")
        self.assertEqual(json.loads(simctl("get", "--dir", self.sb.dir).stdout)["manifest-version"], "9.9.9")
        self.assertEqual(simctl("get", "--dir", self.sb.dir, "mode.website").stdout, "ok\n")

    def test_bad_settings_are_refused(self):
        table = [
            ("no-such-key", "1"),
            ("server-mode", "sometimes"),
            ("server-mode", "slow:"),
            ("server-mode", "exit:x"),
            ("mode.website", "999"),
            ("mode.nowhere", "ok"),
            ("head.telemetry", "redirect-loop"),
            ("manifest-mode", "broken"),
            ("uninstall-outcome", "exit-300"),
            ("elevate-run", "yes"),
        ]
        for key, value in table:
            with self.subTest(key=key, value=value):
                r = simctl("set", "--dir", self.sb.dir, key, value, check=False)
                self.assertEqual(r.returncode, 2)
                self.assertIn("simctl:", r.stderr)
                self.assertEqual(r.stdout, "")

    def test_status(self):
        st = json.loads(simctl("status", "--dir", self.sb.dir).stdout)
        self.assertEqual((st["distro"], st["httpd"], st["host"]), (True, True, self.sb.host))


class UninstallTest(SandboxTest):
    UP_ARGS = ("--installed",)

    def run_uninstall(self, answer, prefix="/mirror-a"):
        url = self.sb.base + prefix + "/kestro-ai/morrowdesk/main/scripts/uninstall.sh"
        return self.sb.wsl("bash", "-c", UNINSTALL.format(answer=answer, url=url))

    def reinstall(self):
        r = self.sb.powershell_install(self.sb.install_url("success"))
        self.assertEqual(r.returncode, 0)

    def test_outcomes(self):
        table = [("success", 0, False), ("exit-2", 2, True), ("fail", 1, True), ("noisy", 0, False)]
        for outcome, code, still_installed in table:
            with self.subTest(outcome):
                self.reinstall()
                self.sb.set("uninstall-outcome", outcome)
                r = self.run_uninstall("n")
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(self.sb.installed(), still_installed)
                rec = self.sb.log("uninstall")[-1]
                self.assertEqual((rec["answer"], rec["outcome"]), ("n", outcome))
        self.sb.set("uninstall-outcome", "success")

    def test_answer_decides_about_data(self):
        for answer, kept in (("n", True), ("y", False)):
            with self.subTest(answer):
                self.reinstall()
                self.sb.wsl("bash", "-c", "mkdir -p ~/.kestro && echo k > ~/.kestro/config.json")
                self.assertEqual(self.run_uninstall(answer, "/raw").returncode, 0)
                self.assertEqual(self.sb.wsl("test", "-e", "/root/.kestro/config.json").returncode == 0, kept)
                self.assertEqual(self.sb.log("uninstall")[-1]["answer"], answer)
                self.assertEqual([r["service"] for r in self.sb.log("http") if r["path"].endswith("uninstall.sh")][-1],
                                 "raw")


def process_group(pgid):
    members = []
    for name in os.listdir("/proc"):
        try:
            if name.isdigit() and os.getpgid(int(name)) == pgid:
                members.append(int(name))
        except OSError:
            pass
    return members


class LifecycleTest(unittest.TestCase):
    def test_down_leaves_nothing_behind(self):
        require_pwsh()
        sb = Sandbox("--installed", "--server-mode", "ignore-term")
        try:
            sb.launch_server()
            wait_until(sb.pid_file, 15, "the pid file")
            slow = sb.popen(["powershell"] + INSTALL_ARGV + [install_text(sb.install_url("slow") + "?seconds=60")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.assertIn(b"Morrowdesk installer", slow.stdout.readline())
            slow.stdout.close()
            with open(os.path.join(sb.dir, "run", "holder.json")) as f:
                holder = json.load(f)
            with open(os.path.join(sb.dir, "run", "httpd.json")) as f:
                httpd = json.load(f)
            scripts = []
            for name in os.listdir(os.path.join(sb.dir, "run", "procs")):
                with open(os.path.join(sb.dir, "run", "procs", name)) as f:
                    scripts.append(json.load(f)["pid"])
            self.assertEqual(len(scripts), 1)
            # The install run's PowerShell runs in the stand-in's process group.
            group = [pid for pid in process_group(scripts[0]) if pid != scripts[0]]
            self.assertTrue(group, "no PowerShell beside the stand-in")
            inside = [p["pid"] for p in sb.ps()["processes"]]
            self.assertGreaterEqual(len(inside), 3)

            r = simctl("down", "--dir", sb.dir, check=False)
            self.assertEqual(r.returncode, 0, r.stderr)
            for pid in inside + scripts + group + [httpd["pid"], holder["unshare_pid"]]:
                self.assertFalse(pid_alive(pid), "process %d survived down" % pid)
            self.assertNotEqual(slow.wait(timeout=10), 0)
            for name in os.listdir("/proc"):
                if name.isdigit():
                    try:
                        self.assertNotEqual(os.readlink("/proc/%s/ns/pid" % name), holder["pidns"])
                    except OSError:
                        pass
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((sb.host, 80))  # port 80 of the host address is free again
            s.close()
            r = sb.run(["wsl", "-d", "Ubuntu", "-u", "root", "--", "true"])
            self.assertEqual(r.returncode, 255)
            # down again, and up again in the same directory
            self.assertEqual(simctl("down", "--dir", sb.dir, check=False).returncode, 0)
            again = json.loads(simctl("up", "--dir", sb.dir).stdout)
            self.assertEqual(again["dir"], sb.dir)
            self.assertEqual(sb.wsl("test", "-e", "/root/.local/bin/morrowdesk").returncode, 1, "old distro kept")
        finally:
            sb.down()

    def test_down_after_the_directory_was_removed(self):
        sb = Sandbox("--installed")
        try:
            sb.launch_server()
            wait_until(sb.pid_file, 15, "the pid file")
            with open(os.path.join(sb.dir, "run", "holder.json")) as f:
                holder = json.load(f)
            with open(os.path.join(sb.dir, "run", "httpd.json")) as f:
                httpd = json.load(f)
            inside = [p["pid"] for p in sb.ps()["processes"]]
            shutil.rmtree(sb.dir)
            self.assertEqual(simctl("down", "--dir", sb.dir, check=False).returncode, 0)
            for pid in inside + [httpd["pid"], holder["unshare_pid"]]:
                self.assertFalse(pid_alive(pid), "process %d survived down" % pid)
        finally:
            sb.down()

    def test_bad_input(self):
        tmp = tempfile.mkdtemp(prefix="mdsim-test-")
        try:
            busy = os.path.join(tmp, "busy")
            os.makedirs(busy)
            open(os.path.join(busy, "file"), "w").close()
            table = [
                (["up", "--dir", os.path.join(tmp, "a"), "--host", "10.1.2.3"], "loopback"),
                (["up", "--dir", os.path.join(tmp, "a"), "--host", "not-an-address"], "IPv4"),
                (["up", "--dir", os.path.join(tmp, "a"), "--server-mode", "fast"], "server mode"),
                (["up", "--dir", busy], "not empty"),
                (["down", "--dir", busy], "not a simulated environment"),
                (["set", "--dir", busy, "server-mode", "normal"], "not a simulated environment"),
                (["frobnicate"], "invalid choice"),
            ]
            for args, word in table:
                with self.subTest(args=args):
                    r = subprocess.run([SIMCTL] + args, capture_output=True, text=True)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(word, r.stderr)
                    self.assertEqual(r.stdout, "")
            self.assertFalse(os.path.exists(os.path.join(tmp, "a")))
            self.assertEqual(simctl("down", "--dir", os.path.join(tmp, "never-made")).returncode, 0)
        finally:
            shutil.rmtree(tmp)

    def test_explicit_host_in_use(self):
        a = Sandbox()
        try:
            tmp = tempfile.mkdtemp(prefix="mdsim-test-")
            try:
                r = simctl("up", "--dir", os.path.join(tmp, "b"), "--host", a.host, check=False)
                self.assertEqual(r.returncode, 1)
                self.assertIn("port 80", r.stderr)
                self.assertEqual(r.stdout, "")
            finally:
                shutil.rmtree(tmp)
            self.assertEqual(a.http("GET", "/")[0], 200)
        finally:
            a.down()

    def test_explicit_host(self):
        tmp = tempfile.mkdtemp(prefix="mdsim-test-")
        d = os.path.join(tmp, "sim")
        for _ in range(20):
            host = "127.%d.%d.%d" % tuple(os.urandom(3))
            if host.endswith(".0") or host.endswith(".255"):
                continue
            r = simctl("up", "--dir", d, "--host", host, check=False)
            if r.returncode == 0:
                break
        try:
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout)["host"], host)
        finally:
            simctl("down", "--dir", d, check=False)
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()
