#!/usr/bin/env python3
"""The launcher's own memory over cycles of everyday work, and how it grows.

  launcher_cycles.py LAUNCHER SANDBOX CYCLES WARMUP

Run on a display with a private session bus, in a network namespace of its own
(launcher_cycles_bench.sh arranges both). The launcher is started by WebKitWebDriver against the
sandbox store, with a home of its own, and one sandbox game is installed. Each cycle then:
2,000 session-channel requests from a program on four connections (hello, project status, update
checks and an unknown method, every answer read), two fresh update checks of the installed game,
and four page switches in the window (Create, Downloads, Settings, the game's page). After each
cycle the launcher process's resident memory is read (VmRSS, and RssAnon, the part that is its
own heap and stacks rather than mapped files) and its number of threads; the figure is the
least-squares slope of RssAnon over the cycles after WARMUP, in MiB per 100 cycles.
LAUNCHER_CYCLES_PARTS (channel, updates, pages, calls; comma-separated) runs only some parts of
each cycle, to tell which one a growth comes from: "calls" is 2,000 calls of the page to a
command the launcher does not have, in one script. LAUNCHER_CYCLES_PROGRAM names the program to
measure when LAUNCHER is a script that starts it (heaptrack, say).

Every call of the page leaves its message as a string in the JavaScript heap that WebKit keeps in
the launcher's own process, until that heap's collector runs, some 50,000 calls later: the 300
cycles (about 25 calls of the page each) fill it by about 0.3 MiB per 100 cycles without reaching
a collection. With "calls" alone the heap is seen to stay within a band of about 2 MiB; with
"channel" or "updates" alone, which make few calls of the page, the slope stays within 0.1.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from first_paint import free_port

CONNECTIONS = 4
REQUESTS = 2000
METHODS = ["session/hello", "kiv/projectStatus", "kiv/checkUpdates", "no/suchMethod"]


class Driver:
    def __init__(self, binary, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={self.port}",
                                      "--host=127.0.0.1"], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                self.request("GET", "/status", timeout=1)
                break
            except OSError:
                time.sleep(0.02)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation"]}}}}
        self.session = self.request("POST", "/session", caps)["value"]["sessionId"]

    def request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"{}")

    def run(self, script):
        return self.request("POST", f"/session/{self.session}/execute/sync",
                            {"script": script, "args": []})["value"]

    def invoke(self, command, args):
        script = ("const done = arguments[arguments.length - 1];"
                  f"window.__ORVANE__.invoke({json.dumps(command)}, {json.dumps(args)})"
                  ".then((v) => done({ok: v === undefined ? null : v}), (e) => done({error: e}));")
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": script, "args": []})["value"]

    def close(self):
        try:
            self.request("DELETE", f"/session/{self.session}", timeout=10)
        except OSError:
            pass
        self.proc.terminate()
        self.proc.wait()


def eventually(check, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    return None


NAV = ("const nav = document.querySelector('nav[aria-label=\"Main\"]');"
       "const b = nav && [...nav.querySelectorAll('button')].find((x) => "
       "x.textContent.trim().startsWith(%s)); if (b) b.click(); return Boolean(b);")
GAME = ("const b = [...document.querySelectorAll('ul[aria-label=\"Library\"] button')]"
        ".find((x) => x.textContent.includes(%s)); if (b) b.click(); return Boolean(b);")
MAIN = ("const b = document.querySelector('[data-testid=\"main-button\"]');"
        "if (b && %s && !b.disabled) b.click(); return b ? b.textContent.trim() : null;")

# N calls of the page to a command the launcher does not have, one after another; each is refused.
CALLS = ("const done = arguments[arguments.length - 1];"
         "(async () => { for (let i = 0; i < %d; ++i) {"
         " try { await window.__ORVANE__.invoke('no_such_command', {}); } catch (e) {} } })()"
         ".then(() => done(true), (e) => done(String(e)));")


def channel_connection(failures):
    try:
        s = socket.create_connection(("127.0.0.1", 23100), timeout=60)
        per = REQUESTS // CONNECTIONS
        pending = b""
        for start in range(0, per, 50):
            batch = "".join(json.dumps({"jsonrpc": "2.0", "id": i + 1,
                                        "method": METHODS[i % len(METHODS)]}) + "\n"
                            for i in range(start, min(start + 50, per)))
            s.sendall(batch.encode())
            want = min(50, per - start)
            while pending.count(b"\n") < want:
                data = s.recv(65536)
                if not data:
                    raise OSError("the launcher closed the channel")
                pending += data
            pending = pending.split(b"\n", want)[-1]
        s.close()
    except OSError as e:
        failures.append(str(e))


def launcher_pid(parent, name):
    """The process running the program NAME among the descendants of PARENT."""
    try:
        tasks = os.listdir(f"/proc/{parent}/task")
    except OSError:
        return None
    for tid in tasks:
        try:
            with open(f"/proc/{parent}/task/{tid}/children") as f:
                kids = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for c in kids:
            try:
                if os.path.basename(os.readlink(f"/proc/{c}/exe")) == name:
                    return c
            except OSError:
                pass
            found = launcher_pid(c, name)
            if found:
                return found
    return None


def memory_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "Threads"):
                fields[key] = int(rest.split()[0])
    return fields


def slope(points):
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    num = sum((x - mx) * (y - my) for x, y in points)
    den = sum((x - mx) ** 2 for x, _ in points)
    return num / den if den else 0.0


def main():
    launcher, sandbox_bin, cycles, warmup = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    work = tempfile.mkdtemp(prefix="launcher-cycles-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), NO_COLOR="1",
               PELLIX__REQUIRE_LOGIN="false", WEBKIT_DISABLE_DMABUF_RENDERER="0")
    sandbox = subprocess.Popen([sandbox_bin, "--dir", os.path.join(work, "sandbox"),
                                "--latency-ms", "0"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    driver = None
    try:
        first = sandbox.stdout.readline().split()
        store, control = first[1], first[5]
        with urllib.request.urlopen(control + "/__sandbox", timeout=30) as r:
            games = json.loads(r.read())["games"]
        game_id = games[0]["id"]
        env["PELLIX__API__BASE_URL"] = store
        driver = Driver(launcher, env)
        name = os.environ.get("LAUNCHER_CYCLES_PROGRAM", os.path.basename(launcher))
        pid = eventually(lambda: launcher_pid(driver.proc.pid, name), 30)
        if not eventually(lambda: driver.run(GAME % json.dumps("Sandbox One")), 60):
            raise RuntimeError("the library did not show the sandbox's games")
        if eventually(lambda: driver.run(MAIN % "false") == "Install", 60) is None:
            raise RuntimeError("the game's page shows no Install button")
        driver.run(MAIN % "true")
        if eventually(lambda: driver.run(MAIN % "false") == "Launch", 180) is None:
            raise RuntimeError("the game did not install")
        print(f"  the launcher (pid {pid}) against the sandbox store, {game_id} installed; "
              f"{cycles} cycles, the first {warmup} for warm-up")
        parts = os.environ.get("LAUNCHER_CYCLES_PARTS", "channel,updates,pages").split(",")
        points = []
        for cycle in range(1, cycles + 1):
            failures = []
            threads = [threading.Thread(target=channel_connection, args=(failures,))
                       for _ in range(CONNECTIONS)]
            for t in threads if "channel" in parts else []:
                t.start()
            for t in threads if "channel" in parts else []:
                t.join()
            if failures:
                raise RuntimeError(f"cycle {cycle}: {failures[0]}")
            if "calls" in parts:
                done = driver.request("POST", f"/session/{driver.session}/execute/async", {
                    "script": CALLS % 2000, "args": []})["value"]
                if done is not True:
                    raise RuntimeError(f"cycle {cycle}: the page's calls failed: {done}")
            for _ in range(2 if "updates" in parts else 0):
                answer = driver.invoke("check_for_updates", {"gameId": game_id, "fresh": True})
                if "ok" not in answer:
                    raise RuntimeError(f"cycle {cycle}: the update check failed: {answer}")
            for label in ("Create", "Downloads", "Settings") if "pages" in parts else ():
                if not driver.run(NAV % json.dumps(label)):
                    raise RuntimeError(f"cycle {cycle}: no {label} in the sidebar")
            if "pages" in parts and not driver.run(GAME % json.dumps("Sandbox One")):
                raise RuntimeError(f"cycle {cycle}: the game is not in the library")
            mem = memory_kib(pid)
            if cycle > warmup:
                points.append((cycle, mem["RssAnon"] / 1024.0))
            if cycle % 25 == 0 or cycle == 1:
                print(f"  cycle {cycle:4}: VmRSS {mem['VmRSS'] / 1024:.1f} MiB, "
                      f"RssAnon {mem['RssAnon'] / 1024:.1f} MiB, {mem['Threads']} threads", flush=True)
        per_100 = slope(points) * 100
        print(f"  the launcher's own memory (RssAnon) after warm-up: {per_100:+.2f} MiB per 100 "
              f"cycles (goal: flat, within ±0.10)")
    finally:
        if driver:
            driver.close()
        sandbox.send_signal(signal.SIGTERM)
        sandbox.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
