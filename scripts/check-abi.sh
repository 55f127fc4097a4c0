#!/usr/bin/env bash
# Checks the converter's binary interface against the committed baseline.
#
#   scripts/check-abi.sh BUILD            check BUILD/bin/libMorvane.so.1
#   scripts/check-abi.sh BUILD --update   rewrite the baseline from it
#
# BUILD is a build with debug information (RelWithDebInfo or Debug). The check
# fails on any difference abidiff finds: an incompatible one (a function removed
# or changed, a struct changed, a version node moved) is named as such; a
# compatible one (a function added) asks for the baseline to be refreshed in the
# same commit. It also checks that morvane.h, the version script and the Windows
# export list name the same functions, that the list keeps every released
# ordinal (converter/abi/Morvane.dll.exports), and the Debian symbols file against the
# library (dpkg-gensymbols). docs/abi.md has the rules.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: check-abi.sh BUILD [--update]}" && pwd)
mode=${2:-check}
lib=$build/bin/libMorvane.so.1
abi=$root/converter/abi
baseline=$abi/libMorvane.so.1.abi
symbols=$abi/libmorvane1.symbols
headers=(--headers-dir "$root/converter/include/morvane" --headers-dir "$build/generated/include/morvane")
fail() { echo "check-abi: $*" >&2; exit 1; }

[[ -f $lib ]] || fail "no $lib"
readelf -S "$lib" | grep -q '\.debug_info' || fail "$lib has no debug information: build it with -g"
version=$(sed -n 's/^#define MORVANE_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/include/morvane/morvane_identity.h")

# One list of functions in the header, the version script and the .def file.
names_of() { sort -u | tr '\n' ' '; }
declared=$(grep -oE '^MORVANE_API [^(]*\b(Morvane[A-Za-z0-9_]+)\(' "$root/converter/include/morvane/morvane.h" |
  grep -oE 'Morvane[A-Za-z0-9_]+\($' | tr -d '(' | names_of)
versioned=$(grep -oE '^\s+Morvane[A-Za-z0-9_]+;' "$root/converter/morvane.map" | tr -d ' ;' | names_of)
ordinals=$(grep -oE '^\s+Morvane[A-Za-z0-9_]+ @[0-9]+' "$root/converter/morvane.def" | awk '{print $1}' | names_of)
[[ $declared == "$versioned" ]] || fail "morvane.h and converter/morvane.map list other functions:
  header: $declared
  map:    $versioned"
[[ $declared == "$ordinals" ]] || fail "morvane.h and converter/morvane.def list other functions:
  header: $declared
  def:    $ordinals"
dups=$(grep -oE '@[0-9]+' "$root/converter/morvane.def" | sort | uniq -d)
[[ -z $dups ]] || fail "converter/morvane.def gives one ordinal twice: $dups"
# The ordinals the linker is given are the ones released (the Windows tests
# check the built DLL against the same list).
def_ordinals=$(sed -nE 's/^\s+(Morvane[A-Za-z0-9_]+) @([0-9]+)\s*$/\2 \1/p' "$root/converter/morvane.def" | sort)
listed_ordinals=$(grep -v '^#' "$abi/Morvane.dll.exports" | sort)
[[ $(comm -13 <(echo "$def_ordinals") <(echo "$listed_ordinals")) == "" ]] ||
  fail "converter/morvane.def drops or moves a released export:
$(comm -13 <(echo "$def_ordinals") <(echo "$listed_ordinals"))"

gensymbols() {  # extra dpkg-gensymbols options...
  local tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/debian"
  printf 'Source: vistrelle\n\nPackage: libmorvane1\nArchitecture: any\n' >"$tmp/debian/control"
  (cd "$tmp" && dpkg-gensymbols -plibmorvane1 -v"$version" -e"$lib" "$@")
  local status=$?
  rm -rf "$tmp"
  return $status
}

# The interface as abidw reads it from the library's debug information: the
# exported functions and the types of the public headers (the library's own
# types, such as what is behind MorvaneImageSet, are left opaque).
describe() {  # output
  abidw "${headers[@]}" --drop-private-types --exported-interfaces-only --no-corpus-path --no-comp-dir-path \
    --no-show-locs "$lib" | sed "s|path='$root/|path='|" >"$1"
}

if [[ $mode == --update ]]; then
  mkdir -p "$abi"
  describe "$baseline"
  gensymbols -O"$symbols.new" >/dev/null
  # Each symbol keeps the version that introduced it; new ones get this one.
  if [[ -f $symbols ]]; then
    awk 'NR == FNR { if ($1 ~ /@/) old[$1] = $2; next }
         $1 ~ /@/ && ($1 in old) { print " " $1 " " old[$1]; next } { print }' "$symbols" "$symbols.new" >"$symbols.tmp"
    mv "$symbols.tmp" "$symbols"
    rm -f "$symbols.new"
  else
    mv "$symbols.new" "$symbols"
  fi
  echo "check-abi: wrote $baseline and $symbols"
  exit 0
fi

[[ -f $baseline ]] || fail "no baseline $baseline (scripts/check-abi.sh BUILD --update makes it)"
current=$build/libMorvane.so.1.abi
describe "$current"
set +e
report=$(abidiff --no-added-syms "$baseline" "$current" 2>&1)
status=$?
added=$(abidiff "$baseline" "$current" 2>&1)
added_status=$?
set -e
if (( status & 3 )); then
  fail "abidiff could not compare (status $status):
$report"
elif (( status & 8 )); then
  fail "an incompatible change of the binary interface (docs/abi.md says how to grow it instead):
$report"
elif (( status & 4 )); then
  fail "the binary interface changed:
$report"
elif (( added_status != 0 )); then
  fail "the binary interface grew; refresh the baseline in the same commit (scripts/check-abi.sh BUILD --update):
$added"
fi
gensymbols -I"$symbols" -O/dev/null -c4 >/dev/null 2>"$build/check-abi-symbols.log" ||
  fail "converter/abi/libmorvane1.symbols differs from the library:
$(cat "$build/check-abi-symbols.log")"
echo "check-abi: libMorvane.so.1 matches its baseline ($(grep -c '<elf-symbol ' "$baseline") functions)"
