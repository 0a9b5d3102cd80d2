#!/usr/bin/env bash
# package_test.sh build|check SOURCE_DIR WORK_DIR PORT PYTHON SERVER: "build"
# builds the Debian package with both sites on the loopback stand-in; "check"
# checks it with lintian and its dependencies against this machine, installs
# it into a scratch root with dpkg, runs the installed program there and
# removes the package again. Two steps, so that the compiling needs neither
# the display nor the port.
set -euo pipefail
mode=$1 source_dir=$2 work=$3 port=$4 python=$5 server=$6
build=$work/build
root=$work/root

for tool in dpkg-shlibdeps lintian cpack; do
  if ! command -v $tool >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    # The check skips; a skipped build would count as a failed one.
    [ "$mode" = build ] && exit 0 || exit 77
  fi
done

if [ "$mode" = build ]; then
  # Its own build, kept between runs so that a rerun only rebuilds what
  # changed. It gives way to the timed tests that run beside it.
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKALU_BUILD_TESTS=OFF -DKALU_SERVICE_SITE="http://127.0.0.1:$port" \
    -DKALU_AUTHOR_SITE="http://127.0.0.1:$port/~kalu" >/dev/null
  nice -n 19 cmake --build "$build" -j2 >/dev/null
  rm -f "$build"/kalu_*.deb
  (cd "$build" && nice -n 19 cpack -G DEB >/dev/null)
  echo "-- built $(ls "$build"/kalu_*.deb)"
  exit 0
fi

deb=$(ls "$build"/kalu_*.deb)
echo "-- checking $deb"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# lintian: no error (warnings are printed for the record).
if lintian --fail-on error "$deb"; then echo "ok   lintian reports no error"; else fail "lintian reports errors"; fi

# Every dependency names a package that this machine has installed.
depends=$(dpkg-deb -f "$deb" Depends)
echo "-- Depends: $depends"
missing=""
for dep in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/ //g'); do
  dpkg-query -W -f='${Status}\n' "$dep" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $dep"
done
[ -z "$missing" ] && echo "ok   every dependency is an installed package" || fail "dependencies not installed:$missing"
for needed in libqt6webenginecore6-bin fonts-ipafont-gothic; do
  case ", $depends," in
    *", $needed"[,\ ]*) echo "ok   $needed is a dependency" ;;
    *) fail "Depends lacks $needed" ;;
  esac
done

# Installed into a root of its own: dpkg's own bookkeeping, not this machine's.
rm -rf "$root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends -i "$deb" >/dev/null 2>&1 || { echo "FAIL dpkg could not install $deb"; exit 1; }
[ -x "$root/usr/bin/kalu" ] && echo "ok   dpkg installed /usr/bin/kalu" || fail "no /usr/bin/kalu after dpkg -i"

[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
KALU_PACKAGE_ROOT=$root PYTHONDONTWRITEBYTECODE=1 "$python" "$source_dir/tests/e2e/e2e_package.py" \
  --kalu "$root/usr/bin/kalu" --server "$server" --python "$python" --port "$port" || fail "the installed program"

dpkg --root="$root" -r kalu >/dev/null 2>&1 || fail "dpkg -r kalu"
left=$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -not -path "$root/var/log*" -not -type d)
[ -z "$left" ] && echo "ok   dpkg -r leaves no file behind" || fail "left after dpkg -r: $left"
rm -rf "$root"
exit $((failures > 0))
