# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# Opens a page in Debian's headless chromium and reports what the browser made of it: every
# image with its natural size, every link as the browser resolved it. The browser is driven
# through its DevTools protocol on a pipe (descriptors 3 and 4, one JSON message per NUL).
import fcntl
import json
import os
import shutil
import subprocess

# What the page's images and links are, once the page has loaded.
_REPORT = """
(() => ({
  images: [...document.images].map(i => ({src: i.src, complete: i.complete,
                                          width: i.naturalWidth, height: i.naturalHeight})),
  links: [...document.links].map(a => a.href),
}))()
"""


class _Browser:
    def __init__(self, profile):
        command = [shutil.which("chromium") or "chromium", "--headless", "--disable-gpu",
                   "--disable-quic", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                   "--user-data-dir=" + profile]
        # The sandbox cannot start as root; as anyone else it stays on.
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        to_browser, self._commands = os.pipe()
        self._events, from_browser = os.pipe()

        def protocol_descriptors():
            # Moved out of the way first, so that neither lands on the other's number.
            ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser, from_browser)]
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        # Its own temporary files go into the profile, which the caller removes.
        env = dict(os.environ, TMPDIR=profile)
        self._process = subprocess.Popen(
            command + ["about:blank"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            pass_fds=(3, 4), preexec_fn=protocol_descriptors)
        os.close(to_browser)
        os.close(from_browser)
        self._input = b""
        self._next_id = 0

    def close(self):
        os.close(self._commands)
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        os.close(self._events)

    def _message(self):
        while b"\0" not in self._input:
            chunk = os.read(self._events, 65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self._input += chunk
        text, self._input = self._input.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, session=None, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        return self._next_id

    def call(self, method, session=None, **params):
        """Sends a command and returns its result; events meanwhile are dropped."""
        wanted = self.send(method, session, **params)
        while True:
            message = self._message()
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]

    def load(self, session, url):
        """Navigates and returns once the page's load event (all images loaded or failed) came.
        Only a load event after the navigation's reply is the page's: one before it may be the
        blank page's, still loading when the navigation was sent on a slow machine."""
        wanted = self.send("Page.navigate", session, url=url)
        navigated = False
        while True:
            message = self._message()
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"Page.navigate: {message['error']}")
                navigated = True
            elif navigated and message.get("method") == "Page.loadEventFired" and message.get("sessionId") == session:
                return


def inspect_page(url, profile):
    """Loads `url` and returns {"images": [...], "links": [...]} as the page's script sees them."""
    browser = _Browser(profile)
    try:
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        browser.call("Page.enable", session)
        browser.load(session, url)
        result = browser.call("Runtime.evaluate", session, expression=_REPORT, returnByValue=True)
        return result["result"]["value"]
    finally:
        browser.close()
