#!/bin/sh
# launcher_test.sh KALU_MENU: the desktop entry's launcher starts kalu (here a
# stand-in that reports where it runs) in the cache folder of its own,
# creating it, whatever the environment says about the cache.
set -eu
menu=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# The launcher finds kalu relative to itself, as in an installed tree.
tree="$scratch/tree with blanks"
mkdir -p "$tree/libexec/kalu" "$tree/bin"
cp "$menu" "$tree/libexec/kalu/kalu-menu"
cat >"$tree/bin/kalu" <<STUB
#!/bin/sh
pwd >"$scratch/ran-in"
echo \$# >>"$scratch/ran-in"
STUB
chmod +x "$tree/bin/kalu" "$tree/libexec/kalu/kalu-menu"

# case name, XDG_CACHE_HOME ("-" for unset), expected folder
check() {
  rm -f "$scratch/ran-in"
  home="$scratch/home"
  mkdir -p "$home"
  if [ "$2" = "-" ]; then
    (cd / && env -u XDG_CACHE_HOME HOME="$home" "$tree/libexec/kalu/kalu-menu")
  else
    (cd / && env HOME="$home" XDG_CACHE_HOME="$2" "$tree/libexec/kalu/kalu-menu")
  fi
  got=$(cat "$scratch/ran-in" 2>/dev/null || echo "(kalu not started)")
  want=$(printf '%s\n0' "$3")
  if [ "$got" = "$want" ]; then
    echo "ok   $1: kalu runs in $3, with no arguments"
  else
    echo "FAIL $1: expected $want, got $got"
    failures=$((failures + 1))
  fi
  rm -rf "$home" "$scratch/cache"
}

check "cache unset" - "$scratch/home/.cache/kalu"
check "cache empty" "" "$scratch/home/.cache/kalu"
check "cache set" "$scratch/cache" "$scratch/cache/kalu"
check "cache relative, ignored" "relative/cache" "$scratch/home/.cache/kalu"

# A folder that cannot be made stops the launcher before kalu starts.
mkdir -p "$scratch/home"
touch "$scratch/blocked"
rm -f "$scratch/ran-in"
if (env HOME="$scratch/home" XDG_CACHE_HOME="$scratch/blocked" "$tree/libexec/kalu/kalu-menu") 2>/dev/null \
   || [ -e "$scratch/ran-in" ]; then
  echo "FAIL an unusable cache folder: the launcher went on"
  failures=$((failures + 1))
else
  echo "ok   an unusable cache folder: the launcher fails and kalu does not start"
fi
exit $((failures > 0))
