#!/bin/sh
# Runs a Windows program under Wine for the build and the tests, in a Wine
# prefix of its own that is made on first use. Needs no display and no stdin.
#
#   wine-run.sh WINE PREFIX [PROGRAM [ARGUMENT...]]
#
# Without a program it only makes sure the prefix exists.
set -eu
wine=$1
prefix=$2
shift 2

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# console programs need no X server; never wait for one
unset DISPLAY WAYLAND_DISPLAY || true

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # Tests run in parallel: one of them makes the prefix, the others wait.
  # The first start of Wine takes tens of seconds.
  flock "$prefix.lock" sh -c '
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      timeout 600 wineboot -i </dev/null >/dev/null 2>&1 || true
      timeout 120 wineserver -w || true
    fi'
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine-run.sh: could not make the Wine prefix $prefix" >&2
    exit 125
  fi
fi

[ $# -eq 0 ] && exit 0
# Keep Wine's server and its helper processes up between the programs of one
# test run: a cold start takes seconds, a warm one a tenth of that. The server
# ends by itself when no program has used it for ten seconds.
wineserver -p10 >/dev/null 2>&1 || true
exec "$wine" "$@"
