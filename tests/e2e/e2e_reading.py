#!/usr/bin/env python3
"""The guide read as a screen reader reads it, and found from outside: over
AT-SPI (a session bus of its own, accessibility switched on before kalu
starts, as a desktop with a screen reader has it) the guide view offers the
first guide's text; Ctrl+F opens the find bar, a Japanese query pasted into
it shows a count "n / m" and highlights on the screen, Enter steps, Esc
closes."""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

GUIDE = "/weekly/proglist/401.pdf"
# A programme's title as the stand-in draws it, wrapped in its cell
# ("ランキン" / "グ TOP30"), found with the full-width forms folded.
QUERY = "ランキング ＴＯＰ３０"
COUNT = re.compile(r"^(\d+) / (\d+)$")
ORANGE = (0xff, 0x96, 0x32)  # the current match's highlight on white


def own_bus():
    """Runs this scenario again inside dbus-run-session, so that the
    accessibility bus it switches on is its own; with the system's Python
    when this one lacks Debian's AT-SPI binding."""
    if os.environ.get("KALU_E2E_OWN_BUS") == "1":
        return None
    if not shutil.which("dbus-run-session"):
        return None
    python = sys.executable
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        if Path("/usr/bin/python3").exists():
            python = "/usr/bin/python3"
    env = dict(os.environ, KALU_E2E_OWN_BUS="1")
    return subprocess.call(["dbus-run-session", "--", python, *sys.argv], env=env)


def switch_on_accessibility():
    """org.a11y.Status IsEnabled, which Qt reads as it starts."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)


def walk(node, depth=0, limit=40):
    """Every accessible below node, depth first."""
    if node is None or depth > limit:
        return
    yield node
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # an object that went away meanwhile
        return
    for child in children:
        yield from walk(child, depth + 1, limit)


def kalu_application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def showing(pyatspi, node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def normal(text):
    return re.sub(r"\s+", "", text)


def scenario(run):
    if os.environ.get("KALU_E2E_OWN_BUS") != "1":
        raise harness.Skipped("no session bus of its own (dbus-run-session is not installed)")
    for tool in ("xclip", "pdftotext"):
        if not shutil.which(tool):
            raise harness.Skipped(f"{tool} is not installed (scripts/setup installs it)")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        raise harness.Skipped("python3-pyatspi is not installed (scripts/setup installs it)")
    switch_on_accessibility()
    import pyatspi

    run.start_site()
    kalu = run.start_kalu()
    window = run.wait_main_window()
    x, y, width, height = window.geometry()
    band = (x, y + 150, x + width, y + 450)
    first, ok = run.wait_for_shot("guide", harness.rendered(band, min_colours=64))
    run.check(ok, "the first guide is drawn")

    # (a) the guide's text, as a screen reader finds it
    app = harness.wait_until(lambda: kalu_application(pyatspi, kalu.proc.pid), 20, 0.5)
    if not app:
        raise harness.Failed("kalu does not show on the accessibility bus")

    def guide_view():
        for node in walk(app):
            if node.getRole() == pyatspi.ROLE_DOCUMENT_FRAME and node.name == "番組表":
                return node
        return None

    document = harness.wait_until(guide_view, 20, 0.5)
    if not document:
        raise harness.Failed("no document named 番組表 in kalu's accessibility tree")
    run.check(document.getState().contains(pyatspi.STATE_READ_ONLY), "the guide's text is read-only")
    guides = run.server.parent / "root" / "weekly" / "proglist"
    printed = subprocess.run(["pdftotext", "-raw", str(guides / "401.pdf"), "-"], capture_output=True,
                             text=True, check=True).stdout.splitlines()
    wanted = [printed[0], printed[1]] + [line for line in printed if "ヒットパレード" in line][:1]

    def text_now():
        text = document.queryText()
        return text.getText(0, text.characterCount)

    read = harness.wait_until(lambda: all(normal(w) in normal(text_now()) for w in wanted) and text_now(), 15, 0.5)
    run.check(bool(read), "over AT-SPI the guide view's text holds 401's number, title and a programme",
              f"wanted {wanted}, got {text_now()[:300]!r}")

    # (b) Ctrl+F from outside, the query pasted, the count read over AT-SPI
    harness.run_tool("xdotool", "windowactivate", "--sync", str(window.wid))
    harness.run_tool("xdotool", "key", "--clearmodifiers", "ctrl+f")

    def field():
        for node in walk(app):
            if node.getRole() == pyatspi.ROLE_TEXT and node.name == "検索" and showing(pyatspi, node):
                return node
        return None

    query = harness.wait_until(field, 10, 0.3)
    run.check(bool(query), "Ctrl+F shows the find bar's field 検索")
    if not query:
        return
    run.check(query.getState().contains(pyatspi.STATE_FOCUSED), "the field has the focus")
    clipboard = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        clipboard.stdin.write(QUERY.encode())
        clipboard.stdin.close()
        time.sleep(0.3)
        harness.run_tool("xdotool", "key", "--clearmodifiers", "ctrl+v")

        def count():
            for node in walk(app):
                if node.getRole() == pyatspi.ROLE_LABEL and COUNT.match(node.name or "") \
                        and showing(pyatspi, node):
                    return node
            return None

        label = harness.wait_until(lambda: (c := count()) and int(COUNT.match(c.name).group(2)) > 0 and c, 10,
                                   0.3)
        typed = query.queryText().getText(0, -1)
        run.check(typed == QUERY, "the pasted query is in the field", repr(typed))
        run.check(bool(label) and COUNT.match(label.name).group(1) == "1",
                  "the count shows the first of several matches (1 / m)", label.name if label else "no count")
    finally:
        clipboard.kill()
        clipboard.wait()
    if not label:
        return
    total = COUNT.match(label.name).group(2)
    harness.say(f"-- {QUERY}: {label.name}")
    found, ok = run.wait_for_shot("found", harness.rendered(band, 64))
    orange = sum(all(abs(a - b) <= 12 for a, b in zip(p, ORANGE)) for p in found.region(x, y + 80, x + width,
                                                                                         y + height))
    run.check(orange > 30, "the current match is highlighted on the screen", f"{orange} orange pixels")

    harness.run_tool("xdotool", "key", "--clearmodifiers", "Return")
    stepped = harness.wait_until(lambda: label.name == f"2 / {total}" or None, 5, 0.2)
    run.check(bool(stepped) or total == "1", "Enter steps to the next match", label.name)

    harness.run_tool("xdotool", "key", "--clearmodifiers", "Escape")
    closed = harness.wait_until(lambda: not showing(pyatspi, query), 5, 0.2)
    run.check(bool(closed), "Esc closes the find bar")
    after, _ = run.wait_for_shot("closed", harness.rendered(band, 64))
    orange = sum(all(abs(a - b) <= 12 for a, b in zip(p, ORANGE)) for p in after.region(x, y + 80, x + width,
                                                                                         y + height))
    run.check(orange == 0, "no highlight is left", f"{orange} orange pixels")

    window.close_request()
    run.check(kalu.wait_exit(30) == 0, "kalu ends with code 0")


if __name__ == "__main__":
    code = own_bus()
    sys.exit(code if code is not None else harness.main("reading", scenario))
