#!/usr/bin/env bash
# Fills a corpus folder per fuzz target from the tests' fixtures: the source
# files the packer reads, every entry of the fixture archives a normal build
# packed, and the few seeds kept in fuzz/seeds/. The fuzzing build packs no
# archives, so NORMAL_BUILD_DIR must hold a normal build (its packer and
# fixture archives: `cmake --build NORMAL_BUILD_DIR`) before this runs.
#   fuzz/make-seeds.sh NORMAL_BUILD_DIR CORPUS_DIR
set -euo pipefail
build="$1"
out="$2"
src="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$src/tests/fixtures"
packer="$build/tools/qhpack"
[[ -x "$packer" && -d "$build/fixtures" ]] || {
  echo "make-seeds: $build holds no normal build (no $packer or $build/fixtures);" \
    "configure and build it first (cmake -S . -B $build -G Ninja && cmake --build $build)" >&2
  exit 1
}

seed() { # target file...
  local target="$1"
  shift
  mkdir -p "$out/$target"
  for file in "$@"; do cp "$file" "$out/$target/$(echo "$file" | sha1sum | cut -c1-16)"; done
}

# Every entry of every fixture archive, for every reader of entries; named by
# archive and entry number, since archives share entry numbers (a "main"
# Script in two projects is one number).
entries="$out/.entries"
mkdir -p "$entries"
archives=("$build"/fixtures/*.qha "$build"/app/*.qha)
for archive in "${archives[@]}"; do
  [[ -f "$archive" ]] || continue
  from="$(basename "$(dirname "$archive")")-$(basename "$archive" .qha)"
  "$packer" --list "$archive" | while read -r number _; do
    "$packer" --cat "$archive" "$number" >"$entries/$from-$number"
  done
done
for target in map_entry font_entry image_entry script_entry lore_entry \
  program_entry setup_dat bit_reader; do
  seed "$target" "$entries"/*
done
seed audio_entry "$build"/fixtures/audio/*.opus
seed archive_index "${archives[@]}"
seed packer_png $(find "$fixtures" -name '*.png')
seed packer_tmj $(find "$fixtures" -name '*.tmj')
seed packer_lore $(find "$fixtures" -name '*.lore')
seed packer_script $(find "$fixtures" -name '*.lua')
seed packer_font_json $(find "$fixtures" -name '*.font.json')
seed packer_project_json $(find "$fixtures" -name 'project.json')
for kept in "$src"/fuzz/seeds/*/; do seed "$(basename "$kept")" "$kept"*; done
# Readers without fixture files start from nothing.
mkdir -p "$out/save_file" "$out/pipeline_cache"
rm -rf "$entries"
echo "make-seeds: corpora in $out"
