#!/usr/bin/env bash
# Makes the author's kits, one download for each system an author works on:
#   scripts/make-kits.sh [--linux | --windows] [OUTPUT_FOLDER]
# OUTPUT_FOLDER (default: dist/ in the checkout) receives
# quillhaven-kit-windows.zip and quillhaven-kit-linux.tar.gz (--linux or
# --windows: that one only). Each holds one
# folder: the engine with its DLL or libraries and its core archives, the
# packer, the author's guide (docs/), a starter game (hello/, the guide's
# first game, taken from docs/README.md) and README.txt (scripts/kit/).
# The engine and packer files are the trees' target qh_ship_files (ship/):
# build/ (QH_LINUX_TREE) and build-win/ (QH_WINDOWS_TREE), configured here
# when they are not yet; only that target is built. Installs what is
# missing (setup-deps) first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

systems=(linux windows)
case "${1:-}" in
  --linux | --windows)
    systems=("${1#--}")
    shift
    ;;
esac
output="${1:-$ROOT/dist}"
mkdir -p "$output"
output="$(cd "$output" && pwd)"
linux_tree="${QH_LINUX_TREE:-$ROOT/build}"
windows_tree="${QH_WINDOWS_TREE:-$ROOT/build-win}"

if ((${#systems[@]} == 2)); then ensure_deps; else ensure_deps "--${systems[0]}"; fi
tree_of() { if [[ "$1" == linux ]]; then echo "$linux_tree"; else echo "$windows_tree"; fi; }
for system in "${systems[@]}"; do
  tree="$(tree_of "$system")"
  if [[ ! -f "$tree/CMakeCache.txt" ]]; then
    if [[ "$system" == linux ]]; then
      configure_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    else
      configure_windows_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
  fi
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" cmake --build "$tree" -j "$JOBS" --target qh_ship_files
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# The guide's first game: its blocks named "hello/..." (```json hello/project.json).
write_starter() { # folder
  mkdir -p "$1/hello/scripts"
  awk -v dir="$1" '
    /^```[a-z]+ hello\// { file = dir "/" $2; printf "" > file; next }
    /^```/ { if (file != "") close(file); file = ""; next }
    file != "" { print > file }' "$ROOT/docs/README.md"
  [[ -s "$1/hello/project.json" && -s "$1/hello/scripts/main.lua" ]] ||
    { echo "make-kits: docs/README.md gave no hello/ game" >&2; exit 1; }
}

kit() { # system tree readme
  local folder="$stage/quillhaven-kit-$1"
  mkdir -p "$folder"
  cp -a "$2/ship/engine/." "$folder/"
  cp -a "$2/ship/qhpack"* "$folder/"
  cp -r "$ROOT/docs" "$folder/docs"
  write_starter "$folder"
  cp "$ROOT/scripts/kit/$3" "$folder/README.txt"
}

for system in "${systems[@]}"; do
  kit "$system" "$(tree_of "$system")" "README-$system.txt"
  if [[ "$system" == linux ]]; then
    kit_file="$output/quillhaven-kit-linux.tar.gz"
    rm -f "$kit_file"
    tar -C "$stage" --owner=0 --group=0 -czf "$kit_file" quillhaven-kit-linux
  else
    kit_file="$output/quillhaven-kit-windows.zip"
    rm -f "$kit_file"
    (cd "$stage" && zip -q -r "$kit_file" quillhaven-kit-windows)
  fi
  echo "make-kits: $kit_file ($(du -k "$kit_file" | cut -f1) KiB)"
done
