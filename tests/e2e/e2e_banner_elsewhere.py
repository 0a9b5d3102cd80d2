#!/usr/bin/env python3
"""A banner whose target lies on another site: a press on the banner hands the
address to the desktop's web browser (a stand-in reached through xdg-open), a
note says so for a few seconds, and the browser area keeps its guide. The
first banner comes with the timer's first tick, about a minute after start."""

import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

TARGET = re.compile(r"^/~kalu/cm/kalu/cm([0-9]+)\.txt$")
BANNER_POINT = (616 + 160, 40)  # Image1: (616, 0), 321 x 81
# The browser's own look at the first bytes of an answer; the engine asks
# with an Accept of its own.
FIRST_LOOK_ACCEPT = "application/pdf,text/html;q=0.9,*/*;q=0.8"


def scenario(run):
    site = run.start_site("--elsewhere-target")
    desktop = run.desktop_browser()
    kalu = run.start_kalu(env=desktop.env)
    window = run.wait_main_window()
    x, y, width, height = window.geometry()

    band = (x, y + 150, x + width, y + 450)
    guide, ok = run.wait_for_shot("guide", harness.rendered(band, min_colours=64))
    run.check(ok, "the first guide has rendered", f"{guide.colours(*band)} colours")

    def targets():
        return [TARGET.match(p).group(1) for p in site.paths() if TARGET.match(p)]
    if not harness.wait_until(targets, 100, 0.5):
        raise harness.Failed("no banner target was fetched within 100 s of the main window")
    slot = targets()[0]
    # The target's body is stored once its answer has arrived.
    time.sleep(1)
    address = f"http://localhost:{site.port}/news/{slot}.htm"
    harness.say(f"-- first tick: slot {slot}, target {address}")

    window.click(*BANNER_POINT)
    opened = harness.wait_until(desktop.opened, 20)
    run.check(opened == [address], "the press hands the target to the desktop's web browser, once",
              str(desktop.opened()))
    after = run.screenshot("after-press")
    changed = after.differing(guide, *band)
    run.check(changed == 0, "the browser area keeps its guide", f"{changed} pixels changed")
    corner = (x, y + height - 24, x + 320, y + height)
    run.check(after.differing(guide, *corner) > 200, "a note shows in the area's bottom-left corner",
              f"{after.differing(guide, *corner)} pixels changed there")

    page = f"/news/{slot}.htm"
    asked = [e for e in site.entries() if e["path"] == page]
    hosts = [dict(e["headers"]).get("Host") for e in asked]
    accepts = [dict(e["headers"]).get("Accept") for e in asked]
    run.check(hosts == [f"localhost:{site.port}"] and accepts == [FIRST_LOOK_ACCEPT],
              "the program only looked at the page's first bytes; its engine never asked for it",
              f"hosts {hosts}, accepts {accepts}")

    # The note goes by itself.
    _, gone = run.wait_for_shot("note-gone", lambda shot: shot.differing(guide, *corner) == 0, timeout=15)
    run.check(gone, "the note is gone again after a few seconds")
    run.check(desktop.opened() == [address], "nothing else went to the desktop's browser", str(desktop.opened()))

    window.close_request()
    code = kalu.wait_exit(30)
    run.check(code == 0, "the close request ends kalu with exit code 0", f"code {code}")


if __name__ == "__main__":
    sys.exit(harness.main("banner_elsewhere", scenario))
