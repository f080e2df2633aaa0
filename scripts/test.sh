#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with ctest; then every C++ suite, every fuzz
# replay and the scripts that reach code those do not (named below) under AddressSanitizer with
# UndefinedBehaviorSanitizer, built with Clang so that the same build shows the project compiles
# without a Clang warning, and the concurrency suites under ThreadSanitizer. Any sanitizer report
# fails the run. Each stage says how long it took.
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the plain build only
#   scripts/test.sh --includes everything, and each library source compiled alone (front end only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
# playwright-core, at the version package-lock.json names, for the browser test; it uses Debian's Chromium.
if [ ! -d tests/browser/node_modules/playwright-core ] || [ tests/browser/package-lock.json -nt tests/browser/node_modules ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
# Both are installed above: the browser test fails here instead of skipping when either is missing.
export QUORVEL_REQUIRE_BROWSER=1
jobs="$(nproc)"
run_start=$SECONDS
stage_start=$SECONDS
stage_name=""
# Prints the time of the stage that ends and names the next one.
stage() {
  [ -n "$stage_name" ] && echo "   $stage_name: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
  stage_name="$1"
  [ -n "$1" ] && echo "== $1"
  return 0
}

stage "build and test"
# Here, unlike a user's own build, a warning fails the run.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON >/dev/null
scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs")
if [ "${1:-}" = "--quick" ]; then stage ""; exit 0; fi

export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Extensions built with sanitizers start and answer several times slower, many at once in some tests.
export QUORVEL_TIMEOUT=120
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

stage "AddressSanitizer and UndefinedBehaviorSanitizer, built with Clang: every C++ suite and fuzz replay, and the scripts below"
# A build-asan/ configured with another compiler (by an older test script) is made again with Clang.
grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-asan/CMakeCache.txt 2>/dev/null || rm -rf build-asan
grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-includes/CMakeCache.txt 2>/dev/null || rm -rf build-includes
# Benchmarks are built (not run) here too, so every source passes Clang's warnings. The libraries are
# built in batches, as users build them. That each source also compiles on its own (a missing include)
# is scripts/check-includes.py's to say, run with --includes: Clang's front end on every file takes
# about four minutes of this machine's two cores.
if [ "${1:-}" = "--includes" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-includes -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON \
    -DQUORVEL_UNITY=OFF >/dev/null
  python3 scripts/check-includes.py build-includes
fi
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=address,undefined \
  -DQUORVEL_BENCH=ON -DQUORVEL_WERROR=ON -DQUORVEL_UNITY=ON >/dev/null
cmake --build build-asan -j"$jobs" >/dev/null
# The scripts run here reach code no C++ suite runs, where a sanitizer has something to find:
#   boundary_hostile       the extensions' own processes reading requests and writing answers at their limits
#   settings_hostile       hostile suites read inside the widget extension's process, and huge values
#                          streamed out by the tool's printer
#   tool_files_hostile     manifests, elements files and node lists a million deep through the tool's readers
#   snapshot_check         record and verify end to end: PNG decoding, the picture comparison, diff
#                          pictures, a record killed half-way
#   accessibility_check    the audit end to end: its report writer (pictures inlined, labels with control
#                          characters, a write that fails), baselines rewritten and merged, hostile
#                          baselines (a FIFO, 60 MiB of nesting)
#   snapshot_ci            JUnit files, shards, verify --record in each mode, four records and four
#                          baseline writers into one folder at once, a crashing extension
#   serve_attacks          the live server's sockets, threads and limits under attack
#   soak_short             several processes writing one suite at once
# The others check what a sanitizer cannot see (the command line's words, pictures, the page in a
# browser, the layers, the wrapper), or code the C++ suites and replays above already run.
sanitized_scripts=(boundary_hostile settings_hostile tool_files_hostile snapshot_check accessibility_check snapshot_ci serve_attacks soak_short)
# Both runs, whatever the first says; a name that matches no test fails rather than vanishing.
sanitized_status=0
(cd build-asan && ctest --output-on-failure --no-tests=error -j"$jobs" -LE '^script$') || sanitized_status=1
for script in "${sanitized_scripts[@]}"; do
  (cd build-asan && ctest -N -L "^${script}\$" | grep -q '^Total Tests: [1-9]') || { echo "no test is labelled $script"; sanitized_status=1; }
done
(cd build-asan && ctest --output-on-failure -j"$jobs" -L "^($(IFS='|'; echo "${sanitized_scripts[*]}"))\$") || sanitized_status=1
[ "$sanitized_status" -eq 0 ]

stage "ThreadSanitizer: queues, the ordered work pool, suites under concurrent writers, the share flow, the keep-alive camera, faults"
concurrency=(dispatch_tests ordered_work_tests foundation_tests share_tests locked_tests fault_tests)
if [ ! -f build-tsan/CMakeCache.txt ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=thread -DQUORVEL_BENCH=OFF -DQUORVEL_WERROR=ON >/dev/null
fi
cmake --build build-tsan -j"$jobs" --target "${concurrency[@]}" >/dev/null
labels="$(IFS='|'; echo "${concurrency[*]}")"
(cd build-tsan && ctest --output-on-failure -j"$jobs" -L "^(${labels})\$")

stage ""
echo "== all stages: $((SECONDS - run_start)) s"
