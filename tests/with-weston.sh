#!/usr/bin/env bash
# with-weston.sh COMMAND [ARGS...]: runs COMMAND in a Wayland session of its
# own: weston's headless backend (drawing in software, so that
# weston-screenshooter sees the screen) with Xwayland, no panel, a plain
# background. DISPLAY names the Xwayland server, WAYLAND_DISPLAY the
# compositor. Exits 77 (skip) when weston is not installed.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-weston.sh COMMAND [ARGS...]" >&2; exit 2; }
command -v weston >/dev/null || { echo "SKIP: weston is not installed (scripts/setup installs it)"; exit 77; }

workdir=$(mktemp -d)
weston_pid=""
cleanup() {
  [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$workdir/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$workdir/weston.ini" <<INI
[shell]
panel-position=none
background-color=0xff203040
locking=false
INI
weston --backend=headless-backend.so --use-pixman --debug --xwayland --socket=wayland-kalu \
  --width=1280 --height=1024 --config="$workdir/weston.ini" --log="$workdir/weston.log" &
weston_pid=$!
display=""
for _ in $(seq 100); do
  display=$(grep -o 'xserver listening on display :[0-9]*' "$workdir/weston.log" 2>/dev/null | grep -o ':[0-9]*$') && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || { echo "with-weston: weston did not start" >&2; cat "$workdir/weston.log" >&2; exit 1; }
export DISPLAY=$display WAYLAND_DISPLAY=wayland-kalu XDG_SESSION_TYPE=wayland
# Xwayland starts with its first client and weston's window manager joins it
# a moment later; a window mapped before that is never managed (weston then
# places it itself). A desktop session has both running before any program.
xwm=""
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { xwm=yes; break; }
  sleep 0.1
done
[ -n "$xwm" ] || { echo "with-weston: no window manager on Xwayland" >&2; cat "$workdir/weston.log" >&2; exit 1; }
unset QT_QPA_PLATFORM

status=0
"$@" || status=$?
exit $status
