#!/usr/bin/env bash
# Sets up the machine, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer, with clang so that the libFuzzer targets build too)
# and runs every test with CTest; then builds the test executables that hold concurrency
# tests with ThreadSanitizer and runs their concurrency cases (GoogleTest suites whose
# name contains "Concurrency"); last builds the release configuration with gcc (the compiler
# run.sh builds with) and runs every test again there, so faults that depend on the compiler or
# the optimiser show. Prints how long each stage took. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

stage_start=$SECONDS
stage_times=()
# stage_done NAME: records how long the stage that just ended took.
stage_done() {
  stage_times+=("$1: $((SECONDS - stage_start)) s")
  stage_start=$SECONDS
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

build=build-test
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCV_SANITIZE=ON -DCV_FUZZ=ON "${launcher[@]}"
cmake --build "$build"
stage_done "sanitizer build"

# ThreadSanitizer build: only the executables that hold concurrency tests.
tsan=build-tsan
tsan_targets=(BaseTests PlaybackTests LibraryTests OutputTests AnalysisTests RecorderTests ProxyTests DiscBurnerTests AsfSourceTests ApiTests LibraryAnalysisTests CrashPostTests AsfCasterTests)
cmake -S . -B "$tsan" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCV_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build "$tsan" --target "${tsan_targets[@]}"
stage_done "ThreadSanitizer build"

# Release build with gcc.
gcc_build=build-gcc
cmake -S . -B "$gcc_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "${launcher[@]}" >/dev/null
cmake --build "$gcc_build"
stage_done "gcc release build"

# Sound servers the output tests play to (stopped when this script exits).
source tests/sound-servers.sh
cv_start_sound_servers

# Tests run side by side, one per core but at most 16: the shared PulseAudio test server takes
# at most 64 clients (a compiled-in limit) and drops the rest, and an engine a test starts holds
# one or two.
test_jobs=$(nproc)
(( test_jobs > 16 )) && test_jobs=16

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# No test may run longer than 15 minutes: a hang fails the run instead of stalling it.
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --timeout 900
stage_done "sanitizer tests"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for t in "${tsan_targets[@]}"; do
  echo "ThreadSanitizer: $t"
  CV_TEST_TMP="$PWD/$tsan/testtmp" "$tsan/bin/$t" --gtest_filter='*Concurrency*' --gtest_brief=1
done
stage_done "ThreadSanitizer tests"

unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
ctest --test-dir "$gcc_build" --output-on-failure -j "$test_jobs" --timeout 900
stage_done "gcc release tests"

printf 'test.sh: %s\n' "${stage_times[@]}"
