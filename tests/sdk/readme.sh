#!/usr/bin/env bash
# Runs the README's commands as written. A command line that .ci/run holds
# verbatim is left to CI (the first screen's test suite, the Debian packages,
# the Windows build); every other line runs here, so the page cannot go stale.
#
#   tests/sdk/readme.sh
#
# The first screen and "Building from source" run in the repository, with HOME
# a throwaway folder (so ~/.local is one too). The sections on making and
# loading modules run in a scratch folder that sees the repository's examples/,
# with the toolkit installed there on PATH. The C++ and .NET hosts on the page
# are built and run on the module the page made.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "readme: FAILED: $*" >&2; exit 1; }

# Every fenced block as "<section>\t<language>\t<line>" records, one per line of code.
python3 - "$root/README.md" >"$work/blocks.tsv" <<'PY'
import sys
section, language, inside = "first screen", None, False
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    if not inside and line.startswith("## "):
        section = line[3:].strip()
    elif line.startswith("```"):
        inside, language = (True, line[3:].strip()) if not inside else (False, None)
    elif inside:
        print(f"{section}\t{language}\t{line}")
PY

script_for() {  # <section> <language>: the lines of that section's blocks of that language
  awk -F'\t' -v s="$1" -v l="$2" '$1 == s && $2 == l { sub(/^[^\t]*\t[^\t]*\t/, ""); print }' "$work/blocks.tsv"
}
ran=0 by_ci=0
run_section() {  # <section> <folder>
  local lines=()
  while IFS= read -r line; do
    [[ -z ${line// /} || $line =~ ^[[:space:]]*# ]] && continue
    if grep -qxF -- "$line" "$root/.ci/run"; then
      echo "readme: CI runs: $line"
      by_ci=$((by_ci + 1))
      continue
    fi
    lines+=("$line")
  done < <(script_for "$1" sh)
  ((${#lines[@]})) || return 0
  printf "%s\n" "set -euxo pipefail" "${lines[@]}" >"$work/section.sh"
  echo "readme: running \"$1\" (${#lines[@]} lines)"
  (cd "$2" && bash "$work/section.sh") || fail "a command of \"$1\""
  ran=$((ran + ${#lines[@]}))
}

export HOME=$work/home
export PATH=$HOME/.local/bin:$PATH
mkdir -p "$HOME"
run_section "first screen" "$root"
run_section "Building from source" "$root"
scratch=$work/scratch
mkdir -p "$scratch"
ln -s "$root/examples" "$scratch/examples"
run_section "Making a clip module" "$scratch"
run_section "Loading clip modules in a host" "$scratch"

# The C++ host as printed, built against the installed toolkit in C++17, the
# oldest standard morvane.hpp supports.
script_for "Loading clip modules in a host" cpp >"$scratch/host.cpp"
[[ -s $scratch/host.cpp ]] || fail "the README shows no C++ host"
(cd "$scratch" && PKG_CONFIG_PATH=$HOME/.local/lib/pkgconfig &&
  c++ -std=c++17 -Wall -Wextra -Werror host.cpp $(PKG_CONFIG_PATH=$PKG_CONFIG_PATH pkg-config --cflags --libs morvane) \
      -ldl -o cpp-host && LD_LIBRARY_PATH=$HOME/.local/lib ./cpp-host >cpp-host.out) || fail "the C++ host"
grep -q '^Walk: 3.png 48x48$' "$scratch/cpp-host.out" || fail "the C++ host said: $(cat "$scratch/cpp-host.out")"

# The .NET lines as printed, inside a class, under Mono (whose FreeCoTaskMem is free on Linux).
script_for "Loading clip modules in a host" csharp >"$work/host.cs.lines"
[[ -s $work/host.cs.lines ]] || fail "the README shows no .NET host"
{
  echo "using System; using System.Runtime.InteropServices;"
  echo "static class Host {"
  grep '^\[DllImport' "$work/host.cs.lines"
  echo "static int Main() {"
  grep -v '^\[DllImport' "$work/host.cs.lines"
  echo 'Console.WriteLine("name: " + name); return 0; } }'
} >"$scratch/host.cs"
# Mono's own mapping of the Windows file names to the Linux ones.
cat >"$scratch/host.exe.config" <<'XML'
<configuration>
  <dllmap dll="Walk.dll" target="Walk.so"/>
  <dllmap dll="Morvane.dll" target="libMorvane.so.1"/>
</configuration>
XML
mcs -nologo -out:"$scratch/host.exe" "$scratch/host.cs" || fail "compiling the .NET host"
out=$(cd "$scratch" && LD_LIBRARY_PATH=$scratch:$HOME/.local/lib mono host.exe) || fail "the .NET host: $out"
[[ $out == "name: Walk" ]] || fail "the .NET host said: $out"
echo "readme: $ran command lines run here, $by_ci left to CI, the C++ and .NET hosts built and run"
