#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR WORK_DIR PORT PYTHON SERVER PROGRAM STRIP:
# makes the Debian package of the build in BUILD_DIR with its own CPack
# configuration, the program in it being PROGRAM, the same program built for
# the loopback stand-in on PORT (package_stand_in.cmake swaps it in); checks
# the package with lintian and its dependencies against this machine,
# installs it into a scratch root with dpkg, runs the installed program there
# and removes the package again.
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 port=$4 python=$5 server=$6 program=$7 strip=$8
root=$work/root

for tool in dpkg-shlibdeps lintian cpack; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup installs it)"; exit 77; }
done

# The objects of the build at hand, not a build of its own: what the package
# holds and how it is made is the project's CPack configuration either way.
rm -rf "$work/package"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work/package" \
  -D CPACK_PRE_BUILD_SCRIPTS="$source_dir/tests/package_stand_in.cmake" -D KALU_SOURCE_DIR="$source_dir" \
  -D KALU_STAND_IN_PROGRAM="$program" -D KALU_STAND_IN_PORT="$port" -D KALU_STRIP="$strip" >/dev/null
deb=$(ls "$work"/package/kalu_*.deb)
echo "-- built $deb"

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
