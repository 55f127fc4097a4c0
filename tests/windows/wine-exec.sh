#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (the cross build's emulator).
# The caller provides the prefix: tests set WINEPREFIX to the one that
# wine-prepare.sh made, so no test ever touches ~/.wine.
set -euo pipefail
: "${WINEPREFIX:?wine-exec.sh: set WINEPREFIX (see tests/windows/wine-prepare.sh)}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY WAYLAND_DISPLAY
exec /usr/lib/wine/wine64 "$@"
