#!/usr/bin/env bash
# Checks the tracked C and C++ sources against .clang-format (clang-format 14,
# Debian 12's package clang-format; another version formats some constructs
# otherwise). Lists each file that differs and fails if any does.
#
#   scripts/check-format.sh          check (clang-format --dry-run --Werror)
#   scripts/check-format.sh --fix    rewrite the files in place instead
#
# Data kept as source (fuzz corpora, fixture folders) is not code and keeps its
# own layout.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-check}
[[ $mode == check || $mode == --fix ]] || { echo "usage: check-format.sh [--fix]" >&2; exit 2; }
fail() { echo "check-format: $*" >&2; exit 1; }

clang_format=${CLANG_FORMAT:-}
if [[ -z $clang_format ]]; then
  for c in clang-format-14 clang-format; do
    if command -v "$c" >/dev/null; then clang_format=$c; break; fi
  done
fi
[[ -n $clang_format ]] || fail "clang-format is missing (scripts/install-deps.sh installs it)"
version=$("$clang_format" --version)
[[ $version =~ version\ 14\. ]] ||
  echo "check-format: note: $version is not clang-format 14, which .clang-format is written for" >&2

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' \
  ':!:fuzz/corpus/**' ':!:**/fixtures/**' ':!:**/testdata/**')
((${#files[@]})) || fail "no C or C++ sources tracked"

if [[ $mode == --fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 25 -P "$(nproc)" "$clang_format" -i --style=file
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi
# The files that differ, one a line; with VERBOSE=1 also clang-format's own
# diagnostics (each spot that would change).
check_one='"$0" --dry-run --Werror --style=file "$1" >/dev/null 2>&1 && exit 0
  echo "$1"; [[ -z ${VERBOSE:-} ]] || "$0" --dry-run --style=file "$1" 2>&1 | head -40 >&2'
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c "$check_one" "$clang_format" | sort)
if ((${#bad[@]})); then
  printf '  %s\n' "${bad[@]}" >&2
  fail "${#bad[@]} of ${#files[@]} files are not formatted as .clang-format says (scripts/check-format.sh --fix)"
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
