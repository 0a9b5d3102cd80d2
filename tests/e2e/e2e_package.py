#!/usr/bin/env python3
"""The packaged program, installed into a scratch root: the desktop entry's
launcher starts the installed kalu in the user's cache folder, kalu talks to
the sites it was built for (the stand-in) and ends with its exit button.

    e2e_package.py --root ROOT --kalu ROOT/usr/bin/kalu --server ... --port ...
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

EXIT_BUTTON_CENTRE = (448 + 36, 56 + 8)


def scenario(run):
    root = Path(os.environ["KALU_PACKAGE_ROOT"])
    site = run.start_site()
    # The entry's command, as a menu runs it: from the home folder, no cache
    # folder yet.
    entry = (root / "usr/share/applications/io.github.kalu.Kalu.desktop").read_text(encoding="utf-8")
    command = next(line[5:] for line in entry.splitlines() if line.startswith("Exec="))
    run.check(command == "/usr/libexec/kalu/kalu-menu", "the entry runs the installed launcher", command)
    home = run.scratch / "home"
    home.mkdir()
    os.environ["HOME"] = str(home)
    os.environ.pop("XDG_CACHE_HOME", None)
    run.kalu = harness.Kalu(root / command.lstrip("/"), home, run.scratch / "kalu.out")
    window = run.wait_main_window()
    pid = run.kalu.proc.pid
    run.check(Path(f"/proc/{pid}/exe").resolve() == (root / "usr/bin/kalu").resolve(),
              "the launcher has become the installed kalu", str(Path(f"/proc/{pid}/exe").resolve()))
    run.check(Path(f"/proc/{pid}/cwd").resolve() == home / ".cache" / "kalu",
              "kalu works in ~/.cache/kalu", str(Path(f"/proc/{pid}/cwd").resolve()))
    run.check(site.wait_for("/weekly/proglist/401.pdf", 30) and site.count("/~kalu/cm/kalu/kalumsg.txt") == 2,
              "the installed kalu asked the stand-in for the message twice and the first guide", str(site.paths()))
    # Away first: a pointer already on the spot (an earlier test clicked
    # there) gives xdotool's --sync no motion to wait for.
    harness.run_tool("xdotool", "mousemove", "0", "0")
    window.click(*EXIT_BUTTON_CENTRE)
    code = run.kalu.wait_exit(30)
    run.check(code == 0, "a click on 終了 ends it with code 0", f"code {code}")


if __name__ == "__main__":
    sys.exit(harness.main("package", scenario))
