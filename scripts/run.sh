#!/usr/bin/env bash
# Installs what is missing, builds what the sample needs, and runs the sample
# game in a window.
# Without a display it runs under a virtual one for a few seconds, saves a
# screenshot (build/screenshot.xwd) and stops the game with SIGINT.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The Linux libraries only: the Windows prefix is for the Windows and test
# commands, which set it up themselves.
ensure_deps --linux
# Only what the sample needs: the engine with its archives in build/app and
# the packer in build/tools (the test command builds the rest of the tree).
configure_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS" --target qh_sample
cd "$ROOT/build/app"
# Machines without a sound device (servers, virtual displays) still start
# the game: OpenAL Soft takes the first of its drivers that loads (pulse,
# then alsa, then null) even when that one has no device to open, so the
# null driver is chosen here when neither a sound server nor a sound card is
# there.
if [[ -z "${ALSOFT_DRIVERS:-}" ]]; then
  pulse_socket="${PULSE_SERVER:-${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/pulse/native}"
  if [[ -S "$pulse_socket" ]]; then
    export ALSOFT_DRIVERS=pulse,alsa,null
  elif compgen -G "/dev/snd/pcmC*p" >/dev/null; then
    export ALSOFT_DRIVERS=alsa,null
  else
    export ALSOFT_DRIVERS=null
  fi
fi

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
  # A command started with SIGINT ignored (nohup, a background job of a
  # script) hands that on to the game, which then only hears SIGTERM.
  local tries=0
  while kill -0 "$game" 2>/dev/null && ((tries++ < 100)); do sleep 0.1; done
  kill -TERM "$game" 2>/dev/null || true
  wait "$game"
}
xvfb-run -a -s "-screen 0 1280x720x24" \
  bash -c "$(declare -f run_for_a_while); ROOT='$ROOT'; run_for_a_while"
