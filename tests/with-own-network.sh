#!/usr/bin/env bash
# with-own-network.sh COMMAND [ARGS...]: runs COMMAND in a network namespace of
# its own, where nothing but the loopback interface is up. The test build's
# sites are a fixed loopback port; in here that port is the test's alone, so
# tests that serve it run side by side. Root gets the namespace directly;
# anyone else through a user namespace, as root there, where the engine's
# sandbox cannot start. tests/CMakeLists.txt tries it once when configuring
# and makes such tests take turns on the port where it fails.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-own-network.sh COMMAND [ARGS...]" >&2; exit 2; }

if [ "${1-}" = --inside ]; then
  shift
  ip link set lo up
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- "$0" --inside "$@"
fi
export QTWEBENGINE_DISABLE_SANDBOX=1
exec unshare --user --map-root-user --net -- "$0" --inside "$@"
