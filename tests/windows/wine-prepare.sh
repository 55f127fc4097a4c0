#!/usr/bin/env bash
# Prepares what the Windows tests run in, once per directory:
#   <dir>/locale  zh_TW.UTF-8 and en_US.UTF-8, for LOCPATH. Wine takes the
#                 ANSI code page from LC_CTYPE (950 and 1252); the Unix charset
#                 stays UTF-8 so that Wine maps the module's CJK file name.
#   <dir>/prefix  a private Wine prefix, without Mono, Gecko or a display.
set -euo pipefail
dir=${1:?usage: wine-prepare.sh <dir>}
mkdir -p "$dir/locale"
for locale in zh_TW en_US; do
  out=$dir/locale/$locale.UTF-8
  [[ -f $out/LC_CTYPE ]] && continue
  # localedef exits 1 on mere warnings; the compiled files tell.
  localedef -c -i "$locale" -f UTF-8 "$out" >/dev/null 2>&1 || true
  [[ -f $out/LC_CTYPE ]] || { echo "wine-prepare: cannot compile $locale.UTF-8 (package locales)" >&2; exit 1; }
done
export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  if ! { LOCPATH=$dir/locale LC_ALL=en_US.UTF-8 /usr/lib/wine/wine64 wineboot --init &&
         /usr/lib/wine/wineserver64 -w; } >"$dir/wineboot.log" 2>&1; then
    cat "$dir/wineboot.log" >&2
  fi
fi
[[ -f $WINEPREFIX/system.reg ]] || { echo "wine-prepare: no Wine prefix in $WINEPREFIX" >&2; exit 1; }
echo "wine-prepare: $dir ready"
