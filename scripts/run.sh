#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine's main job in a window
# (under a virtual display when there is none).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_deps
build_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$ROOT/build/app"
with_display ./quillhaven
