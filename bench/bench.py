#!/usr/bin/env python3
"""Measures the viewer against the bare engine and Chromium; bench/run calls it.

Needs an X display (bench/run starts Xvfb) and a build configured with
-DKALU_BUILD_BENCH=ON. Every figure is printed as it is taken, then all of them
side by side with the goals.
"""

import argparse
import array
import base64
import json
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import http.client
import urllib.parse
import urllib.request
from pathlib import Path

# The end-to-end harness starts the stand-in and knows the channel grid; no
# byte code of it left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402
import documents  # noqa: E402

PAUSE_MS = 4500  # the main window's deliberate pause before it is shown
MAIN_TITLE = "ポルカミーナ応援隊"
# Where the extra documents lie under the stand-in's root.
EXTRA_FOLDER = "bench"
GIB_1_3 = 1.3 * 1024  # MiB
# The whole tree with the first guide shown, workers included.
FIRST_GUIDE_MIB = 100
# The dense guide's click to painted before the workers, measured from outside.
DENSE_BEFORE_MS = 65
BARE_TITLE = "kalu bench bare view"
MIB = 1024.0


def log(*parts):
    print(*parts, flush=True)


# --- processes -------------------------------------------------------------

def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree(root):
    kids = children_map()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(kids.get(pid, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def status_kib(pid, fields=("VmRSS:", "VmHWM:")):
    """Fields of /proc/PID/status in KiB, 0 where absent (a zombie has none)."""
    found = dict.fromkeys(fields, 0)
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name = line.split(None, 1)[0]
                if name in found:
                    found[name] = int(line.split()[1])
    except (OSError, IndexError):
        pass
    return found


class TreeSampler(threading.Thread):
    """Samples the tree's PSS and RSS sum every ~100 ms while a state lasts,
    and the highest VmHWM (peak resident size) any process of it reports."""

    def __init__(self, root, interval=0.1):
        super().__init__(daemon=True)
        self.root, self.interval = root, interval
        self.done = threading.Event()
        self.samples = []  # (seconds since start, PSS MiB, RSS sum MiB, processes)
        self.hwm = 0
        self.start_time = time.monotonic()

    def run(self):
        while True:
            pids = tree(self.root)
            pss = rss = n = 0
            for pid in pids:
                kib = pss_kib(pid)
                if kib <= 0:
                    continue
                status = status_kib(pid)
                pss, rss, n = pss + kib, rss + status["VmRSS:"], n + 1
                self.hwm = max(self.hwm, status["VmHWM:"])
            self.samples.append((time.monotonic() - self.start_time, pss / MIB, rss / MIB, n))
            if self.done.wait(self.interval):
                return

    def finish(self):
        self.done.set()
        self.join()
        return {"samples": len(self.samples), "seconds": time.monotonic() - self.start_time,
                "peak_pss": max(s[1] for s in self.samples), "peak_rss": max(s[2] for s in self.samples),
                "most_processes": max(s[3] for s in self.samples), "peak_hwm": self.hwm / MIB}


def tree_pss(root):
    """PSS in MiB summed over the process and all its descendants, and their count."""
    pids = [p for p in tree(root) if pss_kib(p) > 0]
    return sum(pss_kib(p) for p in pids) / MIB, len(pids)


PRESENT, PFN_MASK = 1 << 63, (1 << 55) - 1


def footprint_mib(root):
    """Physical pages resident in the tree, each counted once however many of
    its processes map it: PSS with only the tree's processes as sharers. PSS
    proper also divides a page among processes outside the tree (another
    program on the same engine library lowers it), this does not. Needs root
    to read page frame numbers; None otherwise."""
    if os.getuid() != 0:
        return None
    frames = set()
    for pid in tree(root):
        try:
            ranges, start = [], None
            with open(f"/proc/{pid}/smaps") as f:
                for line in f:
                    if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                        lo, hi = line.split(" ", 1)[0].split("-")
                        start = (int(lo, 16), int(hi, 16))
                    elif line.startswith("Rss:") and start and int(line.split()[1]) > 0:
                        ranges.append(start)
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for lo, hi in ranges:
                    pagemap.seek(lo // 4096 * 8)
                    entries = array.array("Q")
                    entries.frombytes(pagemap.read((hi - lo) // 4096 * 8))
                    frames.update(e & PFN_MASK for e in entries if e & PRESENT)
        except OSError:
            continue
    frames.discard(0)
    return len(frames) * 4096 / (1 << 20)


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def end_tree(proc, pids=None):
    """Stops a process started here and whatever it started."""
    pids = pids or tree(proc.pid)
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for pid in pids:
        if pid != proc.pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


# Bytes read past the last whole line, per stream.
_pending = {}


def read_line(stream, timeout):
    """The next line of a child's output. Reads the descriptor itself: lines
    that came in one read wait here, not in the stream's buffer, where select
    would not see them."""
    fd = stream.fileno()
    data = _pending.pop(stream, b"")
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            _pending[stream] = data
            raise TimeoutError("no answer within %d s" % timeout)
        chunk = os.read(fd, 65536)
        if not chunk:
            if data:
                break
            raise EOFError("process closed its output")
        data += chunk
    line, _, rest = data.partition(b"\n")
    if rest:
        _pending[stream] = rest
    return line.decode("utf-8", "replace").strip()


# --- the stand-in site -------------------------------------------------------

class Site:
    def __init__(self, build, port, work):
        self.port = port
        self.stand_in = harness.StandIn(sys.executable, os.path.join(build, "stand-in-site", "site_server.py"),
                                        port, os.path.join(work, "site.log"))

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def guide(self, channel):
        return self.url(f"/weekly/proglist/{channel}.pdf")

    def fetch_ms(self, path, times=15):
        """One fetch on a fresh connection, as the message window makes it."""
        spent = []
        for _ in range(times):
            start = time.monotonic_ns()
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
            conn.request("GET", path)
            conn.getresponse().read()
            conn.close()
            spent.append((time.monotonic_ns() - start) / 1e6)
        return statistics.median(spent)

    def stop(self):
        self.stand_in.stop()


# --- measurements ------------------------------------------------------------

def watched_start(probe, title, command, cwd, env, until_painted=True, timeout=60):
    """Starts the command with the probe watching; returns (proc, mapped_ms, painted_ms)."""
    args = [probe, "--timeout", str(timeout)]
    if title:
        args += ["--title", title]
    watcher = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if read_line(watcher.stdout, 10) != "ready":
        raise RuntimeError("probe did not start")
    start = time.monotonic_ns()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    watcher.stdin.write(f"{proc.pid}\n".encode())
    watcher.stdin.flush()
    mapped = painted = None
    while True:
        line = read_line(watcher.stdout, timeout + 5)
        word, _, rest = line.partition(" ")
        if word == "mapped":
            mapped = (int(rest.split()[0]) - start) / 1e6
        elif word == "painted":
            painted = (int(rest.split()[0]) - start) / 1e6
            break
        else:
            break
    watcher.wait()
    if mapped is None or painted is None:
        end_tree(proc)
        raise RuntimeError(f"{command[0]}: window {'never mapped' if mapped is None else 'never painted a guide'}")
    return proc, mapped, painted


def settle_pss(pid, seconds=3.0):
    """(PSS MiB, processes, footprint MiB) once the tree has settled."""
    time.sleep(seconds)
    pss, n = tree_pss(pid)
    return pss, n, footprint_mib(pid)


def idle_cpu(pid, seconds):
    pids = tree(pid)
    ticks0, t0 = cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    pids = tree(pid)
    ticks1, t1 = cpu_ticks(pids), time.monotonic()
    return 100.0 * (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / (t1 - t0)


def record_start(r, mapped, painted, pss, footprint, procs):
    """Adds one start-up's figures to a peer's lists."""
    for key, value in (("mapped", mapped), ("painted", painted), ("pss", pss),
                       ("footprint", footprint), ("procs", procs)):
        r[key].append(value)


def run_program_start(ctx, idle_seconds):
    r = {"mapped": [], "painted": [], "pss": [], "footprint": [], "procs": [], "idle": None}
    for i in range(ctx.runs):
        work = tempfile.mkdtemp(dir=ctx.work)
        proc, mapped, painted = watched_start(ctx.probe, MAIN_TITLE, [ctx.program], work, ctx.env)
        pss, n, foot = settle_pss(proc.pid)
        record_start(r, mapped, painted, pss, foot, n)
        log(f"  program start {i + 1}: mapped {mapped:.0f} ms, guide painted {painted:.0f} ms, "
            f"PSS {pss:.1f} MiB, footprint {fmt(foot, 1)} MiB in {n} processes")
        if i == ctx.runs - 1 and idle_seconds:
            r["idle"] = idle_cpu(proc.pid, idle_seconds)
            log(f"  program idle over {idle_seconds} s with the guide shown: {r['idle']:.2f} % of one core")
        end_tree(proc)
    return r


def run_bare_start(ctx):
    r = {"mapped": [], "painted": [], "load_finished": [], "pss": [], "footprint": [], "procs": []}
    for i in range(ctx.runs):
        proc, mapped, painted = watched_start(ctx.probe, BARE_TITLE, [ctx.bare, ctx.site.guide(401)],
                                              ctx.work, ctx.env)
        finished = None
        while True:
            line = read_line(proc.stdout, 60)
            if line.startswith("first_load_finished_ms"):
                finished = float(line.split()[1])
            if line.startswith("MEASURE"):
                break
        pss, n, foot = settle_pss(proc.pid, 2.3)
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        proc.wait(timeout=30)
        record_start(r, mapped, painted, pss, foot, n)
        r["load_finished"].append(finished)
        log(f"  bare start {i + 1}: mapped {mapped:.0f} ms, loadFinished ~{finished:.0f} ms, "
            f"guide painted {painted:.0f} ms, PSS {pss:.1f} MiB, footprint {fmt(foot, 1)} MiB in {n} processes")
    return r


def run_chromium(ctx):
    r = {"mapped": [], "painted": [], "pss": [], "footprint": [], "procs": []}
    for i in range(ctx.runs):
        profile = tempfile.mkdtemp(dir=ctx.work)
        command = [ctx.chromium, "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--disable-quic", "--password-store=basic", "--user-data-dir=" + profile,
                   "--window-position=1,81", "--window-size=800,465", "--app=" + ctx.site.guide(401)]
        proc, mapped, painted = watched_start(ctx.probe, None, command, ctx.work, ctx.env)
        pss, n, foot = settle_pss(proc.pid)
        record_start(r, mapped, painted, pss, foot, n)
        log(f"  Chromium start {i + 1}: mapped {mapped:.0f} ms, guide painted {painted:.0f} ms, "
            f"PSS {pss:.1f} MiB, footprint {fmt(foot, 1)} MiB in {n} processes")
        end_tree(proc)
        shutil.rmtree(profile, ignore_errors=True)
    return r


class DevTools:
    """Just enough of Chromium's DevTools protocol to send commands: one
    WebSocket (RFC 6455), masked text frames out, replies left unread."""

    def __init__(self, ws_url):
        u = urllib.parse.urlparse(ws_url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {u.path} HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            head += chunk
        status = head.split(b"\r\n")[0]
        if b" 101 " not in status:
            raise RuntimeError("DevTools refused the WebSocket: " + status.decode("latin-1"))
        self.next_id = 0

    def send(self, method, **params):
        self.next_id += 1
        data = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        n = len(data)
        if n < 126:
            header = bytes([0x81, 0x80 | n])
        elif n < 65536:
            header = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
        else:
            header = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self):
        self.sock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_chromium_switch(ctx, channels):
    """Chromium's own switch: one guide to the next in the same window, asked
    for through DevTools, timed to the next guide painted as the probe sees it."""
    r = {"switch": []}
    profile = tempfile.mkdtemp(dir=ctx.work)
    port = free_port()
    command = [ctx.chromium, "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-quic", "--password-store=basic", "--user-data-dir=" + profile,
               f"--remote-debugging-port={port}",
               "--window-position=1,81", "--window-size=800,465", "--app=" + ctx.site.guide(401)]
    watcher = subprocess.Popen([ctx.probe, "--timeout", "60", "--switches"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE)
    proc = devtools = None
    try:
        if read_line(watcher.stdout, 10) != "ready":
            raise RuntimeError("probe did not start")
        proc = subprocess.Popen(command, cwd=ctx.work, env=ctx.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        watcher.stdin.write(f"{proc.pid}\n".encode())
        watcher.stdin.flush()
        while not read_line(watcher.stdout, 65).startswith("painted"):
            pass
        time.sleep(0.7)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as answer:
            targets = json.load(answer)
        page = next(t for t in targets if t.get("type") == "page")
        devtools = DevTools(page["webSocketDebuggerUrl"])
        for channel in channels:
            watcher.stdin.write(b"next\n")
            watcher.stdin.flush()
            if read_line(watcher.stdout, 10) != "armed":
                raise RuntimeError("probe did not arm")
            start = time.monotonic_ns()
            devtools.send("Page.navigate", url=ctx.site.guide(channel))
            word, _, rest = read_line(watcher.stdout, 25).partition(" ")
            if word != "painted":
                raise RuntimeError(f"Chromium: guide of {channel} not painted")
            r["switch"].append((int(rest.split()[0]) - start) / 1e6)
            time.sleep(0.7)
    finally:
        if devtools:
            devtools.close()
        watcher.kill()
        watcher.wait()
        if proc:
            end_tree(proc)
        shutil.rmtree(profile, ignore_errors=True)
    log(f"  Chromium: {len(r['switch'])} switches, median {statistics.median(r['switch']):.0f} ms")
    return r


def run_draw(ctx, pixels_per_point, paths):
    """A page drawn in-process and through a worker (kalu-bench-draw)."""
    proc = subprocess.Popen([ctx.draw, f"{pixels_per_point:.6f}", *paths], cwd=ctx.work, env=ctx.env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    r = {}
    try:
        while True:
            try:
                line = read_line(proc.stdout, 120)
            except EOFError:
                break
            word, *rest = line.split()
            if word == "FAIL":
                raise RuntimeError("kalu-bench-draw: " + line)
            if word == "draw":
                name, where, when, ms = rest
                r.setdefault(name, {}).setdefault(f"{where}_{when}", []).append(float(ms))
        if proc.wait(timeout=60) != 0:
            raise RuntimeError(f"kalu-bench-draw exited with {proc.returncode}")
    finally:
        end_tree(proc)
    for name, figures in r.items():
        log(f"  {name}: " + ", ".join(f"{key} {statistics.median(values):.1f} ms" for key, values in figures.items()))
    return r


def run_harness(ctx, name, command):
    """Runs an in-process harness, measuring its process tree at each MEASURE."""
    work = tempfile.mkdtemp(dir=ctx.work)
    proc = subprocess.Popen(command, cwd=work, env=ctx.env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    r = {"switch": [], "walk": [], "tick": [], "pss": {}, "footprint": {}, "procs": {}, "sampled": {}}
    sampler = None
    try:
        while True:
            try:
                line = read_line(proc.stdout, 120)
            except EOFError:
                break
            key, _, value = line.partition(" ")
            if key == "MEASURE":
                pss, n, foot = settle_pss(proc.pid, 2.0)
                r["pss"][value], r["procs"][value], r["footprint"][value] = pss, n, foot
                log(f"  {name}: {value}: PSS {pss:.1f} MiB, footprint {fmt(foot, 1)} MiB in {n} processes")
                proc.stdin.write(b"\n")
                proc.stdin.flush()
            elif key == "SAMPLE":
                sampler = TreeSampler(proc.pid)
                sampler.start()
                proc.stdin.write(b"\n")
                proc.stdin.flush()
            elif key == "SAMPLED":
                got = r["sampled"][value] = sampler.finish()
                sampler = None
                log(f"  {name}: {value}: peak PSS {got['peak_pss']:.1f} MiB, peak RSS sum {got['peak_rss']:.1f} MiB, "
                    f"largest VmHWM {got['peak_hwm']:.1f} MiB, up to {got['most_processes']} processes "
                    f"({got['samples']} samples over {got['seconds']:.1f} s)")
            elif key == "FAIL":
                raise RuntimeError(f"{name}: {value}")
            elif key == "bomb_text":
                r[key] = value
                log(f"  {name}: the bomb's failure shown: {value}")
            else:
                try:
                    number = float(value)
                except ValueError:
                    continue
                # switch_ms, walk_ms and tick_ms keep their short names.
                r.setdefault(key[:-3] if key.endswith("_ms") else key, []).append(number)
        if proc.wait(timeout=60) != 0:
            raise RuntimeError(f"{name} exited with {proc.returncode}")
    finally:
        if sampler:
            sampler.finish()
        end_tree(proc)
    if r["switch"]:
        log(f"  {name}: {len(r['switch'])} switches, median {statistics.median(r['switch']):.0f} ms")
    if r["walk"]:
        log(f"  {name}: {len(r['walk'])} back/forward, median {statistics.median(r['walk']):.1f} ms")
    if r.get("dense"):
        log(f"  {name}: {len(r['dense'])} times the dense guide, median {statistics.median(r['dense']):.1f} ms")
    if r.get("slow_click"):
        log(f"  {name}: slow page: longest stall {max(r['slow_stall']):.1f} ms, "
            f"{len(r['slow_click'])} clicks away, median {statistics.median(r['slow_click']):.1f} ms")
    if r["tick"]:
        log(f"  {name}: {len(r['tick'])} ticks, median {statistics.median(r['tick']):.2f} ms")
    return r


# --- report ------------------------------------------------------------------

def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    values = sorted(values)
    if not values:
        return ""
    q = statistics.quantiles(values, n=10, method="inclusive") if len(values) >= 2 else [values[0]] * 9
    return f"min {values[0]:.0f}, p10 {q[0]:.0f}, p90 {q[-1]:.0f}, max {values[-1]:.0f}"


def fmt(v, digits=0):
    return "—" if v is None else f"{v:.{digits}f}"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="build directory configured with -DKALU_BUILD_BENCH=ON")
    ap.add_argument("--runs", type=int, default=5, help="start-ups of each kind (default 5)")
    ap.add_argument("--switches", type=int, default=30)
    ap.add_argument("--idle", type=int, default=60, help="seconds of the quiet minute (0: skip)")
    ap.add_argument("--json", help="also write every raw figure to this file")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    port = None
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("KALU_TEST_PORT:"):
                port = int(line.split("=", 1)[1])
    ctx = argparse.Namespace(
        runs=args.runs,
        work=tempfile.mkdtemp(prefix="kalu-bench-"),
        program=os.path.join(build, "testsites", "kalu"),
        bare=os.path.join(build, "bench", "kalu-bench-bare"),
        harness=os.path.join(build, "bench", "kalu-bench-program"),
        probe=os.path.join(build, "bench", "kalu-bench-probe"),
        draw=os.path.join(build, "bench", "kalu-bench-draw"),
        chromium=shutil.which("chromium") or "/usr/bin/chromium",
        env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    if os.getuid() == 0:
        # The engine refuses to run as root with its sandbox on.
        ctx.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    # Written before the site starts; the site's build wipes its root, so
    # they never outlive a rebuild of it.
    sizes = documents.write_all(os.path.join(build, "stand-in-site", "root", EXTRA_FOLDER), ctx.chromium)
    log("extra documents: " + ", ".join(f"{name} {size / 1024:.0f} KiB" for name, size in sizes.items()))
    ctx.site = Site(build, port, ctx.work)
    extra = ["--dense", ctx.site.url(f"/{EXTRA_FOLDER}/dense.pdf"), "--slow", ctx.site.url(f"/{EXTRA_FOLDER}/slow.pdf"),
             "--bomb", ctx.site.url(f"/{EXTRA_FOLDER}/bomb.pdf")]

    grid = [int(c) for c in harness.CHANNELS]
    # 450's guide is missing on the site; every other one of the rest, 30 in all.
    channels = [c for c in grid if c not in (401, 450)][::2][:args.switches]

    results = {"documents": sizes}
    try:
        fetch = ctx.site.fetch_ms("/~kalu/cm/kalu/kalumsg.txt")
        log(f"message fetch on a fresh loopback connection: {fetch:.2f} ms (median of 15)")
        results["fetch_ms"] = fetch
        log("start-up, the real program (kalu-testsites):")
        results["program_start"] = run_program_start(ctx, args.idle)
        log("start-up, the bare engine:")
        results["bare_start"] = run_bare_start(ctx)
        log("start-up, Chromium:")
        results["chromium"] = run_chromium(ctx)
        log(f"channel switches ({len(channels)}), Chromium's own, through DevTools:")
        results["chromium_switch"] = run_chromium_switch(ctx, channels)
        log(f"channel switches ({len(channels)}), the dense, slow and bomb documents and 200 banner ticks, "
            "the program in-process:")
        results["program"] = run_harness(ctx, "program", [ctx.harness, *extra, *map(str, channels)])
        scale = med(results["program"].get("view_pixels_per_point", []))
        if scale:
            log(f"a page drawn in-process and through a worker, at the view's {scale:.3f} pixels per point:")
            root = os.path.join(build, "stand-in-site", "root")
            results["draw"] = run_draw(ctx, scale, [os.path.join(root, "weekly", "proglist", f"{channels[0]}.pdf"),
                                                    os.path.join(root, EXTRA_FOLDER, "dense.pdf")])
        log(f"channel switches ({len(channels)}), the bare engine:")
        results["bare"] = run_harness(ctx, "bare", [ctx.bare, ctx.site.guide(401),
                                                    *(ctx.site.guide(c) for c in channels)])
    finally:
        ctx.site.stop()
        shutil.rmtree(ctx.work, ignore_errors=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    report(results)


def report(results):
    ps, bs, cr = results["program_start"], results["bare_start"], results["chromium"]
    pr, br = results["program"], results["bare"]
    fetch2 = 2 * results["fetch_ms"]
    p_map, b_map, c_map = med(ps["mapped"]), med(bs["mapped"]), med(cr["mapped"])
    p_paint, b_paint, c_paint = med(ps["painted"]), med(bs["painted"]), med(cr["painted"])
    overhead = p_map - PAUSE_MS - fetch2
    p_guide = p_paint - PAUSE_MS
    p_sw, b_sw = med(pr["switch"]), med(br["switch"])
    c_sw = med(results.get("chromium_switch", {}).get("switch", []))
    walk = med(pr["walk"])
    after_map = med([p - m for p, m in zip(ps["painted"], ps["mapped"])])
    tick = med(pr["tick"])
    p_mem, b_mem, c_mem = med(ps["pss"]), med(bs["pss"]), med(cr["pss"])

    p_foot, b_foot, c_foot = med(ps["footprint"]), med(bs["footprint"]), med(cr["footprint"])

    def mem_goal(p, c):
        return p is not None and p <= FIRST_GUIDE_MIB

    def within(value, most):
        return value is not None and value <= most

    dense = pr.get("dense", [])
    dense_kb = results.get("documents", {}).get("dense.pdf", 0) / 1000
    slow_stall, slow_click = pr.get("slow_stall", []), pr.get("slow_click", [])
    longest_stall = max(slow_stall) if slow_stall else None
    quiet_stall = pr.get("quiet_stall", [])
    stop_stall = med(pr.get("slow_stop_stall", []))
    bomb = pr.get("sampled", {}).get("bomb", {})
    draw = results.get("draw", {})
    before_bomb, after_bomb = pr["pss"].get("before_bomb"), pr["pss"].get("after_bomb")
    bomb_back = None if before_bomb is None or after_bomb is None else after_bomb - before_bomb

    rows = [
        # figure, program, bare, Chromium, goal text, met (None: no goal)
        ("start-up: process start to main window mapped (ms)", p_map, b_map, c_map, None, None),
        (f"  less the {PAUSE_MS} ms pause and 2 message fetches ({fetch2:.1f} ms)", overhead, b_map, None,
         "< 400 ms", overhead < 400),
        ("start-up: process start to first guide painted (ms)", p_paint, b_paint, c_paint, None, None),
        (f"  less the {PAUSE_MS} ms pause", p_guide, b_paint, c_paint, None, None),
        ("  main window mapped to first guide painted (ms)", after_map, None, None, "≤ 150 ms",
         after_map is not None and after_map <= 150),
        ("channel switch: click to guide painted, median of 30 (ms)", p_sw, b_sw, c_sw,
         "≤ 40, < Chromium", p_sw is not None and p_sw <= 40 and (c_sw is None or p_sw < c_sw)),
        ("back or forward between two guides, median of 20 (ms)", walk, None, None, "≤ 30 ms",
         within(walk, 30)),
        (f"dense guide ({dense_kb:.0f} KB): navigate to painted, median of {len(dense)} (ms)",
         med(dense), None, None, f"< {DENSE_BEFORE_MS} (before)", med(dense) is not None and med(dense) < DENSE_BEFORE_MS),
        (f"slow page drawn: longest event-loop stall, {len(slow_stall)} × 3 s (ms)", longest_stall, None, None,
         "≤ 50 ms", within(longest_stall, 50)),
        ("  the same through its stop at the limit (ms)", stop_stall, None, None, None, None),
        (f"  the same, a guide shown and nothing drawn, {len(quiet_stall)} × 3 s (ms)",
         max(quiet_stall) if quiet_stall else None, None, None, None, None),
        (f"slow page drawn: click to another guide painted, median of {len(slow_click)} (ms)",
         med(slow_click), None, None, "≤ 100 ms", within(med(slow_click), 100)),
        ("  navigate to the slow page given up (ms)", med(pr.get("slow_stopped", [])), None, None, None, None),
        ("banner tick: UI thread blocked, median of 200 (ms)", tick, None, None, "< 5 ms",
         tick is not None and tick < 5),
        ("memory, first guide shown (real process): PSS (MiB)", p_mem, b_mem, c_mem,
         f"≤ {FIRST_GUIDE_MIB}", mem_goal(p_mem, c_mem)),
        ("  the same as footprint (MiB)", p_foot, b_foot, c_foot, f"≤ {FIRST_GUIDE_MIB}", mem_goal(p_foot, c_foot)),
    ]
    for label, key in (("first guide shown", "first_guide"), ("after 30 switches", "after_switches"),
                       ("after 200 ticks", "after_ticks")):
        p_key = pr["pss"].get(key)
        goal = {"first_guide": FIRST_GUIDE_MIB, "after_switches": 160}.get(key)
        rows.append((f"memory, {label} (in-process): PSS (MiB)", p_key, br["pss"].get(key), None,
                     None if goal is None else f"≤ {goal}", None if goal is None else p_key is not None and p_key <= goal))
        rows.append(("  the same as footprint (MiB)", pr["footprint"].get(key), br["footprint"].get(key), None,
                     None, None))
    rows.append(("bomb in hand: peak of the tree's PSS (MiB)", bomb.get("peak_pss"), None, None,
                 f"≤ {GIB_1_3:.0f} (1.3 GiB)", within(bomb.get("peak_pss"), GIB_1_3)))
    rows.append(("  the same as the sum of RSS (MiB)", bomb.get("peak_rss"), None, None,
                 f"≤ {GIB_1_3:.0f} (1.3 GiB)", within(bomb.get("peak_rss"), GIB_1_3)))
    rows.append(("bomb: tree's PSS 2 s after the stop, less before (MiB)", bomb_back, None, None, "within ±20",
                 bomb_back is not None and abs(bomb_back) <= 20))
    rows.append(("idle: CPU over a quiet minute, guide shown (% of one core)", ps["idle"], None, None, "< 1 %",
                 ps["idle"] is not None and ps["idle"] < 1))
    print()
    print("Every figure is a median; ratios are program ÷ peer. Footprint: each physical page of the")
    print("process tree counted once, unlike PSS not lowered by other programs sharing the libraries.")
    head = f"{'figure':<66} {'program':>9} {'bare':>9} {'Chromium':>9} {'÷bare':>6} {'÷Chr.':>6}  goal"
    print(head)
    print("-" * len(head))
    for name, p, b, c, goal, met in rows:
        digits = 1 if "MiB" in name or "stall" in name else (2 if "tick" in name or "idle" in name else 0)
        verdict = "" if goal is None else f"{goal}: {'not measured' if p is None else 'met' if met else 'MISSED'}"
        print(f"{name:<66} {fmt(p, digits):>9} {fmt(b, digits):>9} {fmt(c, digits):>9} "
              f"{ratio(p, b):>6} {ratio(p, c):>6}  {verdict}")
    print()
    print(f"processes: program {med(ps['procs']):.0f} (itself and its document workers), "
          f"bare engine {med(bs['procs']):.0f}, Chromium {med(cr['procs']):.0f}")
    print(f"bare engine loadFinished of the first guide: {fmt(med(bs['load_finished']))} ms from main()")
    print(f"channel switch spread, program: {spread(pr['switch'])} ms")
    print(f"channel switch spread, bare:    {spread(br['switch'])} ms")
    print(f"channel switch spread, Chromium: {spread(results.get('chromium_switch', {}).get('switch', []))} ms")
    print(f"back/forward spread, program: {spread(pr['walk'])} ms")
    print(f"dense guide spread: {spread(dense)} ms; back to a channel's guide: median "
          f"{fmt(med(pr.get('dense_to_channel', [])))} ms ({spread(pr.get('dense_to_channel', []))})")
    def stalls(key):
        # Each window's longest stall, the thread's CPU time and page faults in it, and when it ended.
        return "; ".join(f"{v:.1f} ({c:.1f} CPU, {j:.0f}/{n:.0f} faults, at {a:.0f})" for v, c, j, n, a in
                         zip(pr.get(key, []), pr.get(key + "_cpu", []), pr.get(key + "_major", []),
                             pr.get(key + "_minor", []), pr.get(key + "_at", [])))
    print(f"slow page, longest stall of each window in ms (the UI thread's CPU time in it, its major/minor "
          f"page faults, when it ended): "
          f"{stalls('slow_stall')}; through the stop: {stalls('slow_stop_stall')}; nothing drawn: "
          f"{stalls('quiet_stall')}")
    print(f"slow page, clicks away: {', '.join(f'{v:.0f}' for v in slow_click)} ms; the page shown and its "
          f"drawing asked: {', '.join(f'{v:.0f}' for v in pr.get('slow_shown', []))} ms after the navigation "
          "(the stop's round first)")
    steps = [(label, key) for label, key in (
        ("channel switch", "switch"), ("back/forward", "walk"), ("dense guide", "dense"),
        ("dense back to a channel", "dense_to_channel"), ("click away from the slow page", "slow_click"))
        if pr.get(key + "_open")]
    if steps:
        print("where the time to a painted guide goes, medians in ms from the click: the document in the view")
        print("(fetched, opened by a worker), its drawing asked of a worker, the drawing back, the view painted,")
        print("seen on the screen; and the workers started meanwhile, in all:")
        print(f"  {'':<30} {'view':>6} {'asked':>6} {'back':>6} {'paint':>6} {'screen':>6}  started")
    for label, key in steps:
        print(f"  {label:<30} " + " ".join(f"{med(pr.get(key + part, [])) or 0:6.1f}" for part in
                                          ("_open", "_asked", "_answered", "_drawn", ""))
              + f"  {sum(pr.get(key + '_started', [])):.0f} of {len(pr[key])}")
    if bomb:
        print(f"bomb: {pr.get('bomb_text', '?')}; worker ended {fmt(med(pr.get('bomb_worker_ended', [])))} ms and "
              f"failure shown {fmt(med(pr.get('bomb_shown', [])))} ms "
              f"after the navigation; largest VmHWM {bomb['peak_hwm']:.1f} MiB; "
              f"{bomb['samples']} samples over {bomb['seconds']:.1f} s, up to {bomb['most_processes']} processes; "
              f"PSS before {fmt(before_bomb, 1)}, 2 s after {fmt(after_bomb, 1)} MiB")
    for name, figures in draw.items():
        def both(key):
            values = figures.get(key, [])
            return f"{fmt(med(values), 1)} (min {fmt(min(values) if values else None, 1)})"
        print(f"{name} drawn at the view's scale, no window, medians of {len(figures.get('worker_idle', []))} in ms: "
              f"after a 0.7 s pause in-process {both('inprocess_idle')}, through a worker {both('worker_idle')}; "
              f"back to back in-process {both('inprocess_busy')}, through a worker {both('worker_busy')}")
    ticks = sorted(pr["tick"])
    if ticks:
        print(f"banner tick spread: min {ticks[0]:.2f}, p90 {ticks[int(len(ticks) * 0.9)]:.2f}, "
              f"max {ticks[-1]:.2f} ms")
    print(f"start-up runs: {len(ps['mapped'])} of each kind")


if __name__ == "__main__":
    main()
