"""Local HTTP server of a simulated environment (loopback only).

Started by `simctl up` with an already bound and listening socket on HOST:80
(passed as --fd), so that nothing here ever binds an address itself.

Routing: the first path segment names the service (see simlib.SERVICES); anything
else belongs to the service "root". The update manifest has its own service
"manifest". Per service the settings mode.<service> and head.<service> change the
answers (see sim/README.md). Every request is recorded as one JSON line in
DIR/log/http.jsonl before it is answered.
"""

import argparse
import http.server
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import urllib.parse

import scripts
import simlib

STOP = threading.Event()


def route(path):
    """Returns (service, path inside the service)."""
    if path in (simlib.MANIFEST_PATH, "/latest.json"):
        return "manifest", path
    for name, prefix in simlib.SERVICES.items():
        if path == prefix or path.startswith(prefix + "/"):
            return name, path[len(prefix):] or "/"
    return "root", path


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MorrowdeskSim/1.0"

    def log_message(self, fmt, *args):
        pass

    # -- helpers
    def _body(self):
        te = self.headers.get("Transfer-Encoding", "").lower()
        if te == "chunked":
            data = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def _send(self, code, body=b"", ctype="text/plain; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def _record(self, service, body, answer):
        rec = {
            "time": simlib.now(),
            "method": self.command,
            "path": self.path,
            "service": service,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "answer": answer,
        }
        if body:
            try:
                rec["body"] = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                rec["body"] = None
                rec["body_text"] = body.decode("utf-8", "replace")
        else:
            rec["body"] = None
        simlib.append_jsonl(os.path.join(self.server.sim_paths["log"], "http.jsonl"), rec)

    # -- dispatch
    def do_GET(self):
        self._handle()

    def do_HEAD(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def do_DELETE(self):
        self._handle()

    def _handle(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        service, sub = route(url.path)
        body = self._body() if self.command in ("POST", "PUT") else b""
        settings = simlib.load_settings(self.server.sim_dir)

        mode = settings.get("mode." + service, "ok")
        if self.command == "HEAD" and settings.get("head." + service, "ok") != "ok":
            mode = settings["head." + service]
        if service == "manifest" and mode == "ok" and settings.get("manifest-mode") in ("500", "hang"):
            mode = settings["manifest-mode"]

        if mode == "hang":
            self._record(service, body, "hang")
            STOP.wait(3600)
            self.close_connection = True
            return
        if mode == "close":
            self._record(service, body, "close")
            self.close_connection = True
            return
        if mode == "redirect-loop":
            n = int(query.get("redirect", "0") or 0) + 1
            q = dict(query, redirect=str(n))
            loc = "http://%s%s?%s" % (self.server.sim_host, url.path, urllib.parse.urlencode(q))
            code = 307 if self.command == "POST" else 302
            self._record(service, body, code)
            self._send(code, "redirect %d\n" % n, headers=[("Location", loc)])
            return
        if mode != "ok":
            code = int(mode)
            self._record(service, body, code)
            self._send(code, "simulated status %d\n" % code)
            return

        code, payload, ctype, extra = self._content(service, sub, query, settings)
        self._record(service, body, code)
        self._send(code, payload, ctype, extra)

    def _content(self, service, sub, query, settings):
        text = "text/plain; charset=utf-8"
        if service == "manifest":
            return self._manifest(settings)
        if sub == simlib.TELEMETRY_PATH:
            if self.command == "POST":
                return 200, b'{"ok":true}', "application/json", ()
            return 405, "method not allowed\n", text, [("Allow", "POST")]
        if self.command not in ("GET", "HEAD"):
            return 405, "method not allowed\n", text, [("Allow", "GET, HEAD")]
        if sub == "/":
            return 200, "<!doctype html><title>Morrowdesk sim</title><p>%s\n" % service, "text/html; charset=utf-8", ()
        if sub == simlib.UNINSTALL_PATH and service in ("root", "raw", "mirror-a", "mirror-b"):
            return 200, scripts.uninstall_script(settings.get("uninstall-outcome", "success")), text, ()
        parts = sub.split("/")
        if len(parts) == 4 and parts[1] == "install" and parts[3] == "install.ps1":
            url = "http://%s%s" % (self.headers.get("Host") or self.server.sim_host, self.path)
            script = scripts.install_script(parts[2], query, url)
            if script is not None:
                return 200, script, text, ()
            return 404, "unknown install outcome %r\n" % parts[2], text, ()
        if service == "website":
            return 200, "<!doctype html><title>Morrowdesk</title><p>%s\n" % sub, "text/html; charset=utf-8", ()
        if sub.startswith("/download/"):
            return 200, b"MZ simulated installer\n", "application/octet-stream", ()
        return 404, "not found\n", text, ()

    def _manifest(self, settings):
        mode = settings.get("manifest-mode", "ok")
        version = settings.get("manifest-version", "0.3.12")
        url = settings.get("manifest-download-url") or (
            "http://%s/download/morrowdesk-installer-%s-setup.exe" % (self.server.sim_host, version))
        doc = {"version": version, "notes": "simulated release", "platforms": {"windows-x86_64": url}}
        if mode == "html":
            return (404, "<!doctype html><html><head><title>404 Not Found</title></head>"
                         "<body><h1>Not Found</h1></body></html>\n", "text/html; charset=utf-8", ())
        if mode == "not-json":
            return 200, "version = %s\n" % version, "application/json", ()
        if mode == "wrong-type":
            doc["version"] = 312
        elif mode == "missing-version":
            del doc["version"]
        elif mode == "no-platform":
            doc["platforms"] = {"linux-x86_64": url}
        elif mode == "platform-object":
            doc["platforms"] = {"windows-x86_64": {"url": url}}
        elif mode == "huge":
            doc["padding"] = "x" * int(settings.get("manifest-huge-bytes", "16777216"))
        return 200, json.dumps(doc), "application/json", ()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # A client that gives up (time-out, reset) is normal in failure tests.
        pass


def main():
    ap = argparse.ArgumentParser(description="local HTTP server of a Morrowdesk simulated environment")
    ap.add_argument("--dir", required=True)
    ap.add_argument("--fd", type=int, required=True)
    ap.add_argument("--host", required=True)
    a = ap.parse_args()
    sock = socket.socket(fileno=a.fd)
    addr = sock.getsockname()[0]
    if not addr.startswith("127."):
        sys.stderr.write("httpd: refusing to serve on non-loopback address %s\n" % addr)
        return 2
    srv = Server((addr, 80), Handler, bind_and_activate=False)
    srv.socket.close()
    srv.socket = sock
    srv.server_address = sock.getsockname()
    srv.sim_dir = os.path.abspath(a.dir)
    srv.sim_paths = simlib.paths(a.dir)
    srv.sim_host = a.host

    def stop(*_):
        STOP.set()
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    simlib.write_atomic(os.path.join(srv.sim_paths["run"], "httpd.ready"), "%d\n" % os.getpid())
    srv.serve_forever(poll_interval=0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
