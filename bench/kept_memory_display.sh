#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own whose memory allocator keeps
# what it frees, and ends the display after it:
#   bench/kept_memory_display.sh build/bench/sprite_game_bench --benchmark_filter=vs_peer
#
# Xvfb reads each request into a per-client buffer that grows to the
# request's size and shrinks back to 4 KB after a big one. A software
# Vulkan present without DRI3 sends every frame as one 1.9 MB PutImage, so
# the buffer is given back to the kernel and taken again every frame; on
# this machine (a virtual machine) fresh pages can cost the server ~10 ms a
# frame (display_put_image_bench). With glibc told to allocate big buffers
# from its heap and keep them, the same frames cost the server a fraction of
# a millisecond. The peer engine presents through shared memory and sends no
# big requests, so only the engine's figures change. Only the X server gets
# the settings: the games and benchmarks run with the allocator as it is.
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: $0 COMMAND [ARGUMENTS...]" >&2; exit 2; }

number_file="$(mktemp)"
MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=268435456 \
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp \
  3>"$number_file" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$number_file"' EXIT
for _ in $(seq 100); do
  [[ -s "$number_file" ]] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$number_file" ]] || { echo "Xvfb gave no display number" >&2; exit 1; }
DISPLAY=":$(head -n1 "$number_file")" "$@"
