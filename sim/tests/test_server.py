import os
import socket
import time
import unittest

from helpers import STOP_AS_SHIPPED, STOP_MENDED, Sandbox, SandboxTest, listening_addresses, pid_alive, wait_until


def connect(port):
    with socket.create_connection(("127.0.0.1", port), timeout=0.5):
        return True


class ServerTest(SandboxTest):
    UP_ARGS = ("--installed",)

    def tearDown(self):
        self.sb.kill_inside()
        wait_until(lambda: not self.sb.ps()["server"] and not self.sb.ps()["companion"], 10, "servers gone")
        self.sb.wsl("bash", "-c", "rm -f /tmp/kestro-master-*.pid")
        self.sb.set("server-mode", "normal")

    def start(self):
        launcher = self.sb.launch_server()
        name = wait_until(self.sb.pid_file, 15, "the pid file")
        self.assertRegex(name, r"^kestro-master-[0-9]+\.pid$")
        return launcher, int(name[len("kestro-master-"):-4])

    def test_start_pid_file_connect_and_stop(self):
        launcher, port = self.start()
        self.assertTrue(connect(port))
        ps = self.sb.ps()
        self.assertEqual(len(ps["server"]), 1)
        self.assertEqual(len(ps["companion"]), 1)
        with open(os.path.join(self.sb.dir, "distro", "tmp", "kestro-master-%d.pid" % port)) as f:
            inside_pid = int(f.read())
        server = [p for p in ps["processes"] if p["pid"] == ps["server"][0]][0]
        self.assertEqual(server["inside_pid"], inside_pid)
        # the server listens on loopback only
        addrs = listening_addresses(ps["server"] + ps["companion"])
        self.assertEqual(addrs, [("127.0.0.1", port)])

        r = self.sb.wsl("bash", "-c", STOP_MENDED)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(launcher.wait(timeout=10), 128 + 15)
        wait_until(lambda: not self.sb.ps()["companion"], 10, "the companion to end")
        self.assertEqual(self.sb.pid_file(), "")
        with self.assertRaises(OSError):
            connect(port)

    def test_stop_command_as_shipped_kills_its_own_shell(self):
        # pkill -f also matches the bash -c that runs it, whose command line holds
        # both patterns: the shell dies by the first pkill and the second never runs.
        launcher, port = self.start()
        companion = self.sb.ps()["companion"]
        r = self.sb.wsl("bash", "-c", STOP_AS_SHIPPED)
        self.assertEqual(r.returncode, 128 + 15)
        self.assertEqual(launcher.wait(timeout=10), 128 + 15)
        self.assertEqual(self.sb.ps()["companion"], companion, "the companion should have survived")
        self.assertTrue(pid_alive(companion[0]))

    def test_logs(self):
        self.start()
        r = self.sb.wsl("bash", "-c", "ls -1t /root/.kestro/logger/kestro-*.log 2>/dev/null | head -1")
        path = r.stdout.decode().strip()
        self.assertRegex(path, r"^/root/\.kestro/logger/kestro-.+\.log$")
        text = self.sb.wsl("cat", path).stdout.decode()
        self.assertIn("listening on http://127.0.0.1:", text)
        self.assertIn("launched by installer", text)
        w = self.sb.wsl("wslpath", "-w", path).stdout.decode().strip()
        self.assertEqual(w, "\\\\wsl.localhost\\Ubuntu" + path.replace("/", "\\"))

    def test_second_launch_starts_a_second_server(self):
        self.start()
        self.sb.launch_server()
        wait_until(lambda: len(self.sb.ps()["pid_files"]) == 2, 15, "a second pid file")

    def test_exit_mode(self):
        self.sb.set("server-mode", "exit:7")
        launcher = self.sb.launch_server()
        self.assertEqual(launcher.wait(timeout=15), 7)
        self.assertEqual(self.sb.ps()["pid_files"], [])

    def test_never_listen_mode(self):
        self.sb.set("server-mode", "never-listen")
        launcher = self.sb.launch_server()
        wait_until(lambda: self.sb.wsl("bash", "-c", "grep -l 'without listening' /root/.kestro/logger/*.log")
                   .returncode == 0, 15, "the never-listen log line")
        self.assertIsNone(launcher.poll())
        self.assertEqual(self.sb.ps()["pid_files"], [])
        self.assertEqual(len(self.sb.ps()["server"]), 1)

    def test_slow_mode(self):
        self.sb.set("server-mode", "slow:1.5")
        t0 = time.monotonic()
        self.start()
        self.assertGreaterEqual(time.monotonic() - t0, 1.5)

    def test_ignore_term_mode(self):
        self.sb.set("server-mode", "ignore-term")
        launcher, port = self.start()
        self.sb.wsl("bash", "-c", STOP_MENDED)
        self.assertTrue(connect(port))
        self.assertIsNone(launcher.poll())
        self.assertEqual(len(self.sb.ps()["server"]), 1)
        self.assertEqual(len(self.sb.ps()["companion"]), 1)
        self.assertEqual(self.sb.pid_file(), "kestro-master-%d.pid" % port)

    def test_mode_control_normal_dies_on_term(self):
        # the control case of test_ignore_term_mode: same steps, normal mode
        launcher, port = self.start()
        self.sb.wsl("bash", "-c", STOP_MENDED)
        self.assertEqual(launcher.wait(timeout=10), 128 + 15)


class IsolationTest(unittest.TestCase):
    def test_two_sandboxes_do_not_see_each_other(self):
        a = Sandbox("--installed")
        try:
            b = Sandbox("--installed")
            try:
                self.assertNotEqual(a.host, b.host)
                a.launch_server()
                port = int(wait_until(a.pid_file, 15, "a's pid file")[len("kestro-master-"):-4])
                self.assertEqual(b.pid_file(), "")
                r = b.wsl("bash", "-c", "pkill -f 'morrowdesk [s]erver'")
                self.assertEqual(r.returncode, 1, "b's pkill found a process")
                self.assertTrue(connect(port))
                self.assertEqual(len(a.ps()["server"]), 1)
                self.assertEqual(b.ps()["server"], [])
                b.wsl("touch", "/tmp/only-in-b", "/root/only-in-b")
                self.assertEqual(a.wsl("ls", "/tmp/only-in-b", "/root/only-in-b").returncode, 2)
                self.assertEqual((a.http("GET", "/")[0], b.http("GET", "/")[0]), (200, 200))
            finally:
                self.assertEqual(b.down().returncode, 0)
            self.assertTrue(connect(port), "b's down ended a's server")
        finally:
            self.assertEqual(a.down().returncode, 0)


if __name__ == "__main__":
    unittest.main()
