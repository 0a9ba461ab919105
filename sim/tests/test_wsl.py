import os

from helpers import SandboxTest


class WslTest(SandboxTest):
    def test_refuses_other_distribution_user_and_shape(self):
        table = [
            (["-d", "Debian", "-u", "root", "--", "true"], "distribution"),
            (["-d", "ubuntu", "-u", "root", "--", "true"], "distribution"),
            (["-d", "Ubuntu", "-u", "alice", "--", "true"], "User"),
            (["-d", "Ubuntu", "-u", "Root", "--", "true"], "User"),
            (["-d", "Ubuntu", "--", "true"], "Invalid"),
            (["-u", "root", "-d", "Ubuntu", "--", "true"], "Invalid"),
            (["-d", "Ubuntu", "-u", "root", "true"], "Invalid"),
            (["-d", "Ubuntu", "-u", "root", "--"], "no command"),
            (["--exec", "true"], "Invalid"),
            ([], "Invalid"),
        ]
        for args, word in table:
            with self.subTest(args=args):
                r = self.sb.run(["wsl"] + args)
                self.assertEqual(r.returncode, 255)
                self.assertIn(word, r.stdout.decode())

    def test_refused_command_does_not_run(self):
        marker = "/tmp/refused-marker"
        self.sb.run(["wsl", "-d", "Debian", "-u", "root", "--", "touch", marker])
        self.assertFalse(os.path.exists(os.path.join(self.sb.dir, "distro", "tmp", "refused-marker")))
        self.assertEqual(self.sb.wsl("test", "-e", marker).returncode, 1)

    def test_clean_login_environment_without_caller_variables(self):
        env = dict(self.sb.env, MD_CALLER_SECRET="leak")
        r = self.sb.run(["wsl", "-d", "Ubuntu", "-u", "root", "--", "env"], env=env)
        self.assertEqual(r.returncode, 0)
        inside = dict(line.split("=", 1) for line in r.stdout.decode().splitlines())
        self.assertEqual(inside["HOME"], "/root")
        self.assertEqual(inside["USER"], "root")
        self.assertNotIn("MD_CALLER_SECRET", inside)
        self.assertNotIn("MORROWDESK_SIM_DIR", inside)
        self.assertNotIn(self.sb.dir, inside["PATH"])
        self.assertEqual(self.sb.wsl("pwd").stdout, b"/root\n")

    def test_tmp_and_root_are_the_sandboxes(self):
        with open(os.path.join(self.sb.dir, "distro", "tmp", "seen-inside"), "w") as f:
            f.write("x")
        self.assertEqual(self.sb.wsl("cat", "/tmp/seen-inside").stdout, b"x")
        r = self.sb.wsl("bash", "-c", "echo hi > ~/from-inside && ls -A /tmp")
        self.assertEqual(r.stdout.decode().split(), ["seen-inside"])
        with open(os.path.join(self.sb.dir, "distro", "root", "from-inside")) as f:
            self.assertEqual(f.read(), "hi\n")

    def test_streams_and_exit_codes_pass_through(self):
        for code in (0, 1, 2, 3, 42, 255):
            with self.subTest(code=code):
                r = self.sb.wsl("bash", "-c", "cat; echo err >&2; exit %d" % code, input=b"from stdin\n")
                self.assertEqual(r.returncode, code)
                self.assertEqual(r.stdout, b"from stdin\n")
                self.assertEqual(r.stderr, b"err\n")

    def test_command_killed_by_signal_gives_128_plus_signal(self):
        r = self.sb.wsl("bash", "-c", "kill -TERM $$")
        self.assertEqual(r.returncode, 128 + 15)

    def test_arguments_are_not_reinterpreted(self):
        arg = "a b'c\"$(echo no)`id`;\\"
        r = self.sb.wsl("printf", "%s", arg)
        self.assertEqual(r.stdout.decode(), arg)

    def test_processes_inside_see_only_the_sandbox(self):
        r = self.sb.wsl("ps", "-e", "-o", "pid=,args=")
        lines = r.stdout.decode().splitlines()
        self.assertTrue(lines[0].split()[0] == "1" and "distro_init" in lines[0], lines)
        self.assertLessEqual(len(lines), 4, lines)

    def test_wslpath(self):
        self.sb.wsl("bash", "-c", "mkdir -p /root/.kestro/logger && touch /root/.kestro/logger/kestro-1.log")
        table = [
            (["-w", "/root/.kestro/logger/kestro-1.log"],
             "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\kestro-1.log"),
            (["-w", "/mnt/c/Users"], None),
            (["-m", "/root/.kestro/logger/kestro-1.log"], "//wsl.localhost/Ubuntu/root/.kestro/logger/kestro-1.log"),
            (["-u", "C:\\Users\\me"], "/mnt/c/Users/me"),
        ]
        for args, want in table:
            with self.subTest(args=args):
                r = self.sb.wsl("wslpath", *args)
                if want is None:
                    self.assertEqual(r.returncode, 1)  # no such path inside the distro
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout.decode(), want + "\n")

    def test_distro_missing_setting(self):
        self.sb.set("distro-missing", "1")
        try:
            r = self.sb.wsl("true")
            self.assertEqual(r.returncode, 255)
            self.assertIn("no distribution", r.stdout.decode())
        finally:
            self.sb.set("distro-missing", "0")
        self.assertEqual(self.sb.wsl("true").returncode, 0)

    def test_every_call_is_logged(self):
        self.sb.wsl("echo", "logged-call")
        recs = [r for r in self.sb.log("wsl") if r.get("argv", [])[-1:] == ["logged-call"]]
        self.assertEqual(recs[-1]["event"], "start")
        pid = recs[-1]["pid"]
        ends = [r for r in self.sb.log("wsl") if r.get("event") == "end" and r["pid"] == pid]
        self.assertEqual(ends[-1]["exit"], 0)

    def test_records_whether_the_caller_asked_for_the_desktop_user(self):
        for mark, expected in (("1", True), (None, False), ("0", False)):
            with self.subTest(mark=mark):
                env = dict(self.sb.env)
                env.pop("MORROWDESK_AS_DESKTOP_USER", None)
                if mark is not None:
                    env["MORROWDESK_AS_DESKTOP_USER"] = mark
                r = self.sb.run(["wsl", "-d", "Ubuntu", "-u", "root", "--", "env"], env=env)
                self.assertEqual(r.returncode, 0)
                # The mark stays outside: the distribution's login environment is a clean one.
                self.assertNotIn(b"MORROWDESK_AS_DESKTOP_USER", r.stdout)
                starts = [rec for rec in self.sb.log("wsl") if rec.get("event") == "start"]
                self.assertIs(starts[-1]["as_desktop_user"], expected)
                self.assertEqual(starts[-1]["caller"], "program")


if __name__ == "__main__":
    import unittest
    unittest.main()
