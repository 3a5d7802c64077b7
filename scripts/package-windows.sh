#!/usr/bin/env bash
# Makes the folder a game ships in for 64-bit Windows, and a zip of it:
#   scripts/package-windows.sh [GAME_FOLDER [OUTPUT_FOLDER [PACK OPTIONS...]]]
# GAME_FOLDER holds the game's project.json (default, or "": the sample,
# samples/arch, with its DejaVu Sans and its Quillhaven.ini); OUTPUT_FOLDER
# receives NAME-windows/ and NAME-windows.zip, NAME being the project's name
# (default: dist/ in the checkout). PACK OPTIONS are the packer's own (such
# as --font NAME FILE), given to the pack as an author's own pack takes them.
# The folder holds quillhaven.exe (for the GUI subsystem, with the game's
# title, author, year and version as its version information and the
# game's icon.png, or the engine's icon: scripts/windows_resources.py), the
# DLL it needs (OpenAL Soft), the
# engine's archives c1.qha and c2.qha, the game's arch.qha and the
# Quillhaven.ini naming it (the game folder's own Quillhaven.ini if it has
# one). A player needs nothing else but a Vulkan driver.
# Installs what is missing (setup-deps), builds the Windows engine's files
# to ship in build-win/ (or the Windows tree QH_WINDOWS_TREE names; target
# qh_ship_files) and ships the game with the tree's build-time packer:
# `qhpack --ship GAME OUTPUT --for windows`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

die() {
  echo "package-windows: $*" >&2
  exit 1
}

game="${1:-}"
output="${2:-$ROOT/dist}"
options=("${@:3}")
staged=""
trap '[[ -z "$staged" ]] || rm -rf "$staged"' EXIT
if [[ -n "$game" ]]; then
  [[ -f "$game/project.json" ]] || die "$game has no project.json"
  game="$(cd "$game" && pwd)"
else
  # The sample as the build packs it beside the executable (assets/CMakeLists.txt),
  # with the configuration beside it there.
  staged="$(mktemp -d)"
  cp -r "$ROOT/samples/arch" "$staged/sample"
  cp "$ROOT/samples/Quillhaven.ini" "$staged/sample/"
  game="$staged/sample"
  options=(--font DejaVuSans /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "${options[@]}")
fi
mkdir -p "$output"
output="$(cd "$output" && pwd)"

ensure_deps
tree="${QH_WINDOWS_TREE:-$ROOT/build-win}"
# The executable carries the game's texts and icon (the sample's by default).
resources="$game"
[[ -z "$staged" ]] || resources="$ROOT/samples/arch"
configure_windows_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_PACKAGE_RESOURCES="$resources"
CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" cmake --build "$tree" -j "$JOBS" --target qh_ship_files \
  qh_packaged_executable
# The tree's build-time packer: one it builds in host-packer/, or the Linux
# tree's that the test command handed it (QH_HOST_PACKER), brought up to date.
packer="$(sed -n 's/^QH_HOST_PACKER:FILEPATH=//p' "$tree/CMakeCache.txt")"
if [[ -n "$packer" ]]; then
  cmake --build "$(dirname "$(dirname "$packer")")" -j "$JOBS" --target qh_packer
else
  packer="$tree/host-packer/tools/qhpack"
fi
[[ -x "$packer" ]] || die "the Windows tree has no build-time packer at $packer"
# The engine's files to ship, with the executable that carries the game's
# resources in place of the engine's own.
engine="$(mktemp -d)"
trap '[[ -z "$staged" ]] || rm -rf "$staged"; rm -rf "$engine"' EXIT
cp -r "$tree/ship/engine/." "$engine/"
x86_64-w64-mingw32-strip -o "$engine/quillhaven.exe" "$tree/packaged/quillhaven.exe"
"$packer" --ship "$game" "$output" --for windows --engine "$engine" "${options[@]}"

name="$(sed -n 's/^[[:space:]]*codename[[:space:]]*=[[:space:]]*//p' "$game/Quillhaven.ini" 2>/dev/null | head -n1 | tr -d '\r')"
[[ -n "$name" ]] || name="$(sed -n 's/.*"name"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$game/project.json" | head -n1)"
folder="$output/$name-windows"
[[ -f "$folder/quillhaven.exe" ]] || die "no $folder/quillhaven.exe after shipping"
# Everything the executable imports is a system DLL or one beside it.
imports="$(x86_64-w64-mingw32-objdump -p "$folder/quillhaven.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
for dll in $imports; do
  [[ -f "$folder/$dll" ]] && continue
  case "${dll,,}" in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll | advapi32.dll | \
      imm32.dll | setupapi.dll | version.dll | winmm.dll | msvcrt.dll | dwmapi.dll | cfgmgr32.dll | \
      hid.dll | shlwapi.dll | uxtheme.dll | dinput8.dll | xinput1_4.dll | api-ms-win-*.dll) ;;
    *) die "quillhaven.exe needs $dll, which a player's Windows does not have" ;;
  esac
done
echo "package-windows: $folder and $folder.zip"
