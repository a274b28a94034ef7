"""A minimal headless Chromium driven through the DevTools protocol over a pipe.

The browser reads commands from its descriptor 3 and writes replies and events to its
descriptor 4, one JSON message per NUL byte. Standard library only; no network port. Every
wait is bounded, and close() always ends the browser. POSIX only (fcntl, preexec_fn,
os.killpg)."""

import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


def chromium_path():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError("no Chromium on PATH (Debian package: chromium)")


class Browser:
    def __init__(self, timeout=30.0):
        self.timeout = timeout
        self.events = []
        self._buffer = b""
        self._next_id = 0
        self.profile = tempfile.mkdtemp(prefix="tidewell-chromium-")
        self._log = open(os.path.join(self.profile, "stderr.log"), "wb")
        args = [chromium_path(), "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage",
                f"--user-data-dir={self.profile}", "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses its sandbox to root
        commands_r, commands_w = self._pipe()
        replies_r, replies_w = self._pipe()

        def as_descriptors_3_and_4():
            os.dup2(commands_r, 3)
            os.dup2(replies_w, 4)

        # A sanitizer build preloads its runtimes into the tests; not into the browser.
        env = {k: v for k, v in os.environ.items()
               if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
        try:
            self.process = subprocess.Popen(
                args, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                env=env, preexec_fn=as_descriptors_3_and_4, close_fds=False,
                start_new_session=True)  # its own group, so close() reaches its helpers
        except BaseException:
            for fd in (commands_r, commands_w, replies_r, replies_w):
                os.close(fd)
            self._log.close()
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        os.close(commands_r)
        os.close(replies_w)
        self._out, self._in = commands_w, replies_r

    @staticmethod
    def _pipe():
        # Kept above 4 so that placing them on 3 and 4 in the child cannot overwrite one.
        ends = []
        for fd in os.pipe():
            ends.append(fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10))
            os.close(fd)
        return ends

    def close(self):
        """Asks the browser to quit, then ends its process group whatever it did."""
        if self.process.poll() is None:
            try:
                self.timeout = 5.0
                self.call("Browser.close")
                self.process.wait(timeout=5)
            except (OSError, RuntimeError, TimeoutError, subprocess.TimeoutExpired):
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # helpers left behind, if any
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        for fd in (self._out, self._in):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def browser_log(self):
        with open(os.path.join(self.profile, "stderr.log"), "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no reply from the browser in time")
            ready, _, _ = select.select([self._in], [], [], left)
            if ready:
                chunk = os.read(self._in, 1 << 16)
                if not chunk:
                    raise RuntimeError("the browser closed its pipe:\n" + self.browser_log())
                self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._out, data):]
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._receive(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def open_page(self, url):
        """A new tab showing url once loaded; gives its session."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        self.call("Runtime.enable", session=session)
        self.call("Page.navigate", {"url": url}, session=session)
        # Asked of the page itself: a load event may still be the blank tab's own.
        loaded = f"location.href === {json.dumps(url)} && document.readyState === 'complete'"
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                if self.evaluate(session, loaded):
                    return session
            except RuntimeError:
                pass  # the old document's context went away mid-question
            if time.monotonic() > deadline:
                raise TimeoutError(f"{url} did not load in time")
            time.sleep(0.05)

    def evaluate(self, session, expression):
        """The value of a script expression (awaited when it is a promise)."""
        result = self.call("Runtime.evaluate", {"expression": expression,
                                                "returnByValue": True, "awaitPromise": True},
                           session=session)
        if "exceptionDetails" in result:
            raise RuntimeError(f"script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def console(self, session):
        """(type, [argument values]) of every console call the page has made so far."""
        self.evaluate(session, "0")  # a round trip, so earlier messages have arrived
        return [(e["params"]["type"], [a.get("value") for a in e["params"]["args"]])
                for e in self.events
                if e.get("method") == "Runtime.consoleAPICalled"
                and e.get("sessionId") == session]
