#!/usr/bin/env python3
"""First paint of the launcher's window beside a bare WebKitGTK window, measured alike.

  first_paint.py LAUNCHER BARE_WINDOW RUNS

Run on a display (first_paint_bench.sh starts a virtual one with a private session bus). For each
run and each window in turn (bare window, launcher with a fresh home, launcher with a kept home):
WebKitWebDriver is started, the clock read, and a session asked for with the program as its
browser binary (the driver starts it with --automation); the page is then polled for its
first-contentful-paint entry, whose time (the document's time origin plus the entry's start) less
the clock reading is the figure: from asking for the process to the first paint of its page.
The process is stopped after each run. The first round warms the caches and is not counted.
Each window's line also splits its median: when its page begins (the document's time origin:
the program's own start, its window and the web process) and how long the page then takes to
its first paint.
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

FCP = """const e = performance.getEntriesByName('first-contentful-paint')[0];
return e ? [performance.timeOrigin, e.startTime] : null;"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def request(port, method, path, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read() or b"{}")


def children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def running(pid):
    """Whether the process is there and not yet a zombie; it may end while it is looked at."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def stop(pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and any(running(p) for p in pids):
            time.sleep(0.05)


def first_paint(binary, home):
    env = dict(os.environ, HOME=home, NO_COLOR="1")
    port = free_port()
    driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                request(port, "GET", "/status", timeout=1)
                break
            except OSError:
                time.sleep(0.02)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation"]}}}}
        t0 = time.time()
        created = request(port, "POST", "/session", caps)
        session = created["value"]["sessionId"]
        deadline = time.monotonic() + 30
        painted = None
        while painted is None and time.monotonic() < deadline:
            r = request(port, "POST", f"/session/{session}/execute/sync", {"script": FCP, "args": []})
            painted = r.get("value")
            if painted is None:
                time.sleep(0.02)
        browser = children(driver.pid)
        try:
            request(port, "DELETE", f"/session/{session}", timeout=5)
        except OSError:
            pass
        stop(browser)
        if painted is None:
            return None
        # From the request to the page's start (the program's own start, its window, the web
        # process), and from there to the first paint (the page's loading and first frame).
        origin, paint = painted
        return origin / 1000.0 - t0 + paint / 1000.0, origin / 1000.0 - t0
    finally:
        stop(children(driver.pid))
        driver.terminate()
        driver.wait()


def main():
    launcher, bare, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    print(f"  reference: {bare} --automation (a bare WebKitGTK window showing one page of text), "
          "started by /usr/bin/WebKitWebDriver for a new session")
    print(f"  measured:  {launcher} --automation, started alike, with a fresh HOME and with a kept one")
    kept = tempfile.mkdtemp(prefix="first-paint-kept-")
    # By round: a pair is the two windows of one round, and a round's failed run has no pair.
    figures = {"bare": {}, "fresh": {}, "kept": {}}
    starts = {"bare": {}, "fresh": {}, "kept": {}}
    try:
        for i in range(runs + 1):
            for name, binary in (("bare", bare), ("fresh", launcher), ("kept", launcher)):
                home = kept if name == "kept" else tempfile.mkdtemp(prefix="first-paint-home-")
                try:
                    s = first_paint(binary, home)
                except (OSError, KeyError, ValueError) as e:
                    # A driver or a program that does not answer spoils its run, not the bench.
                    print(f"  {name}: the run failed ({e})")
                    s = False
                finally:
                    if home != kept:
                        shutil.rmtree(home, ignore_errors=True)
                if s is None:
                    print(f"  {name}: no first paint within 30 s")
                elif s and i > 0:
                    figures[name][i] = s[0]
                    starts[name][i] = s[1]
    finally:
        shutil.rmtree(kept, ignore_errors=True)

    def show(label, name):
        values, begun = list(figures[name].values()), list(starts[name].values())
        if values:
            page = [figures[name][i] - starts[name][i] for i in figures[name]]
            print(f"  {label:<38} {statistics.median(values):.3f} s (min {min(values):.3f}, "
                  f"max {max(values):.3f}); the page begins at {statistics.median(begun):.3f} s, "
                  f"paints {statistics.median(page):.3f} s later")

    show("bare WebKitGTK window", "bare")
    show("launcher, fresh home", "fresh")
    show("launcher, kept home", "kept")
    for name, label in (("fresh", "a fresh home"), ("kept", "a kept home")):
        pairs = [figures[name][i] / figures["bare"][i] for i in figures[name] if i in figures["bare"]]
        if pairs:
            print(f"RATIO first paint vs a bare WebKitGTK window, {label}: "
                  f"{statistics.median(pairs):.2f}x (pairs {min(pairs):.2f}-{max(pairs):.2f}, "
                  f"{len(pairs)} interleaved runs; {statistics.median(figures[name].values()):.3f} vs "
                  f"{statistics.median(figures['bare'].values()):.3f} s), target <= 1.15x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
