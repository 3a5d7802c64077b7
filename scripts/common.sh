# Shared by the run and test commands: dependencies, then a configured build.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QH_DEPS_PREFIX="${QH_DEPS_PREFIX:-/opt/quillhaven-deps}"
export QH_WIN_DEPS_PREFIX="${QH_WIN_DEPS_PREFIX:-/opt/quillhaven-deps-win64}"
JOBS="${QH_JOBS:-$(nproc)}"

# ensure_deps [--linux | --windows]: see scripts/setup-deps.sh.
ensure_deps() {
  if [[ "$(id -u)" == 0 ]]; then
    bash "$ROOT/scripts/setup-deps.sh" "$@"
  else
    sudo -E bash "$ROOT/scripts/setup-deps.sh" "$@"
  fi
}

# configure_tree DIR [cmake options...]
configure_tree() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DQH_DEPS_PREFIX="$QH_DEPS_PREFIX" "$@" >/dev/null
}

# configure_windows_tree DIR [cmake options...]: a tree of Windows programs
# (MinGW-w64), whose build-time packer is built for this machine against the
# Linux prefix.
configure_windows_tree() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DQH_DEPS_PREFIX="$QH_WIN_DEPS_PREFIX" -DQH_HOST_DEPS_PREFIX="$QH_DEPS_PREFIX" "$@" >/dev/null
}

# build_tree DIR [cmake options...]: the whole tree.
build_tree() {
  configure_tree "$@"
  cmake --build "$1" -j "$JOBS"
}

# Runs a command under a virtual X display unless one is already there. The
# tests running at once share it: it must not reset when its last client
# leaves, which drops a connection that a test is making at that moment.
with_display() {
  if [[ -n "${DISPLAY:-}" ]]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
  fi
}
