#!/usr/bin/env bash
# Runs every fuzz target in parallel for MINUTES (fractions allowed) from its
# committed corpus, then merges the inputs that add coverage back into
# fuzz/corpus/<target>. Prints each target's executions, coverage and
# findings; exits 1 when any target found a crash, leak, timeout or excess
# memory (the reproducer is kept under the work folder it names).
#   fuzz/run.sh MINUTES [BUILD_DIR]      (default build-fuzz; built when missing)
# FUZZ_SEED=N fixes libFuzzer's seed, so that a gate (CI) explores the same
# inputs on every run of the same tree; without it each run searches anew.
# FUZZ_MERGE=0 leaves fuzz/corpus as it is (a gate whose checkout is thrown
# away): the merge replays every corpus again and checks nothing.
# The readers whose cost a file can multiply (assembly, module file,
# animation, clip text) count what each input holds and fail past 64 bytes per
# input byte plus 64 MiB; runs of 5 minutes or more give them inputs of up to
# FUZZ_MAX_LEN bytes (default 1 MiB) instead of libFuzzer's 4 KiB, so that
# large shapes are reached. Shorter runs (CI's) keep libFuzzer's default.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: fuzz/run.sh MINUTES [BUILD_DIR]}
build=${2:-build-fuzz}
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (s < 1) s = 1; print s }')

if [[ ! -d $build ]] || ! ls "$build"/bin/fuzz_* >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVISTRELLE_BUILD_FUZZ=ON -DVISTRELLE_BUILD_TESTS=OFF -DVISTRELLE_BUILD_BENCH=OFF \
    -DVISTRELLE_SANITIZE=address,undefined >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
targets=()
for bin in "$build"/bin/fuzz_*; do targets+=("$(basename "$bin")"); done

work=$(mktemp -d "${TMPDIR:-/tmp}/vistrelle-fuzz.XXXXXX")
echo "fuzzing ${#targets[@]} targets for ${seconds}s each in $work"

# A target's corpus folder and its limits. The real-limits target decodes
# 256 MiB streams and 2^26-pixel bitmaps, so it gets the memory a decoder
# within its stated bounds needs and no more.
corpus_of() {
  case $1 in
    fuzz_image_set_real_limits) echo image_set ;;
    fuzz_lzma_decoders) echo container ;;
    *) echo "${1#fuzz_}" ;;
  esac
}
limits_of() {
  case $1 in
    fuzz_image_set_real_limits) echo "-rss_limit_mb=3072 -malloc_limit_mb=1536 -timeout=60" ;;
    *) echo "-rss_limit_mb=2048 -timeout=10" ;;
  esac
}

length_of() {
  case $1 in
    fuzz_assembly_file | fuzz_module_file | fuzz_animation | fuzz_clip_text)
      if [[ -n ${FUZZ_MAX_LEN:-} || $seconds -ge 300 ]]; then echo "-max_len=${FUZZ_MAX_LEN:-1048576}"; fi ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new" "$work/$t/artifacts"
  src=fuzz/corpus/$(corpus_of "$t")
  mkdir -p "$src"
  # shellcheck disable=SC2046
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/bin/$t" $(limits_of "$t") $(length_of "$t") ${FUZZ_SEED:+-seed=$FUZZ_SEED} -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$t/artifacts/" "$work/$t/new" "$src" >"$work/$t/log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if ! wait "${pids[$i]}"; then failed=1; fi
done

printf '%-30s %12s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
  log=$work/$t/log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' <<<"$line" | grep -o '[0-9]*' || echo '?')
  ft=$(grep -o 'ft: [0-9]*' <<<"$line" | grep -o '[0-9]*' || echo '?')
  found=$(find "$work/$t/artifacts" -type f | wc -l)
  printf '%-30s %12s %8s %8s %s\n' "$t" "$runs" "$cov" "$ft" "$found"
  if [[ $found -gt 0 ]]; then
    failed=1
    find "$work/$t/artifacts" -type f -printf '  reproducer: %p\n'
    grep -m5 -E 'ERROR|SUMMARY|runtime error' "$log" | sed 's/^/  /' || true
  fi
done

if [[ ${FUZZ_MERGE:-1} == 0 ]]; then
  echo "corpora left as they were (FUZZ_MERGE=0); logs in $work"
  exit $failed
fi
# Keep only what adds coverage to the committed corpus.
for t in "${targets[@]}"; do
  [[ $t == fuzz_image_set_real_limits ]] && continue
  src=fuzz/corpus/$(corpus_of "$t")
  if [[ -n $(ls -A "$work/$t/new") ]]; then
    "$build/bin/$t" -merge=1 $(limits_of "$t") "$src" "$work/$t/new" >"$work/$t/merge.log" 2>&1 ||
      echo "merge of $t failed (see $work/$t/merge.log)"
  fi
done
echo "corpora merged into fuzz/corpus; logs in $work"
exit $failed
