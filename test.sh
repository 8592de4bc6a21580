#!/usr/bin/env bash
# Sets up the machine, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer, with clang so that the libFuzzer targets build too)
# and runs every test with CTest; then builds the test executables that hold concurrency
# tests with ThreadSanitizer and runs their concurrency cases (GoogleTest suites whose
# name contains "Concurrency"). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

build=build-test
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCV_SANITIZE=ON -DCV_FUZZ=ON "${launcher[@]}"
cmake --build "$build"

# ThreadSanitizer build: only the executables that hold concurrency tests.
tsan=build-tsan
tsan_targets=(BaseTests PlaybackTests LibraryTests OutputTests AnalysisTests RecorderTests ProxyTests)
cmake -S . -B "$tsan" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCV_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build "$tsan" --target "${tsan_targets[@]}"

# Sound servers the output tests play to (stopped when this script exits).
source tests/sound-servers.sh
cv_start_sound_servers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests run alone and tried up to three times; every other test must pass the first time:
# - a known intermittent fault, being chased: about one run in six, an export started from the
#   play manager differs by a few hundred bytes from the wave export driven by hand;
# - the JACK restart test counts the frames a dummy server delivers, and that server misses
#   periods of its own when the machine is loaded;
# - the player's device-list test once hung inside libjack's jack_client_close (a libjack
#   thread waiting on its own condition); a try that hangs is stopped after 180 s.
# No test may run longer than 15 minutes: a hang fails the run instead of stalling it.
flaky='^(PlayManagerTest.ExportWritesTheWaveExportsFile|JackOutput.RestartPlaysNothingLeftFromBeforeTheStop|PlayerConfigTest.DeviceListsOfTheSoundServers)$'
ctest --test-dir "$build" --output-on-failure -R "$flaky" --repeat until-pass:3 --timeout 180
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -E "$flaky" --timeout 900

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for t in "${tsan_targets[@]}"; do
  echo "ThreadSanitizer: $t"
  CV_TEST_TMP="$PWD/$tsan/testtmp" "$tsan/bin/$t" --gtest_filter='*Concurrency*' --gtest_brief=1
done
