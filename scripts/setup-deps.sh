#!/usr/bin/env bash
# Installs everything the engine needs on Debian 12: the distribution's packages,
# then five libraries built from Debian's own source packages into a prefix
# outside the checkout. Safe to repeat: a matching stamp skips the build.
#   scripts/setup-deps.sh [--fuzz]
set -euo pipefail

PREFIX="${QH_DEPS_PREFIX:-/opt/quillhaven-deps}"
WORK="${QH_DEPS_WORK:-/var/tmp/quillhaven-deps-build}"
JOBS="$(nproc)"

# Bump RECIPE when a build flag below changes, so old prefixes rebuild.
RECIPE=4
STAMP_TEXT="recipe=$RECIPE libsdl3=3.2.10+ds-1 lua5.5=5.5.1 openal-soft=1:1.24.2-1 vulkan-memory-allocator=3.4.0+dfsg chipmunk=7.0.3-5"

die() { echo "setup-deps: $*" >&2; exit 1; }

PACKAGES=(
  cmake ninja-build pkg-config g++ mold dpkg-dev ca-certificates xz-utils
  libvulkan-dev libvulkan-volk-dev mesa-vulkan-drivers vulkan-validationlayers
  glslc spirv-tools xvfb xauth x11-apps xdotool clang-format
  libfreetype-dev zlib1g-dev libjsoncpp-dev liblz4-dev libpng-dev
  libopusfile-dev libopus-dev libogg-dev opus-tools sox
  libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxkbcommon-dev libxtst-dev libudev-dev libdbus-1-dev
  libpulse-dev libasound2-dev
)

# --fuzz (or QH_SETUP_FUZZ=1): also clang and its libFuzzer runtime
# (libclang_rt.fuzzer, in libclang-rt-14-dev on Debian 12) for -DQH_FUZZ=ON;
# the package clang gives the commands clang and clang++ that the README names.
if [[ "${1:-}" == "--fuzz" || "${QH_SETUP_FUZZ:-}" == 1 ]]; then
  PACKAGES+=(clang clang-14 libclang-rt-14-dev)
fi

install_packages() {
  # One query for all: each run of dpkg-query reads the whole package database.
  local missing=() p name status
  local -A installed=()
  while read -r name status; do
    [[ "$status" == "install ok installed" ]] && installed["$name"]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
  for p in "${PACKAGES[@]}"; do
    [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "setup-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q || die "apt-get update failed"
    apt-get install -y -q --no-install-recommends "${missing[@]}" || die "installing packages failed: ${missing[*]}"
  fi
}

# The mirror the machine already uses, read from its own apt configuration.
mirror_uri() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
  fi
  if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    uri="$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)"
  fi
  [[ -n "$uri" ]] || die "no Debian mirror found in the apt configuration"
  echo "$uri"
}

# name=version tarball sha256
SOURCES=(
  "libsdl3=3.2.10+ds-1 libsdl3_3.2.10+ds.orig.tar.xz dede2b1f08d2a7c6c5ec558258de75c846c5e3ea5e5687f8b2f9d896c8467335"
  "lua5.5=5.5.1-1 lua5.5_5.5.1.orig.tar.gz 1c4b4068d67061f2a2231ad2b5422e77acea1487ea9890f6320af614f4373dce"
  "openal-soft=1:1.24.2-1 openal-soft_1.24.2.orig.tar.gz 7efd383d70508587fbc146e4c508771a2235a5fc8ae05bf6fe721c20a348bd7c"
  "vulkan-memory-allocator=3.4.0+dfsg-1 vulkan-memory-allocator_3.4.0+dfsg.orig.tar.gz 742b45d3e0234cc46d45ac5e187da548222b5e7f286af2f0db1cd46987897646"
  "chipmunk=7.0.3-5 chipmunk_7.0.3.orig.tar.gz 1e6f093812d6130e45bdf4cb80280cb3c93d1e1833d8cf989d554d7963b7899a"
)

# Tarballs whose file is missing or does not match its checksum.
missing_tarballs() {
  local entry spec tarball sum
  for entry in "${SOURCES[@]}"; do
    read -r spec tarball sum <<<"$entry"
    [[ -f "$WORK/tarballs/$tarball" ]] && echo "$sum  $WORK/tarballs/$tarball" | sha256sum -c --status ||
      echo "$entry"
  done
}

# First straight from the mirror's pool, where Debian keeps each source package's
# files (pool/main/LETTER/PACKAGE/, LETTER being "libX" for a lib package), with
# apt's own downloader checking each checksum: a few seconds, where the source
# lists of three suites take about a minute to fetch. What that does not yield
# is then fetched through the source lists.
fetch_sources() {
  local uri entry spec tarball sum name letter
  uri="$(mirror_uri)"
  mkdir -p "$WORK/tarballs"
  while read -r spec tarball sum; do
    [[ -n "$spec" ]] || continue
    name="${spec%%=*}"
    letter="${name:0:1}"
    [[ "$name" == lib?* ]] && letter="${name:0:4}"
    /usr/lib/apt/apt-helper -o APT::Sandbox::User=root -q download-file \
      "${uri%/}/pool/main/$letter/$name/$tarball" "$WORK/tarballs/$tarball" "SHA256:$sum" \
      >/dev/null 2>&1 || rm -f "$WORK/tarballs/$tarball" "$WORK/tarballs/$tarball.FAILED"
  done < <(missing_tarballs)
  [[ -z "$(missing_tarballs)" ]] || fetch_sources_from_lists "$uri"
}

fetch_sources_from_lists() {
  local apt="$WORK/apt" uri="$1"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$WORK/tarballs"
  : >"$apt/sources.list"
  for suite in bookworm trixie forky; do
    echo "deb-src $uri $suite main" >>"$apt/sources.list"
  done
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" -q update >/dev/null || die "apt-get update of the source lists failed"
  for entry in "${SOURCES[@]}"; do
    read -r spec tarball sum <<<"$entry"
    local file="$WORK/tarballs/$tarball"
    if [[ ! -f "$file" ]] || ! echo "$sum  $file" | sha256sum -c --status; then
      rm -f "$file"
      (cd "$WORK/tarballs" && apt-get "${opts[@]}" -q source --download-only --tar-only "$spec" >/dev/null) ||
        die "download of ${spec%%=*} failed"
      [[ -f "$file" ]] || die "download of ${spec%%=*} did not yield $tarball"
      echo "$sum  $file" | sha256sum -c --status || die "checksum mismatch for ${spec%%=*} ($tarball)"
    fi
  done
}

unpack() { # tarball -> directory holding its single top folder
  local dir="$WORK/src/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xf "$WORK/tarballs/$1" -C "$dir" || die "unpacking $1 failed"
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

build_sdl() {
  local src
  src="$(unpack libsdl3_3.2.10+ds.orig.tar.xz)"
  cmake -S "$src" -B "$WORK/build/sdl" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_X11=ON -DSDL_VULKAN=ON -DSDL_JOYSTICK=ON -DSDL_HIDAPI=ON -DSDL_VIRTUAL_JOYSTICK=ON \
    -DSDL_AUDIO=OFF -DSDL_RENDER=OFF -DSDL_GPU=OFF -DSDL_CAMERA=OFF \
    -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF \
    >"$WORK/sdl.log" 2>&1 || die "SDL3 configure failed (see $WORK/sdl.log)"
  cmake --build "$WORK/build/sdl" -j "$JOBS" >>"$WORK/sdl.log" 2>&1 || die "SDL3 build failed (see $WORK/sdl.log)"
}

install_sdl() {
  cmake --install "$WORK/build/sdl" >>"$WORK/sdl.log" 2>&1 || die "SDL3 install failed (see $WORK/sdl.log)"
}

# Lua is compiled as C++ so that a Lua error unwinds C++ frames.
build_lua() {
  local src obj="$WORK/build/lua"
  src="$(unpack lua5.5_5.5.1.orig.tar.gz)"
  rm -rf "$obj" && mkdir -p "$obj"
  local files=()
  for f in "$src"/src/*.c; do
    case "$(basename "$f")" in lua.c | luac.c) ;; *) files+=("$f") ;; esac
  done
  for f in "${files[@]}"; do
    echo "g++ -x c++ -O2 -DNDEBUG -DLUA_USE_LINUX -fPIC -c $f"
  done >"$WORK/lua.log"
  printf '%s\n' "${files[@]}" | xargs -P "$JOBS" -I{} sh -c \
    'g++ -x c++ -std=c++17 -O2 -DNDEBUG -DLUA_USE_LINUX -fPIC -c "$1" -o "$2/$(basename "$1" .c).o"' _ {} "$obj" \
    >>"$WORK/lua.log" 2>&1 || die "Lua build failed (see $WORK/lua.log)"
  mkdir -p "$PREFIX/lib" "$PREFIX/include/lua5.5"
  rm -f "$PREFIX/lib/liblua5.5-cxx.a"
  ar rcs "$PREFIX/lib/liblua5.5-cxx.a" "$obj"/*.o || die "Lua archive failed"
  cp "$src"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$PREFIX/include/lua5.5/"
  install_lua_source "$src"
}

# The library's sources, for the sanitizer build, which compiles Lua in under
# its own flags with the C API checks switched on.
install_lua_source() {
  local dest="$PREFIX/src/lua5.5"
  rm -rf "$dest" && mkdir -p "$dest"
  cp "$1"/src/*.c "$1"/src/*.h "$dest/" || die "copying the Lua sources failed"
  rm -f "$dest/lua.c" "$dest/luac.c"
}

build_openal() {
  local src
  src="$(unpack openal-soft_1.24.2.orig.tar.gz)"
  cmake -S "$src" -B "$WORK/build/openal" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DALSOFT_EXAMPLES=OFF -DALSOFT_UTILS=OFF -DALSOFT_NO_CONFIG_UTIL=ON \
    -DALSOFT_INSTALL_EXAMPLES=OFF -DALSOFT_INSTALL_UTILS=OFF \
    -DALSOFT_BACKEND_PULSEAUDIO=ON -DALSOFT_REQUIRE_PULSEAUDIO=ON \
    -DALSOFT_BACKEND_ALSA=ON -DALSOFT_REQUIRE_ALSA=ON \
    -DALSOFT_BACKEND_WAVE=ON -DALSOFT_BACKEND_PIPEWIRE=OFF -DALSOFT_BACKEND_JACK=OFF \
    -DALSOFT_BACKEND_OSS=OFF -DALSOFT_BACKEND_SNDIO=OFF -DALSOFT_BACKEND_PORTAUDIO=OFF \
    -DALSOFT_BACKEND_SDL2=OFF -DALSOFT_BACKEND_SDL3=OFF -DALSOFT_BACKEND_SOLARIS=OFF \
    >"$WORK/openal.log" 2>&1 || die "OpenAL Soft configure failed (see $WORK/openal.log)"
  cmake --build "$WORK/build/openal" -j "$JOBS" >>"$WORK/openal.log" 2>&1 || die "OpenAL Soft build failed (see $WORK/openal.log)"
}

install_openal() {
  cmake --install "$WORK/build/openal" >>"$WORK/openal.log" 2>&1 || die "OpenAL Soft install failed (see $WORK/openal.log)"
}

build_vma() {
  local src
  src="$(unpack vulkan-memory-allocator_3.4.0+dfsg.orig.tar.gz)"
  mkdir -p "$PREFIX/include"
  cp "$src/include/vk_mem_alloc.h" "$PREFIX/include/" || die "Vulkan Memory Allocator header missing"
}

# Chipmunk in release mode: its debug build prints a banner and aborts on soft checks.
build_chipmunk() {
  local src obj="$WORK/build/chipmunk"
  src="$(unpack chipmunk_7.0.3.orig.tar.gz)"
  rm -rf "$obj" && mkdir -p "$obj"
  local f
  for f in "$src"/src/*.c; do
    [[ "$(basename "$f")" == cpHastySpace.c ]] && continue
    echo "$f"
  done | xargs -P "$JOBS" -I{} sh -c \
    'gcc -std=gnu99 -O2 -DNDEBUG -DCP_USE_DOUBLES=1 -fPIC -I"$3/include" -c "$1" -o "$2/$(basename "$1" .c).o"' _ {} "$obj" "$src" \
    >"$WORK/chipmunk.log" 2>&1 || die "Chipmunk2D build failed (see $WORK/chipmunk.log)"
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  rm -f "$PREFIX/lib/libchipmunk.a"
  ar rcs "$PREFIX/lib/libchipmunk.a" "$obj"/*.o || die "Chipmunk2D archive failed"
  rm -rf "$PREFIX/include/chipmunk"
  cp -r "$src/include/chipmunk" "$PREFIX/include/"
}

# The libraries build side by side, each in a job of its own with its own log:
# SDL3's and OpenAL Soft's configure steps run one check at a time, and
# Lua's and Chipmunk2D's compiles are short, so one library's build fills the
# cores another leaves idle. Every job is waited for; the installs into the
# prefix then run one after the other.
build_libraries() {
  local names=(sdl openal lua chipmunk) pids=() failed=0 i
  for i in "${names[@]}"; do
    (
      local from=$SECONDS
      "build_$i"
      echo "setup-deps: $i built in $((SECONDS - from)) s"
    ) &
    pids+=("$!")
  done
  for i in "${pids[@]}"; do
    wait "$i" || failed=1
  done
  ((failed == 0)) || die "building the libraries failed (the messages above say which)"
  install_sdl
  install_openal
}

main() {
  [[ "$(id -u)" == 0 ]] || die "run as root (it installs packages)"
  install_packages
  if [[ -f "$PREFIX/stamp" && "$(cat "$PREFIX/stamp")" == "$STAMP_TEXT" ]]; then
    echo "setup-deps: $PREFIX is up to date"
    return 0
  fi
  local start=$SECONDS
  rm -f "$PREFIX/stamp"
  mkdir -p "$WORK" "$PREFIX"
  fetch_sources
  echo "setup-deps: sources fetched in $((SECONDS - start)) s; building libraries into $PREFIX"
  build_vma
  build_libraries
  echo "$STAMP_TEXT" >"$PREFIX/stamp"
  rm -rf "$WORK/src" "$WORK/build"
  echo "setup-deps: libraries built in $((SECONDS - start)) s"
}

main "$@"
