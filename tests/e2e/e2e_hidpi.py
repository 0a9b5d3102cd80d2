#!/usr/bin/env python3
"""The whole program scaled with the desktop: on an X server whose Xft.dpi is
KALU_XFT_DPI (run it through scripts/with-display, which sets it), every
layout value comes out multiplied by the whole factor dpi / 96, the windows
stand where their logical positions put them, and 1-pixel lines stay whole
device pixels wide."""

import os
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

STARTUP_WINDOW_PATTERN = "^Form2$"
RESOURCES = Path(__file__).resolve().parents[2] / "resources"


def picture(name):
    """One of the program's pictures from resources/, as a Shot."""
    ppm = Path(tempfile.mkdtemp(prefix="kalu-e2e-art-")) / "picture.ppm"
    harness.run_tool("convert", str(RESOURCES / name), "-depth", "8", str(ppm))
    shot = harness.Shot(ppm)
    shutil.rmtree(ppm.parent)
    return shot


def difference(shot, x0, y0, art, width=None, height=None):
    """The mean difference per colour channel between the top-left width x
    height of the picture (all of it by default) and the screen at (x0, y0)."""
    width, height = width or art.width, height or art.height
    total = 0
    for y in range(height):
        for x in range(width):
            total += sum(abs(a - b) for a, b in zip(shot.pixel(x0 + x, y0 + y), art.pixel(x, y)))
    return total / (3 * width * height)


def scenario(run):
    dpi = float(os.environ.get("KALU_XFT_DPI") or 0)
    if not dpi:
        raise harness.Skipped("KALU_XFT_DPI is not set: run under KALU_XFT_DPI=192 scripts/with-display")
    s = max(1, round(dpi / 96 + 1e-9))
    harness.say(f"-- Xft.dpi {dpi:g}: factor {s}")
    run.start_site()
    run.start_kalu()

    screen_width, screen_height = harness.screen_size()
    startup = harness.wait_until(lambda: harness.find_windows(STARTUP_WINDOW_PATTERN), 30, 0.05)
    run.check(bool(startup), "the start-up message window comes up")
    if startup:
        got = harness.Window(startup[0]).geometry()
        want = (s * ((screen_width // s - 643) // 2), s * ((screen_height // s - 318) // 2), 643 * s, 318 * s)
        run.check(got == want, f"the start-up window is 643 x 318 logical pixels, centred, at factor {s}",
                  f"{got}, expected {want}")
        # The stage picture, Image2 at (8, 56), 265 x 217, on the panel.
        # The picture is larger than the control: compare what shows of it.
        art = picture(f"stage@{s}x.jpg" if s > 1 else "stage.jpg")

        def stage_difference(shot):
            return difference(shot, got[0] + 8 * s, got[1] + 56 * s, art, 265 * s, 217 * s)
        # Mapped is not yet painted; the pause lasts 4.5 s.
        pause = run.screenshot_until("pause", lambda shot: stage_difference(shot) < 1, 3)
        off = stage_difference(pause)
        run.check(off < 1, f"the stage picture is the one drawn for {s}x", f"mean difference {off:.1f}")

    window = run.wait_main_window()
    x, y, width, height = window.geometry()
    run.check((width, height) == (801 * s, 573 * s), f"client area is {801 * s} x {573 * s}", f"{width} x {height}")
    run.check(window.outer_top_left() == (s, s), "the outer top-left corner is at logical (1, 1)",
              f"{window.outer_top_left()}, frame {window.frame_extents()}")

    shot, _ = run.wait_for_shot("main", harness.rendered((x, y, x + width, y + 80 * s), min_colours=8))

    def px(cx, cy):
        return shot.pixel(x + cx, y + cy)

    for lx, ly in ((4, 76), (530, 20), (614, 60), (800, 78)):
        run.check(px(lx * s, ly * s) == harness.GREEN, f"green at logical ({lx}, {ly})", str(px(lx * s, ly * s)))

    # The exit button at (448, 56), 73 x 17: its 1-pixel outline is s whole
    # device pixels of one colour on each edge, with green outside and the
    # face inside.
    left, top = 448 * s, 56 * s
    mid_x, mid_y = left + 36 * s, top + 8 * s
    outline = px(left, mid_y)
    run.check(px(left - 1, mid_y) == harness.GREEN and px(left + s, mid_y) != outline
              and all(px(left + i, mid_y) == outline for i in range(s)),
              f"the exit button's left edge is {s} device pixels of one colour",
              str([px(left + i, mid_y) for i in range(-1, s + 1)]))
    # (The top edge lies under the button above it.)
    bottom = (56 + 17) * s - 1
    edge = px(mid_x, bottom)
    run.check(px(mid_x, bottom + 1) == harness.GREEN and px(mid_x, bottom - s) != edge
              and all(px(mid_x, bottom - i) == edge for i in range(s)),
              f"the exit button's bottom edge is {s} device pixels of one colour",
              str([px(mid_x, bottom - i) for i in range(-1, s + 1)]))

    # The logo, Image1 at (616, 0), 97 x 51 until the first banner replaces it.
    off = difference(shot, x + 616 * s, y, picture(f"logo@{s}x.png" if s > 1 else "logo.png"))
    run.check(off < 1, f"the logo is the one drawn for {s}x", f"mean difference {off:.1f}")

    # The selected first cell of the channel grid, client (8, 0), 26 wide:
    # its highlight starts and ends on whole logical pixels.
    row = 5 * s
    run.check(px(8 * s - 1, row) == harness.GREEN and px(8 * s, row) != harness.GREEN
              and px(34 * s - 1, row) != harness.GREEN and px(34 * s, row) == harness.GREEN,
              f"the selected cell spans device x {8 * s} to {34 * s - 1}",
              str([px(c, row) for c in (8 * s - 1, 8 * s, 34 * s - 1, 34 * s)]))


if __name__ == "__main__":
    sys.exit(harness.main("hidpi", scenario))
