"""`tidewell serve`: the planner page on a local web server, the interpreter's own threaded
http.server. It listens on the loopback address only, and answers nothing without the
token of the address it prints, nor to a Host header other than its own (so a page
elsewhere cannot reach it by rebinding a name of its own to 127.0.0.1). No CORS headers:
no other origin may read its answers. It writes nothing to disk."""

import hmac
import http.server
import json
import os
import secrets
import socketserver
import sys
import threading
from urllib.parse import parse_qsl, urlsplit
import webbrowser

from tidewell_sim import planner
from tidewell_sim.errors import SettingsError

MAX_QUERY = 8192          # bytes of a query string; past it, 414
MAX_CONNECTIONS = 64      # at once; past it, 503 at once rather than a thread more
PAGE_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
ASSETS = {"/": ("index.html", "text/html; charset=utf-8"),
          "/page.js": ("page.js", "text/javascript; charset=utf-8"),
          "/page.css": ("page.css", "text/css; charset=utf-8")}
# The page runs its own script and style only, talks to this server only, and may not be
# framed by another.
POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
ANSWERS = {"/api/plan": "plan", "/api/sessions": "sessions",
           "/api/alternatives": "alternatives"}


class PlannerServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Windows lets a second socket bind a port taken with this option: --port must fail there.
    allow_reuse_address = os.name != "nt"

    def __init__(self, port=0, token=None, work=None):
        self.token = token or secrets.token_urlsafe(24)
        self.planner = work or planner.Planner()
        self.slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
        self._serving = 0  # requests whose threads are still going
        self._idle = threading.Condition()
        self.assets = {}
        for path, (name, kind) in ASSETS.items():
            with open(os.path.join(PAGE_FOLDER, name), encoding="utf-8") as f:
                self.assets[path] = (f.read(), kind)
        super().__init__(("127.0.0.1", port), Handler)
        self.port = self.server_address[1]
        self.hosts = {f"127.0.0.1:{self.port}", f"localhost:{self.port}"}

    def server_bind(self):
        # HTTPServer's own looks the address's name up, which may wait on a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/?token={self.token}"

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            try:
                request.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                b"Connection: close\r\n\r\n")
            except OSError:
                pass
            self.shutdown_request(request)
            return
        with self._idle:
            self._serving += 1
        # ThreadingMixIn's, but for the slot: freed by the thread once it runs, here only
        # when no thread could be started (a Ctrl-C during start() leaves it running).
        thread = threading.Thread(target=self.process_request_thread,
                                  args=(request, client_address), daemon=True)
        try:
            thread.start()
        except RuntimeError:
            self._served()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._served()

    def _served(self):
        self.slots.release()
        with self._idle:
            self._serving -= 1
            self._idle.notify_all()

    def stop(self, wait=5.0):
        """Cancels the work under way, closes the socket, and waits up to `wait` seconds
        for the engine to leave its computation and every request's thread to end (the
        interpreter must not be torn down under them); False when one did not."""
        stopped = self.planner.stop(wait)
        self.server_close()
        with self._idle:
            return self._idle.wait_for(lambda: self._serving == 0, wait) and stopped


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "tidewell-planner"
    sys_version = ""
    timeout = 30  # a client that sends nothing holds its thread no longer

    def log_message(self, format, *args):
        pass  # every request line carries the token; the terminal keeps the one address

    def do_GET(self):
        try:
            self._answer()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the page went away, or asked again and dropped this one
        except Exception as e:
            sys.stderr.write(f"planner: {self.command} {urlsplit(self.path).path} failed: "
                             f"{type(e).__name__}: {e}\n")
            self._json(500, {"error": f"the planner failed: {type(e).__name__}: {e}"})

    def _answer(self):
        url = urlsplit(self.path)
        if len(url.query.encode()) > MAX_QUERY or len(self.path) > 2 * MAX_QUERY:
            return self._text(414, "the query is longer than the planner takes "
                                   f"({MAX_QUERY:,} bytes)")
        if self.headers.get("Host", "") not in self.server.hosts:
            return self._text(403, "not this planner's address")
        given = [v for k, v in parse_qsl(url.query) if k == "token"]
        if len(given) != 1 or not hmac.compare_digest(given[0].encode(),
                                                      self.server.token.encode()):
            return self._text(403, "this address needs the token the planner printed "
                                   "when it started")
        page = planner.page_id(next((v for k, v in parse_qsl(url.query) if k == "page"), ""))
        if url.path in self.server.assets:
            body, kind = self.server.assets[url.path]
            if url.path == "/":
                body = body.replace("{{token}}", self.server.token)
            return self._send(200, body.encode(), kind)
        if url.path == "/api/fields":
            return self._json(200, {"fields": planner.fields_description()})
        if url.path == "/api/progress":
            return self._json(200, self.server.planner.progress(page) or {"stage": None})
        if url.path in ANSWERS:
            work = getattr(self.server.planner, ANSWERS[url.path])
            with self.server.planner.job(page) as job:
                try:
                    answer = work(url.query, job)
                except SettingsError as e:
                    return self._json(400, {"error": str(e), "field": e.field})
                except planner.Cancelled:
                    if self.server.planner.stopping:
                        return self._json(503, {"cancelled": "the planner is stopping"})
                    return self._json(409, {"cancelled": "a later request of the page "
                                                         "took its place"})
            return self._json(200, answer)
        return self._text(404, "no such page")

    def _text(self, status, text):
        self._send(status, (text + "\n").encode(), "text/plain; charset=utf-8")

    def _json(self, status, answer):
        self._send(status, json.dumps(answer, allow_nan=False).encode(),
                   "application/json")

    def _send(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Referrer-Policy", "no-referrer")
        if kind.startswith("text/html"):
            self.send_header("Content-Security-Policy", POLICY)
            self.send_header("X-Frame-Options", "DENY")
        self.end_headers()
        self.wfile.write(body)


def has_display():
    if os.name == "nt" or sys.platform == "darwin":
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def serve(args, out):
    """The planner page until Ctrl-C."""
    try:
        server = PlannerServer(args.port)
    except OSError as e:
        raise SettingsError(f"--port {args.port}: cannot listen on 127.0.0.1:{args.port} "
                            f"({e.strerror or e})") from None
    out.write(f"Planner: {server.url}\n")
    out.flush()
    if not args.no_browser and has_display():
        threading.Thread(target=webbrowser.open, args=(server.url,), daemon=True).start()
    try:
        # Woken this often to notice Ctrl-C (on Windows a waiting select does not).
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        stopped = server.stop()
    out.write("Planner stopped.\n")
    out.flush()
    if not stopped:
        # A computation still holds the engine, or a client its request: the interpreter
        # must not be torn down under them.
        os._exit(0)
    return 0
