#!/usr/bin/env bash
# Makes the folder a game ships in for 64-bit Windows, and a zip of it:
#   scripts/package-windows.sh [GAME_FOLDER] [OUTPUT_FOLDER]
# GAME_FOLDER holds the game's project.json (default: the sample,
# samples/arch); OUTPUT_FOLDER receives NAME-windows/ and NAME-windows.zip,
# NAME being the project's name (default: dist/ in the checkout).
# The folder holds quillhaven.exe (for the GUI subsystem, with the game's
# title, author, year and version as its version information and the
# game's icon.png, or the engine's icon: scripts/windows_resources.py), the
# DLL it needs (OpenAL Soft), the
# engine's archives c1.qha and c2.qha, the game's arch.qha and the
# Quillhaven.ini naming it (the game folder's own Quillhaven.ini if it has
# one). A player needs nothing else but a Vulkan driver.
# Installs what is missing (setup-deps) and builds in build-win/ (or the
# Windows tree QH_WINDOWS_TREE names).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

die() {
  echo "package-windows: $*" >&2
  exit 1
}

game="${1:-}"
output="${2:-$ROOT/dist}"
if [[ -n "$game" ]]; then
  [[ -f "$game/project.json" ]] || die "$game has no project.json"
  game="$(cd "$game" && pwd)"
fi
mkdir -p "$output"
output="$(cd "$output" && pwd)"

ensure_deps
tree="${QH_WINDOWS_TREE:-$ROOT/build-win}"
# The same packing as the sample's beside the executable (assets/CMakeLists.txt).
# The executable carries the game's texts and icon (the sample's by default).
configure_windows_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_PACKAGE_GAME="$game" \
  -DQH_PACKAGE_RESOURCES="${game:-$ROOT/samples/arch}"
CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" cmake --build "$tree" -j "$JOBS" --target qh_packaged_executable
if [[ -n "$game" ]]; then
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" cmake --build "$tree" -j "$JOBS" --target qh_package
  packed="$tree/package"
else
  CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" cmake --build "$tree" -j "$JOBS" --target qh_sample
  packed="$tree/app"
fi

name="$(sed -n 's/^[[:space:]]*codename[[:space:]]*=[[:space:]]*//p' "$packed/Quillhaven.ini" | head -n1 | tr -d '\r')"
[[ -n "$name" ]] || die "$packed/Quillhaven.ini names no codename"
folder="$output/$name-windows"
rm -rf "$folder" "$folder.zip"
mkdir -p "$folder"
# The build keeps its debugging information; the shipped program does not.
x86_64-w64-mingw32-strip -o "$folder/quillhaven.exe" "$tree/packaged/quillhaven.exe"
for dll in "$tree"/app/*.dll; do
  x86_64-w64-mingw32-strip -o "$folder/$(basename "$dll")" "$dll"
done
cp "$tree/app/c1.qha" "$tree/app/c2.qha" "$folder/"
cp "$packed/arch.qha" "$packed/Quillhaven.ini" "$folder/"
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
(cd "$output" && rm -f "$name-windows.zip" && zip -q -r "$name-windows.zip" "$name-windows")
echo "package-windows: $folder and $folder.zip"
