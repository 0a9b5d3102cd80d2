#!/usr/bin/env python3
"""kalu in a Wayland session (run it under tests/with-weston.sh): started as a
desktop starts it there, with the platform left to the program, it runs
through Xwayland, so the main window's outer top-left corner lands at (1, 1)
and the start-up window is centred."""

import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

STARTUP_WINDOW_PATTERN = "^Form2$"


def compositor_shot(run, label):
    """The compositor's own picture of the screen (Xwayland's root holds none)."""
    before = set(run.scratch.glob("wayland-screenshot-*.png"))
    subprocess.run(["weston-screenshooter"], cwd=run.scratch, check=True, timeout=30, capture_output=True)
    made = sorted(set(run.scratch.glob("wayland-screenshot-*.png")) - before)
    if not made:
        raise harness.Failed("weston-screenshooter wrote no picture")
    ppm = run.scratch / f"{label}.ppm"
    harness.run_tool("convert", str(made[-1]), "-depth", "8", str(ppm), timeout=30)
    made[-1].rename(run.scratch / f"{label}.png")
    return harness.Shot(ppm)


def centred_startup_window(shot, sx, sy):
    """The start-up window's bevel fills exactly (sx, sy) to (sx + 642, sy + 317):
    white on its top and left edges, grey on the others, nothing of it outside."""
    light, dark = (255, 255, 255), (159, 159, 159)
    mid_x, mid_y = sx + 321, sy + 159
    edges = [shot.pixel(sx, mid_y) == light, shot.pixel(sx - 1, mid_y) != light,
             shot.pixel(mid_x, sy) == light, shot.pixel(mid_x, sy - 1) != light,
             shot.pixel(sx + 642, mid_y) == dark, shot.pixel(sx + 643, mid_y) != dark,
             shot.pixel(mid_x, sy + 317) == dark, shot.pixel(mid_x, sy + 318) != dark]
    return shot if all(edges) else None


def scenario(run):
    if not os.environ.get("WAYLAND_DISPLAY"):
        raise harness.Skipped("no Wayland session: run under tests/with-weston.sh")
    run.start_site()
    run.kalu = harness.Kalu(run.kalu_exe, run.workdir, run.scratch / "kalu.out", platform=None)

    # Its windows are X windows: found through Xwayland at all.
    startup = harness.wait_until(lambda: harness.find_windows(STARTUP_WINDOW_PATTERN), 30, 0.05)
    run.check(bool(startup), "the start-up window is an X window, through Xwayland")
    if startup:
        # Where it stands is the compositor's business too (weston does not
        # always move the X frame to where it shows the window), so look at
        # its picture during the pause, before the main window comes up.
        screen_width, screen_height = harness.screen_size()
        sx, sy = (screen_width - 643) // 2, (screen_height - 318) // 2
        shot = harness.wait_until(lambda: centred_startup_window(compositor_shot(run, "pause"), sx, sy), 3, 0.2)
        run.check(shot is not None, "the start-up window is centred, 643 x 318, on the compositor's screen",
                  f"no such window at ({sx}, {sy}): {run.scratch / 'pause.png'}")
    window = run.wait_main_window()
    x, y, width, height = window.geometry()
    run.check((width, height) == (801, 573), "client area is 801 x 573", f"{width} x {height}")

    time.sleep(1)  # the compositor frames and places windows after they map
    # Xwayland's coordinates are the compositor's business: look at its
    # picture. The frame's left edge is column 1 and its top edge row 1; the
    # row and column 0 outside are the background (or the frame's shadow).
    shot = compositor_shot(run, "weston")
    frame = shot.pixel(4, 4)
    edges = {"(1, 10)": shot.pixel(1, 10), "(10, 1)": shot.pixel(10, 1),
             "(0, 10)": shot.pixel(0, 10), "(10, 0)": shot.pixel(10, 0)}
    run.check(edges["(1, 10)"] == frame and edges["(10, 1)"] == frame
              and edges["(0, 10)"] != frame and edges["(10, 0)"] != frame,
              "the window's outer top-left corner is at (1, 1) on the compositor's screen",
              f"frame {frame}, {edges}")
    run.check(any(shot.pixel(c, 100) == harness.GREEN for c in range(2, 40)),
              "the green client follows inside the frame", str([shot.pixel(c, 100) for c in range(2, 12)]))
    run.kalu.stop()
    harness.say(f"-- compositor's screenshot: {run.scratch / 'weston.png'}")


if __name__ == "__main__":
    sys.exit(harness.main("weston", scenario))
