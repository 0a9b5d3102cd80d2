#!/usr/bin/python3
"""Searching every channel's guides: the program (kalu-bench-search, over
loopback from the stand-in site) beside pdfgrep -i and Poppler's own
multi-line search (poppler-glib, as Evince uses it) over the same 83 guide
files on disk, on the same queries: time and what each finds. Then the
memory of the program's process tree after its searches.

Debian's python3 (for python3-gi); standard library otherwise. Prints, and
does not fail on a goal.

    bench/search.py --build build-bench [--runs 3] [--json FILE]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

# The channel grid's numbers; 450 has no current guide on the stand-in.
GRID = ([str(n) for n in range(401, 404)] + [str(n) for n in range(405, 439)]
        + [str(n) for n in range(440, 478)] + [str(n) for n in range(489, 497)] + ["498"])

# What each query shows: a planted title wrapping in its cell (QPdfWriter), a
# full-width title over a line break, a title wrapping in a browser-printed
# table, a common word in many cells, and half-width letters for full-width.
QUERIES = [
    ("オーロラ・ストリングス特別", "planted, wraps in its cell"),
    ("moonlight drive", "planted in full-width letters, over a break"),
    ("ナイト・ヒットパレード", "browser-printed guide, wraps in its cell"),
    ("セレクション", "common, often wrapped"),
    ("ｔｏｐ３０", "width folding (TOP30 in the guides)"),
]

# Typed one character at a time into the find bar of the shown guide.
FIND_QUERIES = ["みっどないと", "top30", "ヒットパレード", "moonlight drive", "セレクション"]

GOALS = {"first_row_ms": 300, "complete_ms": 1000, "warm_ms": 20, "longest_gap_ms": 50, "pss_mib": 120}


def log(text):
    print(text, flush=True)


def start_site(build):
    server = build / "stand-in-site" / "site_server.py"
    proc = subprocess.Popen([sys.executable, str(server), "--port", "0", "--log", os.devnull],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = proc.stdout.readline().decode().strip()
    if not port.isdigit():
        proc.kill()
        raise SystemExit("bench: the stand-in site did not start")
    return proc, f"http://127.0.0.1:{port}"


def tree(pid):
    """pid and every descendant."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry.name))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_mib(pids):
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def run_program(build, site, queries):
    exe = build / "bench" / "kalu-bench-search"
    proc = subprocess.Popen([str(exe), site, *queries], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env={**os.environ, "QTWEBENGINE_DISABLE_SANDBOX": "1"})
    line = proc.stdout.readline()
    result = json.loads(line)
    time.sleep(2)
    pids = tree(proc.pid)
    result["pss_mib"] = pss_mib(pids)
    result["processes"] = len(pids)
    proc.stdin.write(b"\n")
    proc.stdin.close()
    proc.wait(30)
    return result


def files(root):
    return [p for p in (root / "weekly" / "proglist" / f"{c}.pdf" for c in GRID) if p.exists()]


def pdfgrep(paths, query):
    started = time.perf_counter()
    done = subprocess.run(["pdfgrep", "-c", "-i", "-H", "--", query, *map(str, paths)], capture_output=True)
    elapsed = (time.perf_counter() - started) * 1000
    found = set()
    for line in done.stdout.decode(errors="replace").splitlines():
        name, _, count = line.rpartition(":")
        if count.strip().isdigit() and int(count) > 0:
            found.add(Path(name).stem)
    return elapsed, sorted(found)


def poppler_search(paths, query):
    import gi
    gi.require_version("Poppler", "0.18")
    from gi.repository import Gio, Poppler
    started = time.perf_counter()
    found = set()
    for path in paths:
        document = Poppler.Document.new_from_gfile(Gio.File.new_for_path(str(path)), None, None)
        for i in range(document.get_n_pages()):
            if document.get_page(i).find_text_with_options(query, Poppler.FindFlags.MULTILINE):
                found.add(path.stem)
    return (time.perf_counter() - started) * 1000, sorted(found)


def run_find(build, address, root):
    """Find as you type: the program's harness, on the stand-in's guide 401 and a 100-page document."""
    exe = build / "bench" / "kalu-bench-find"
    folder = root / "bench"
    folder.mkdir(exist_ok=True)
    hundred = folder / "hundred.pdf"
    done = subprocess.run([str(exe), f"{address}/weekly/proglist/401.pdf", f"{address}/bench/hundred.pdf",
                           str(hundred), *FIND_QUERIES], capture_output=True, timeout=300,
                          env={**os.environ, "QTWEBENGINE_DISABLE_SANDBOX": "1"})
    lines = [line for line in done.stdout.decode().splitlines() if line.startswith("{")]
    if not lines:
        raise SystemExit("bench: kalu-bench-find printed nothing: " + done.stderr.decode()[-400:])
    return json.loads(lines[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--runs", type=int, default=3, help="runs of the program's searches (median)")
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    root = build / "stand-in-site" / "root"
    paths = files(root)
    queries = [q for q, _ in QUERIES]

    site, address = start_site(build)
    try:
        runs = []
        for n in range(args.runs):
            log(f"search of every channel, the program, run {n + 1} of {args.runs}")
            runs.append(run_program(build, address, queries))
        log("find as you type in the shown guide")
        finding = run_find(build, address, root)
    finally:
        site.terminate()
        site.wait(5)

    peers = {}
    for query in queries:
        peers[query] = {"pdfgrep": pdfgrep(paths, query), "poppler": poppler_search(paths, query)}

    def median(query_index, phase, key):
        values = [r["queries"][query_index][phase][key] for r in runs]
        return statistics.median(values)

    print()
    print(f"All-channel search: {len(GRID)} channels over loopback (program), {len(paths)} files on disk (peers); "
          f"medians of {args.runs} runs")
    print()
    print("| Query | Program: cold first row / complete (ms) | warm (ms) | longest stall (ms) | channels found "
          "| pdfgrep -i (ms) | channels | Poppler multi-line (ms) | channels |")
    print("|---|---|---|---|---|---|---|---|---|")
    summary = []
    for i, (query, what) in enumerate(QUERIES):
        cold_first = median(i, "cold", "first_row_ms")
        cold_all = median(i, "cold", "complete_ms")
        warm = max(median(i, "warm", "complete_ms"), median(i, "warm_other_query", "complete_ms"))
        gap = max(r["queries"][i]["cold"]["longest_gap_ms"] for r in runs)
        mine = runs[0]["queries"][i]["cold"]["channels"]
        grep_ms, grep_found = peers[query]["pdfgrep"]
        pop_ms, pop_found = peers[query]["poppler"]

        def names(found):
            return f"{len(found)}" + (f" ({', '.join(found)})" if 0 < len(found) <= 4 else "")

        print(f"| {query} ({what}) | {cold_first:.0f} / {cold_all:.0f} | {warm:.1f} | {gap:.1f} | {names(mine)} "
              f"| {grep_ms:.0f} | {names(grep_found)} | {pop_ms:.0f} | {names(pop_found)} |")
        summary.append({"query": query, "first_row_ms": cold_first, "complete_ms": cold_all, "warm_ms": warm,
                        "longest_gap_ms": gap, "channels": mine, "pdfgrep_ms": grep_ms, "pdfgrep": grep_found,
                        "poppler_ms": pop_ms, "poppler": pop_found})
    pss = statistics.median(r["pss_mib"] for r in runs)
    print()
    print(f"PSS of the program's process tree after {len(queries)} searches: {pss:.1f} MiB "
          f"({runs[0]['processes']} processes)")
    worst = {"first_row_ms": max(s["first_row_ms"] for s in summary),
             "complete_ms": max(s["complete_ms"] for s in summary),
             "warm_ms": max(s["warm_ms"] for s in summary),
             "longest_gap_ms": max(s["longest_gap_ms"] for s in summary), "pss_mib": pss}
    faster = all(s["complete_ms"] < s["pdfgrep_ms"] for s in summary)
    print()
    print("Goals (worst query):")
    for key, goal in GOALS.items():
        print(f"  {key}: {worst[key]:.1f} (goal ≤ {goal}): {'met' if worst[key] <= goal else 'NOT met'}")
    print(f"  cold search faster than pdfgrep -i on every query: {'met' if faster else 'NOT met'}")
    print()
    print(f"Find as you type ({', '.join(FIND_QUERIES)}, a character at a time): key to highlights painted")
    for name, label in (("guide", "the stand-in's guide (1 page)"), ("hundred_pages", "a 100-page document")):
        f = finding[name]
        print(f"  {label}: median {f['median_ms']:.1f} ms, max {f['max_ms']:.1f} ms over {f['keys']} keys "
              f"(goal: median ≤ 16 ms): {'met' if 0 <= f['median_ms'] <= 16 else 'NOT met'}")
    summary.append({"find": finding})
    if args.json:
        args.json.write_text(json.dumps({"runs": runs, "summary": summary, "pss_mib": pss}, ensure_ascii=False,
                                        indent=1))


if __name__ == "__main__":
    main()
