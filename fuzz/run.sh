#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# each for the given number of seconds (default 600), one after another, on a copy of its seed
# corpus, with at most 1 GB of memory: an input that makes a reader allocate beyond it is a finding. Prints executions and findings per fuzzer; crashing inputs are left in fuzz/findings/.
#   fuzz/run.sh [SECONDS] [FUZZER...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fuzz_strings fuzz_settings fuzz_url fuzz_settings_json fuzz_property_list fuzz_locked_script fuzz_widget_request fuzz_share_request fuzz_locked_request)
scripts/install-deps.sh
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF \
    -DQUORVEL_BENCH=OFF -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_WERROR=OFF >/dev/null
fi
cmake --build build-fuzz -j"$(nproc)" --target "${fuzzers[@]}" >/dev/null
mkdir -p fuzz/findings
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
for f in "${fuzzers[@]}"; do
  corpus_name="${f#fuzz_}"
  work="$(mktemp -d)"
  cp -r "fuzz/corpus/$corpus_name/." "$work/"
  log="fuzz/findings/$f.log"
  set +e
  "build-fuzz/bin/$f" "$work" -max_total_time="$seconds" -artifact_prefix="fuzz/findings/$f-" -print_final_stats=1 \
    -max_len="$( [ "$f" = fuzz_property_list ] && echo 65536 || echo 4096 )" -timeout=20 -rss_limit_mb=1024 >"$log" 2>&1
  status=$?
  set -e
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  crashes=$(find fuzz/findings -name "$f-*" ! -name '*.log' | wc -l)
  echo "$f: ${execs:-?} executions in ${seconds}s, exit $status, $crashes findings"
  rm -rf "$work"
done
