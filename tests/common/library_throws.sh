#!/usr/bin/env bash
# The libraries throw vistrelle::Error, and std::bad_alloc for memory; any
# other type thrown there would reach the tool unlocated and a host as an
# internal failure. The tool, tests, benchmarks and fuzzers are not libraries.
set -euo pipefail
root=${1:?usage: library_throws.sh SOURCE_DIR}
cd "$root"
sources=$(git ls-files -- '*.cpp' '*.hpp' '*.c' '*.h') || { echo "not a git checkout: $root" >&2; exit 1; }
found=$(grep -Ev '^(tools|tests|bench|fuzz|examples)/' <<<"$sources" |
  xargs grep -nE 'throw +std::[A-Za-z_:]+' | grep -v 'throw std::bad_alloc' || true)
if [[ -n $found ]]; then
  echo "library code throws a type other than vistrelle::Error:" >&2
  echo "$found" >&2
  exit 1
fi
echo "ok: the libraries throw only vistrelle::Error and std::bad_alloc"
