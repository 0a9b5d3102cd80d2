#!/usr/bin/env python3
"""Searching every channel, from outside: Ctrl+Shift+F with the grid focused,
the query pasted through the clipboard (typing Japanese through xdotool is
unreliable), Enter; the search reads every channel's guide from the site;
Down and Enter open the one result, as a click on its channel would: the
grid's highlight moves there and the guide is requested again and shown."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

GUIDE = "/weekly/proglist/{}.pdf"
# Planted in channel 415's guide only, wrapping inside its cell.
QUERY = "オーロラ・ストリングス"
FOUND = "415"

ORANGE = (0xff, 0x96, 0x32)  # the current match's highlight on white


def key(*keys):
    harness.run_tool("xdotool", "key", "--clearmodifiers", *keys)


def scenario(run):
    site = run.start_site()
    kalu = run.start_kalu()
    window = run.wait_main_window()
    x, y, width, height = window.geometry()
    band = (x, y + 150, x + width, y + 450)
    first, ok = run.wait_for_shot("startup", harness.rendered(band, min_colours=64))
    if not ok:
        raise harness.Failed("the first guide did not render")

    clipboard = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        clipboard.stdin.write(QUERY.encode("utf-8"))
        clipboard.stdin.close()
        time.sleep(0.3)
        started = time.monotonic()
        key("ctrl+shift+f")
        time.sleep(0.3)
        key("ctrl+v")
        key("Return")

        searched = lambda: all(site.count(GUIDE.format(c)) >= 1 for c in harness.CHANNELS)  # noqa: E731
        run.check(harness.wait_until(searched, 20, 0.1) is not None,
                  "the search asked the site for every channel's current guide",
                  f"{sum(site.count(GUIDE.format(c)) >= 1 for c in harness.CHANNELS)} of 84")
        harness.say(f"-- every guide asked for {time.monotonic() - started:.2f} s after Ctrl+Shift+F")
        weekly = [p for p in site.paths() if p.startswith("/weekly/")]
        run.check(weekly.count(GUIDE.format(FOUND)) == 1 and len(weekly) == 85,
                  "one request per guide: start-up's 401 and the search's 84", f"{len(weekly)} requests")
        time.sleep(1.0)
        results = run.screenshot("results")
        # The results view replaced the guide: no longer the guide's picture.
        run.check(results.differing(first, *band) > 2000, "the results view shows in the browser area")

        key("Down")
        key("Return")
        run.check(site.wait_for(GUIDE.format(FOUND), 10, times=2),
                  f"Enter on the result requested {GUIDE.format(FOUND)} again, as a click on {FOUND} does")
        opened, ok = run.wait_for_shot("opened", harness.rendered(band, 64, unlike=results, min_changed=2000))
        run.check(ok, "a guide shows after Enter")
        # Scrolled to the match, highlighted as the current one, with the find
        # bar holding the query.
        def orange_pixels(shot):
            return sum(all(abs(a - b) <= 12 for a, b in zip(p, ORANGE))
                       for p in shot.region(x, y + 80, x + width, y + height))
        revealed = run.screenshot_until("revealed", lambda shot: orange_pixels(shot) > 30, 10)
        orange = orange_pixels(revealed)
        run.check(orange > 30, "the match is highlighted as the current one", f"{orange} orange pixels")
        # Back at its top without the bar, the guide is the found channel's.
        key("Escape")
        key("Home")
        time.sleep(0.5)
        opened = run.screenshot("top")
        box = harness.head_box(opened, x, y + 80, x + width, y + height)
        if box is not None:
            guides = run.server.parent / "root" / "weekly" / "proglist"
            like = harness.head_likeness(opened, box, guides / f"{FOUND}.pdf", run.scratch)
            run.check(like >= 0.9, f"the guide on screen is {FOUND}'s", f"likeness {like:.3f}")
        cx, cy = harness.grid_cell_centre(FOUND)
        cell = (x + cx - 12, y + cy - 5)
        start = (x + 9, y + 1)
        run.check(opened.pixel(*cell) != harness.GREEN and opened.pixel(*start) == harness.GREEN,
                  f"the grid's highlight moved from 401 to {FOUND}",
                  f"{opened.pixel(*cell)} at {FOUND}, {opened.pixel(*start)} at 401")
    finally:
        if clipboard.poll() is None:
            clipboard.terminate()
            clipboard.wait(5)

    window.close_request()
    run.check(kalu.wait_exit(30) == 0, "kalu ends with exit code 0 on a close request")


if __name__ == "__main__":
    sys.exit(harness.main("search", scenario))
