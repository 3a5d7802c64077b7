#!/usr/bin/env bash
# Installs what is missing, builds, and runs the sample game in a window.
# Without a display it runs under a virtual one for a few seconds, saves a
# screenshot (build/screenshot.xwd) and stops the game with SIGINT.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_deps
build_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$ROOT/build/app"
# Machines without a sound device (servers, virtual displays) still start
# the game: OpenAL Soft falls back to its null driver.
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-pulse,alsa,null}"

if [[ -n "${DISPLAY:-}" ]]; then
  exec ./quillhaven
fi

run_for_a_while() {
  set -m  # the game gets SIGINT's default handling, not a background job's
  ./quillhaven &
  local game=$!
  sleep "${QH_RUN_SECONDS:-5}"
  xwd -root -silent -out "$ROOT/build/screenshot.xwd" || true
  kill -INT "$game"
  wait "$game"
}
xvfb-run -a -s "-screen 0 1280x720x24" \
  bash -c "$(declare -f run_for_a_while); ROOT='$ROOT'; run_for_a_while"
