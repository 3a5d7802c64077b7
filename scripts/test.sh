#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the formatting check,
# the whole suite (unit and engine tests, under a virtual display), then the
# unit and engine tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the unit tests under ThreadSanitizer; those
# two trees build beside the tests before them (build-sanitizers.log).
# Beside them, in the background: the Windows libraries, the Windows tree
# (build-win, MinGW-w64), its unit tests under Wine on a display of their
# own, then on that display the Windows build's engine tests (programs of the
# Linux tree, tests/wine); its output is shown at the end (and kept in
# build-win-test.log).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_deps --linux
bash "$ROOT/scripts/check-format.sh"

# Tests run at most half as many at once as there are cores (but at least
# 2): on this project's 8-core machines the ASan unit tests took 9.5
# CPU-minutes 8 at a time and 5.4 four at a time, in about the same 75-80 s,
# as tests beside one another mostly wait on the memory and the kernel.
TEST_JOBS=$((JOBS > 4 ? JOBS / 2 : JOBS))
export TEST_JOBS

# The Windows build's engine tests are programs of the Linux tree, built
# with it (QH_WINDOWS_TREE): the Windows part runs them once this file says
# that tree is built.
export ROOT JOBS
export linux_built="$ROOT/build/.built-for-the-wine-tests" main_pid=$$
rm -f "$linux_built"
# The Windows tree packs its archives with the Linux tree's packer, built
# first, instead of building the same program a second time.
export packer_built="$ROOT/build/.packer-built-for-the-windows-tree"
rm -f "$packer_built"

# wait_for FILE WHAT: until FILE is there; fails when the test command has
# ended without it.
wait_for() {
  while [[ ! -f "$1" ]]; do
    if ! kill -0 "$main_pid" 2>/dev/null; then
      echo "windows: no $2: the test command ended before the Linux tree made it"
      return 1
    fi
    sleep 5
  done
}

# On the Windows part's display: the Windows tree's unit tests under Wine,
# then the Windows build's engine tests, in the same Wine session.
windows_tests() {
  local tests=$SECONDS result=0
  ctest --test-dir "$ROOT/build-win" -L unit --output-on-failure -j "$TEST_JOBS" || result=1
  echo "windows: unit tests under Wine in $((SECONDS - tests)) s"
  wait_for "$linux_built" "engine tests" || return 1
  tests=$SECONDS
  # One at a time (they show windows), in a folder of the Linux tree of
  # their own, so that this ctest and the Linux tree's keep apart records.
  ctest --test-dir "$ROOT/build/tests/wine" --output-on-failure || result=1
  echo "windows: engine tests under Wine in $((SECONDS - tests)) s"
  return "$result"
}

# The Windows part: its own libraries, tree and display, so that nothing it
# does waits for the Linux trees or slows their tests' windows.
windows_part() {
  local start=$SECONDS
  ensure_deps --windows
  configure_windows_tree "$ROOT/build-win" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_WERROR=ON \
    -DQH_HOST_PACKER="$ROOT/build/tools/qhpack"
  wait_for "$packer_built" "packer" || return 1
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" cmake --build "$ROOT/build-win" -j "$JOBS"
  echo "windows: built in $((SECONDS - start)) s"
  # The function goes in the command's text: xvfb-run is a POSIX shell
  # script, and such a shell drops the exported functions of bash from the
  # environment it passes on.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c "$(declare -f wait_for windows_tests); windows_tests"
}
windows_log="$ROOT/build-win-test.log"
windows_part >"$windows_log" 2>&1 &
windows_pid=$!

status=0
# Line tables only (-g1, as the other trees): stack traces and the
# sanitizers' reports need no more, and they compile in about 30% less time
# than full debug information. Otherwise CMake's RelWithDebInfo (-O2,
# NDEBUG); the run command's configure of this tree keeps these cached flags.
configure_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQH_WINDOWS_TREE="$ROOT/build-win"
cmake --build "$ROOT/build" -j "$JOBS" --target qh_packer
touch "$packer_built"
cmake --build "$ROOT/build" -j "$JOBS"
touch "$linux_built"

# The sanitizer trees build one after the other beside the tests, at a lower
# priority, so that the tests run as fast as alone and the compilers take
# what the tests leave of the machine.
sanitizer_trees() {
  build_tree "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQH_WERROR=ON -DQH_SANITIZE=address
  touch "$ROOT/build-asan/.built"
  # The unit tests and the one engine test this tree runs.
  build_tree "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_WERROR=ON -DQH_SANITIZE=thread \
    -DQH_ENGINE_TESTS=map_tiles_tsan_test
}
sanitizer_log="$ROOT/build-sanitizers.log"
rm -f "$ROOT/build-asan/.built"
nice -n 10 bash -c "set -euo pipefail; source '$ROOT/scripts/common.sh'; $(declare -f sanitizer_trees); sanitizer_trees" \
  >"$sanitizer_log" 2>&1 &
sanitizer_pid=$!

# Here every engine test runs under the validation layer's synchronization
# check (QH_SYNC_VALIDATION, on outside the sanitizer trees); the wine label
# is the Windows part's.
with_display ctest --test-dir "$ROOT/build" -LE wine --output-on-failure -j "$TEST_JOBS" || status=1

# Waits for the AddressSanitizer tree (or the end of both builds).
while [[ ! -f "$ROOT/build-asan/.built" ]] && kill -0 "$sanitizer_pid" 2>/dev/null; do sleep 2; done
if [[ -f "$ROOT/build-asan/.built" ]]; then
  ctest --test-dir "$ROOT/build-asan" -L unit --output-on-failure -j "$TEST_JOBS" || status=1
  # Every engine test under the same sanitizers, with the display and the
  # validation layer: the real executable, windows, map chunks, text, audio.
  # Each test runs once: a message box is shown by a fresh run of the
  # executable, which inherits no lock of the engine's threads.
  with_display ctest --test-dir "$ROOT/build-asan" -L engine --output-on-failure -j "$TEST_JOBS" || status=1
fi

if wait "$sanitizer_pid"; then
  # A data race fails its test at the first report, with both stacks of a
  # lock-order inversion.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" \
    ctest --test-dir "$ROOT/build-tsan" -L unit --output-on-failure -j "$TEST_JOBS" || status=1
  # One engine test in the TSan tree: map chunks rendered on loader threads
  # while the game thread draws tiles and makes samplers.
  # The driver's own threads are not instrumented: scripts/tsan-lavapipe.supp.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/scripts/tsan-lavapipe.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}" \
    with_display ctest --test-dir "$ROOT/build-tsan" -R '^map_tiles_tsan_test\.' \
    --output-on-failure || status=1
else
  echo "---- The sanitizer trees' build failed ----"
  tail -n 60 "$sanitizer_log"
  status=1
fi

windows_status=0
wait "$windows_pid" || windows_status=1
echo "---- The Windows tree (build-win) ----"
cat "$windows_log"
if ((windows_status)); then
  echo "The Windows part failed."
  status=1
fi

if ((status)); then
  echo "Some tests failed."
else
  echo "All tests passed."
fi
exit "$status"
