#!/usr/bin/env bash
# Coverage-guided fuzzing (`make fuzz`): builds the fuzz targets under fuzz/
# with clang-19, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build/fuzz, refreshes the seed documents, runs every target for
# FUZZ_SECONDS (default 240) with FUZZ_JOBS (default 4) at once, starting
# from fuzz/corpus/<target>/ and from what earlier runs kept in
# build/fuzz/corpus/<target>/. Inputs that reach code no input of
# fuzz/corpus/<target>/ reaches are merged back into it (a set cover by
# edges alone, which keeps that folder small); the build folder keeps the
# whole corpus. FUZZ_TARGETS="record live" runs only those. Prints per target the runs,
# the coverage at the start and at the end (libFuzzer's cov: and ft:) and
# any crash, leak, time-out or sanitizer report with its reproducer file;
# exits 1 when there was one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-240}
parallel=${FUZZ_JOBS:-4}
build_jobs=${JOBS:-$(nproc)}
build=$root/build/fuzz

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 keeps the runs fast and the reports readable; asserts stay on.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DBREVANTO_SANITIZE=ON -DBREVANTO_FUZZ=ON -DBREVANTO_TESTS=ON \
  -DBREVANTO_DEPLOYMENT="$root/cmake/deployment.test.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$build_jobs" --target fuzz_targets fuzz_seeds
"$build/fuzz/fuzz_seeds" "$root/fuzz/corpus"

if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for src in fuzz/*_fuzz.cpp; do
    name=${src##*/}
    targets+=("${name%_fuzz.cpp}")
  done
fi

run_one() {
  local t=$1
  local bin=$build/fuzz/${t}_fuzz
  local work=$build/corpus/$t art=$build/artifacts/$t log=$build/logs/$t.log
  rm -rf "$art" "$build/tmp/$t"
  mkdir -p "$work" "$art" "$build/logs" "$build/tmp/$t" "$root/fuzz/corpus/$t"
  # The targets that write files (the archive and the game folder ones) run
  # many times faster on a memory file system.
  local scratch
  scratch=$(mktemp -d /dev/shm/brevanto-fuzz-"$t".XXXXXX 2>/dev/null) ||
    scratch=$(mktemp -d "$build/tmp/$t/scratch.XXXXXX")
  # New inputs go to the first folder; the corpus in the source tree only
  # takes what the merge below finds new. Whatever a target leaves behind
  # stays in its own scratch folders.
  cd "$build/tmp/$t"
  TMPDIR=$scratch HOME=$build/tmp/$t UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$art/" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1 || true
  TMPDIR=$scratch HOME=$build/tmp/$t \
    "$bin" -set_cover_merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$art/merge-" "$root/fuzz/corpus/$t" "$work" >"$log.merge" 2>&1 || true
  rm -rf "$scratch"
}

echo "fuzzing ${#targets[@]} targets, ${seconds} s each, ${parallel} at once"
for t in "${targets[@]}"; do
  if [[ ! -x "$build/fuzz/${t}_fuzz" ]]; then
    echo "no fuzz target ${t}_fuzz" >&2
    exit 2
  fi
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_one "$t" &
done
wait

found=0
printf '\n%-14s %10s  %-15s %-15s %s\n' target runs "cov start>end" "ft start>end" result
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  inited=$(grep -a -m1 -E '(INITED|INIT) .*cov: ' "$log" || true)
  last=$(grep -a -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov0=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$inited")
  ft0=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$inited")
  cov1=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft1=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  runs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log" | tail -n 1)
  [[ -n "$runs" ]] || runs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  reproducers=$(find "$build/artifacts/$t" -type f | sort)
  if [[ -n "$reproducers" ]] || grep -aqE '^==[0-9]+==ERROR|runtime error:|ERROR: libFuzzer' "$log"; then
    result=FOUND
    found=1
  else
    result=ok
  fi
  printf '%-14s %10s  %-15s %-15s %s\n' "$t" "${runs:-?}" "${cov0:-?}>${cov1:-?}" \
    "${ft0:-?}>${ft1:-?}" "$result"
  if [[ "$result" == FOUND ]]; then
    grep -a -m3 -E '^==[0-9]+==ERROR|runtime error:|SUMMARY:|ERROR: libFuzzer' "$log" | sed 's/^/    /'
    for r in $reproducers; do echo "    reproducer: ${r#"$root"/}"; done
    echo "    log: ${log#"$root"/}"
  fi
done
corpus_kb=$(du -sk fuzz/corpus | cut -f1)
echo "corpus: fuzz/corpus, ${corpus_kb} KB"
exit "$found"
