import http.client
import json
import time
import unittest

from helpers import SandboxTest, listening_addresses

TELEMETRY = "/api/v1/telemetry/install_event"


class HttpTest(SandboxTest):
    def tearDown(self):
        for key in ("head.root", "head.global", "mode.website", "mode.telemetry", "mode.mirror-a", "mode.manifest",
                    "manifest-mode"):
            self.sb.set(key, "ok")

    def post(self, path, obj, timeout=5):
        return self.sb.http("POST", path, json.dumps(obj).encode(), {"Content-Type": "application/json"}, timeout)

    def test_listens_on_its_loopback_host_port_80_only(self):
        with open(self.sb.dir + "/run/httpd.json") as f:
            httpd = json.load(f)
        self.assertEqual(listening_addresses([httpd["pid"]]), [(self.sb.host, 80)])
        self.assertTrue(self.sb.host.startswith("127."))

    def test_service_urls(self):
        env = self.sb.env
        for name in ("MORROWDESK_GLOBAL_PROBE_URL", "MORROWDESK_RAW_CONTENT_BASE", "MORROWDESK_CN_MIRROR_A",
                     "MORROWDESK_CN_MIRROR_B", "MORROWDESK_WEBSITE_BASE", "MORROWDESK_TELEMETRY_BASE"):
            with self.subTest(name):
                path = env[name][len(self.sb.base):]
                self.assertEqual(self.sb.http("HEAD", path)[0], 200)
                self.assertEqual(self.sb.http("GET", path)[0], 200)
        self.assertEqual(self.sb.http("GET", env["MORROWDESK_UPDATE_MANIFEST_URL"][len(self.sb.base):])[0], 200)

    def test_head_answer_per_service(self):
        self.sb.set("head.root", "405")
        self.sb.set("head.global", "404")
        self.assertEqual(self.sb.http("HEAD", "/")[0], 405)
        self.assertEqual(self.sb.http("GET", "/")[0], 200)
        self.assertEqual(self.sb.http("HEAD", "/global")[0], 404)
        self.assertEqual(self.sb.http("HEAD", "/raw")[0], 200)
        self.sb.set("head.root", "hang")
        t0 = time.monotonic()
        with self.assertRaises(OSError):
            self.sb.http("HEAD", "/", timeout=0.5)
        self.assertLess(time.monotonic() - t0, 3)
        self.assertEqual(self.sb.http("GET", "/")[0], 200)

    def test_manifest_modes(self):
        path = "/morrowdesk-installer/latest.json"
        self.sb.set("manifest-version", "v0.4.1")
        status, _, body = self.sb.http("GET", path)
        doc = json.loads(body)
        self.assertEqual((status, doc["version"]), (200, "v0.4.1"))
        self.assertIsInstance(doc["platforms"]["windows-x86_64"], str)
        self.sb.set("manifest-download-url", "http://127.0.0.1/x.exe")
        self.assertEqual(json.loads(self.sb.http("GET", "/latest.json")[2])["platforms"]["windows-x86_64"],
                         "http://127.0.0.1/x.exe")
        self.sb.set("manifest-huge-bytes", "2000000")
        table = [
            ("wrong-type", lambda s, d: s == 200 and json.loads(d)["version"] == 312),
            ("missing-version", lambda s, d: s == 200 and "version" not in json.loads(d)),
            ("no-platform", lambda s, d: "windows-x86_64" not in json.loads(d)["platforms"]),
            ("platform-object", lambda s, d: json.loads(d)["platforms"]["windows-x86_64"] == {
                "url": "http://127.0.0.1/x.exe"}),
            ("huge", lambda s, d: s == 200 and len(d) > 2000000 and json.loads(d)["version"] == "v0.4.1"),
            ("html", lambda s, d: s == 404 and d.startswith(b"<!doctype html>")),
            ("not-json", lambda s, d: s == 200 and not d.startswith(b"{")),
            ("500", lambda s, d: s == 500),
        ]
        for mode, ok in table:
            with self.subTest(mode):
                self.sb.set("manifest-mode", mode)
                status, _, body = self.sb.http("GET", path)
                self.assertTrue(ok(status, body), (status, body[:200]))
        self.sb.set("manifest-mode", "hang")
        with self.assertRaises(OSError):
            self.sb.http("GET", path, timeout=0.5)

    def test_telemetry_is_recorded(self):
        event = {"device_id": "inst-0123456789abcdef", "event_type": "app_launched", "os": "windows",
                 "os_version": "", "note": "中文 ' \""}
        for service in ("/website", "/telemetry"):
            with self.subTest(service):
                status, _, body = self.post(service + TELEMETRY, event)
                self.assertEqual(status, 200)
                rec = self.sb.log("http")[-1]
                self.assertEqual((rec["method"], rec["path"], rec["service"], rec["answer"]),
                                 ("POST", service + TELEMETRY, service[1:], 200))
                self.assertEqual(rec["body"], event)
                self.assertEqual(rec["headers"]["content-type"], "application/json")

    def test_per_service_modes(self):
        self.sb.set("mode.website", "404")
        self.sb.set("mode.telemetry", "503")
        self.assertEqual(self.post("/website" + TELEMETRY, {})[0], 404)
        self.assertEqual(self.post("/telemetry" + TELEMETRY, {})[0], 503)
        self.assertEqual(self.post(TELEMETRY, {})[0], 200)
        self.sb.set("mode.website", "201")
        self.assertEqual(self.post("/website" + TELEMETRY, {})[0], 201)
        self.assertEqual([r["answer"] for r in self.sb.log("http")[-4:]], [404, 503, 200, 201])

    def test_hang_close_and_redirect_loop(self):
        self.sb.set("mode.telemetry", "hang")
        t0 = time.monotonic()
        with self.assertRaises(OSError):
            self.post("/telemetry" + TELEMETRY, {"a": 1}, timeout=0.5)
        self.assertLess(time.monotonic() - t0, 3)
        self.assertEqual(self.sb.log("http")[-1]["answer"], "hang")
        self.assertEqual(self.sb.log("http")[-1]["body"], {"a": 1})

        self.sb.set("mode.telemetry", "close")
        with self.assertRaises(http.client.RemoteDisconnected):
            self.post("/telemetry" + TELEMETRY, {})

        self.sb.set("mode.telemetry", "redirect-loop")
        status, headers, _ = self.post("/telemetry" + TELEMETRY, {})
        self.assertEqual(status, 307)
        loc = headers["Location"]
        self.assertTrue(loc.startswith(self.sb.base + "/telemetry" + TELEMETRY + "?redirect=1"), loc)
        status, headers, _ = self.post(loc[len(self.sb.base):], {})
        self.assertIn("redirect=2", headers["Location"])
        self.assertEqual(self.sb.http("GET", "/telemetry/")[0], 302)

    def test_telemetry_endpoint_methods_and_unknown_paths(self):
        self.assertEqual(self.sb.http("GET", "/website" + TELEMETRY)[0], 405)
        self.assertEqual(self.sb.http("GET", "/no/such/path")[0], 404)
        self.assertEqual(self.sb.http("GET", "/install/unknown/install.ps1")[0], 404)
        self.assertEqual(self.sb.http("GET", "/website/docs/faq-windows-installation")[0], 200)

    def test_uninstall_script_under_every_script_base(self):
        for prefix in ("", "/raw", "/mirror-a", "/mirror-b"):
            with self.subTest(prefix=prefix):
                status, _, body = self.sb.http("GET", prefix + "/kestro-ai/morrowdesk/main/scripts/uninstall.sh")
                self.assertEqual(status, 200)
                self.assertTrue(body.startswith(b"#!/bin/bash"))
                self.assertEqual(self.sb.log("http")[-1]["service"], prefix[1:] or "root")
        self.sb.set("mode.mirror-a", "close")
        with self.assertRaises(OSError):
            self.sb.http("HEAD", "/mirror-a")

    def test_large_request_body_with_expect_continue(self):
        body = json.dumps({"log_content": "x" * 3_000_000}).encode()
        conn = http.client.HTTPConnection(self.sb.host, 80, timeout=10)
        try:
            conn.putrequest("POST", "/telemetry" + TELEMETRY)
            conn.putheader("Content-Type", "application/json")
            conn.putheader("Content-Length", str(len(body)))
            conn.putheader("Expect", "100-continue")
            conn.endheaders()
            conn.sock.settimeout(5)
            interim = conn.sock.recv(100)
            self.assertTrue(interim.startswith(b"HTTP/1.1 100"), interim)
            conn.send(body)
            resp = conn.getresponse()
            self.assertEqual(resp.status, 200)
        finally:
            conn.close()
        self.assertEqual(len(self.sb.log("http")[-1]["body"]["log_content"]), 3_000_000)


if __name__ == "__main__":
    unittest.main()
