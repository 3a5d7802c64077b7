#!/usr/bin/env bash
# Installs everything the engine needs on Debian 12: the distribution's packages,
# then five libraries built from Debian's own source packages into a prefix
# outside the checkout, and every library of the Windows build cross-compiled
# with MinGW-w64 into a prefix of its own. Safe to repeat: a matching stamp
# skips a prefix's build.
#   scripts/setup-deps.sh [--fuzz] [--linux | --windows]
# --linux: the packages and the Linux prefix only; --windows: the packages
# and the Windows prefix only (the test command builds that one beside the
# Linux work).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PREFIX="${QH_DEPS_PREFIX:-/opt/quillhaven-deps}"
WORK="${QH_DEPS_WORK:-/var/tmp/quillhaven-deps-build}"
JOBS="$(nproc)"

# Bump RECIPE when a build flag below changes, so old prefixes rebuild.
RECIPE=5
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
  patch make zip unzip libarchive-dev
)
# The Windows side only: its compiler and Wine, which runs its programs.
WIN_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine)

WANT_LINUX=1
WANT_WINDOWS=1
for arg in "$@"; do
  case "$arg" in
    --fuzz) QH_SETUP_FUZZ=1 ;;
    --linux) WANT_WINDOWS=0 ;;
    --windows) WANT_LINUX=0 ;;
    *) die "unknown option $arg (--fuzz, --linux, --windows)" ;;
  esac
done
if ((WANT_WINDOWS)); then PACKAGES+=("${WIN_PACKAGES[@]}"); fi

# --fuzz (or QH_SETUP_FUZZ=1): also clang and its libFuzzer runtime
# (libclang_rt.fuzzer, in libclang-rt-14-dev on Debian 12) for -DQH_FUZZ=ON;
# the package clang gives the commands clang and clang++ that the README names.
if [[ "${QH_SETUP_FUZZ:-}" == 1 ]]; then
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

# Tarballs of a list (SOURCES or WIN_SOURCES) whose file is missing or does
# not match its checksum.
missing_tarballs() {
  local -n list="$1"
  local entry spec tarball sum
  for entry in "${list[@]}"; do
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
  local sources="$1" uri entry spec tarball sum name letter
  uri="$(mirror_uri)"
  mkdir -p "$WORK/tarballs"
  while read -r spec tarball sum; do
    [[ -n "$spec" ]] || continue
    name="${spec%%=*}"
    letter="${name:0:1}"
    [[ "$name" == lib?* ]] && letter="${name:0:4}"
    for pool in "${uri%/}/pool/main" "${uri%/}-security/pool/updates/main"; do
      /usr/lib/apt/apt-helper -o APT::Sandbox::User=root -q download-file \
        "$pool/$letter/$name/$tarball" "$WORK/tarballs/$tarball" "SHA256:$sum" \
        >/dev/null 2>&1 && break
      rm -f "$WORK/tarballs/$tarball" "$WORK/tarballs/$tarball.FAILED"
    done
  done < <(missing_tarballs "$sources")
  [[ -z "$(missing_tarballs "$sources")" ]] || fetch_sources_from_lists "$uri" "$sources"
}

fetch_sources_from_lists() {
  local apt="$WORK/apt" uri="$1"
  local -n list="$2"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$WORK/tarballs"
  : >"$apt/sources.list"
  for suite in bookworm trixie forky; do
    echo "deb-src $uri $suite main" >>"$apt/sources.list"
  done
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" -q update >/dev/null || die "apt-get update of the source lists failed"
  for entry in "${list[@]}"; do
    read -r spec tarball sum <<<"$entry"
    local file="$WORK/tarballs/$tarball"
    if [[ ! -f "$file" ]] || ! echo "$sum  $file" | sha256sum -c --status; then
      rm -f "$file"
      # A Debian tarball (the package's patches) is no "tar" to apt: fetched
      # with the rest of its source package.
      local only=(--tar-only)
      [[ "$tarball" == *.debian.tar.* ]] && only=()
      (cd "$WORK/tarballs" && apt-get "${opts[@]}" -q source --download-only "${only[@]}" "$spec" >/dev/null) ||
        die "download of ${spec%%=*} failed"
      [[ -f "$file" ]] || die "download of ${spec%%=*} did not yield $tarball"
      echo "$sum  $file" | sha256sum -c --status || die "checksum mismatch for ${spec%%=*} ($tarball)"
    fi
  done
}

# The flags that make a library's messages (its checks' __FILE__) name its
# files from its own top folder, not from this machine's build folders,
# which a player's copy of the engine would otherwise carry:
#   source_names_for_players SOURCE-DIR NAME [BUILD-DIR]
source_names_for_players() {
  local flags="-ffile-prefix-map=$1=$2"
  [[ -z "${3:-}" ]] || flags+=" -ffile-prefix-map=$3=$2-build"
  echo "$flags"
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
    -DCMAKE_C_FLAGS="$(source_names_for_players "$src" SDL3-3.2.10 "$WORK/build/sdl")" \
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
# Its checks name their files (source_names_for_players).
build_chipmunk() {
  local src obj="$WORK/build/chipmunk"
  src="$(unpack chipmunk_7.0.3.orig.tar.gz)"
  rm -rf "$obj" && mkdir -p "$obj"
  local f
  for f in "$src"/src/*.c; do
    [[ "$(basename "$f")" == cpHastySpace.c ]] && continue
    echo "$f"
  done | xargs -P "$JOBS" -I{} sh -c \
    'gcc -std=gnu99 -O2 -DNDEBUG -DCP_USE_DOUBLES=1 -fPIC $4 -I"$3/include" -c "$1" -o "$2/$(basename "$1" .c).o"' _ {} "$obj" "$src" \
    "$(source_names_for_players "$src" Chipmunk2D-7.0.3)" \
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


# ---------------------------------------------------------------------------
# The Windows prefix: the same libraries at the same versions, cross-compiled
# with MinGW-w64 (posix threads) through cmake/mingw-w64-x86_64.cmake, and
# those the Linux build takes from Debian's binary packages built here from
# the source packages of the versions Debian 12 ships, with Debian's patches.
# Everything is a static library but OpenAL Soft, a DLL (its licence wants a
# player able to replace it) with its C++ runtime linked in.

WIN_PREFIX="${QH_WIN_DEPS_PREFIX:-/opt/quillhaven-deps-win64}"
WIN_WORK="$WORK/win64"
WIN_TRIPLE=x86_64-w64-mingw32
WIN_TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
# Bump WIN_RECIPE when a build flag below changes, so old prefixes rebuild.
WIN_RECIPE=1

# name=version tarball sha256; a package's .debian.tar.xz holds its patches.
WIN_SOURCES=(
  "${SOURCES[@]}"
  "zlib=1:1.2.13.dfsg-1 zlib_1.2.13.dfsg.orig.tar.bz2 71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1"
  "zlib=1:1.2.13.dfsg-1 zlib_1.2.13.dfsg-1.debian.tar.xz f66cf3d4f2d7defcd4d1fd1fb0a11ee39f1e01b42ec7d059c9dc5c1695133c44"
  "libpng1.6=1.6.39-2+deb12u5 libpng1.6_1.6.39.orig.tar.gz a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441"
  "libpng1.6=1.6.39-2+deb12u5 libpng1.6_1.6.39-2+deb12u5.debian.tar.xz ab14906eda9fddf14cbb1e589b9ba7439c22e233dc3c5e3cf9356c9625565a82"
  "freetype=2.12.1+dfsg-5+deb12u4 freetype_2.12.1+dfsg.orig.tar.xz 7dedb6b9adf331559daea614a83b8de42a753e685ec8e1c4bdb4529eb880b0d1"
  "freetype=2.12.1+dfsg-5+deb12u4 freetype_2.12.1+dfsg-5+deb12u4.debian.tar.xz c625a97a78e4c74acd32e5b63b3973c9ea8a5c3d7b7f8f7c02def4421589c61b"
  "freetype=2.12.1+dfsg-5+deb12u4 freetype_2.12.1+dfsg.orig-ft2demos.tar.xz ce729d97f166a919a6a3037c949af01d5d6e1783614024d72683153f0bc5ef05"
  "freetype=2.12.1+dfsg-5+deb12u4 freetype_2.12.1+dfsg.orig-ft2docs.tar.xz 6664a32e4eedaa89f45422c1150e32da46fd301c972cbfd19d2dcc6dd96f07d1"
  "libogg=1.3.5-3 libogg_1.3.5.orig.tar.xz c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705"
  "opus=1.3.1-3 opus_1.3.1.orig.tar.gz 65b58e1e25b2a114157014736a3d9dfeaad8d41be1c8179866f144a2fb44ff9d"
  "opus=1.3.1-3 opus_1.3.1-3.debian.tar.xz f4a145f0d5b9140106396fc0b0c515b1c3abd59f2aa5fb62b36b69886aa411bc"
  "opusfile=0.12-4 opusfile_0.12.orig.tar.gz 118d8601c12dd6a44f52423e68ca9083cc9f2bfe72da7a8c1acb22a80ae3550b"
  "opusfile=0.12-4 opusfile_0.12-4.debian.tar.xz 1a0340f086d69be70f19a8a8670b068c29fc8411e3d4790ba6e9bd2c1b91a91b"
  "lz4=1.9.4-1 lz4_1.9.4.orig.tar.gz 0b0e3aa07c8c063ddf40b082bdf7e37a1562bda40a0ff5272957f3e987e0e54b"
  "lz4=1.9.4-1 lz4_1.9.4-1.debian.tar.xz 47ceec5b95f42598f7b9280b03df9659f2ee6852720ec181488e83bd643f0e5f"
  "libjsoncpp=1.9.5-4 libjsoncpp_1.9.5.orig.tar.gz f409856e5920c18d0c2fb85276e24ee607d2a09b5e7d5f0a371368903c275da2"
  "googletest=1.12.1-0.2 googletest_1.12.1.orig.tar.gz 81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2"
  "googletest=1.12.1-0.2 googletest_1.12.1-0.2.debian.tar.xz 03dca2d4c5d2add5afcca67a09c5664b04998ef2063b6bec0cb84563e6eef422"
  "benchmark=1.7.1-1 benchmark_1.7.1.orig.tar.gz 6430e4092653380d9dc4ccb45a1e2dc9259d581f4866dc0759713126056bc1d7"
  "benchmark=1.7.1-1 benchmark_1.7.1-1.debian.tar.xz b1c15f3cee774d9463b8406f672937d8596cebb9ef1f2dad6102566277afe837"
)

# libarchive, which only qhpack.exe links (its --ship writes the player's
# zip): a list of its own, so that adding it left the other libraries' keys
# as they were (its version is in its build steps, and so in its own key).
# Debian's security updates of it are in the security archive's pool.
WIN_ARCHIVE_SOURCES=(
  "libarchive=3.6.2-1+deb12u5 libarchive_3.6.2.orig.tar.xz 9e2c1b80d5fbe59b61308fdfab6c79b5021d7ff4ff2489fb12daf0a96a83551d"
  "libarchive=3.6.2-1+deb12u5 libarchive_3.6.2-1+deb12u5.debian.tar.xz 5b32794076e9b0d8cd74fd2c453340b72c6362188f40fa1aac96304cb5683315"
)

# volk and the Vulkan headers are sources the Linux build reads from Debian's
# packages as they are: the prefix takes the same files, and their versions
# and the compiler's are part of the stamp.
win_base_text() {
  local specs="" entry spec rest
  for entry in "${WIN_SOURCES[@]}"; do
    read -r spec rest <<<"$entry"
    [[ " $specs " == *" $spec "* ]] || specs+=" $spec"
  done
  echo "recipe=$WIN_RECIPE$specs compiler=$("$WIN_TRIPLE-g++-posix" -dumpfullversion)" \
    "$(dpkg-query -W -f='${Package}=${Version} ' libvulkan-volk-dev libvulkan-dev)"
}

# A library's build steps, as a short digest: a change to one library's
# flags rebuilds that library only.
win_recipe_of() { declare -f "win_build_$1" | sha256sum | cut -c1-16; }

win_stamp_text() {
  local name digests=""
  for name in $(compgen -A function win_build_); do digests+=" ${name#win_build_}=$(win_recipe_of "${name#win_build_}")"; done
  echo "$(win_base_text)$digests"
}

win_die_with_log() { # what log
  echo "setup-deps: $1 failed for Windows; the end of $2:" >&2
  tail -n 25 "$2" >&2 || true
  exit 1
}

# Unpacks a tarball with the further tarballs of its source package (each
# FOLDER=TARBALL, unpacked into that folder as dpkg-source does), applies the
# patch series of its Debian tarball (if one is named) and prints its source
# folder.
win_unpack() { # orig-tarball [debian-tarball [folder=component-tarball...]]
  local dir="$WIN_WORK/src/$1" src patch options component
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xf "$WORK/tarballs/$1" -C "$dir" || die "unpacking $1 failed"
  src="$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)"
  for component in "${@:3}"; do
    mkdir -p "$src/${component%%=*}"
    tar -xf "$WORK/tarballs/${component#*=}" -C "$src/${component%%=*}" --strip-components=1 ||
      die "unpacking ${component#*=} failed"
  done
  if [[ -n "${2:-}" ]]; then
    rm -rf "$src/debian"
    tar -xf "$WORK/tarballs/$2" -C "$src" || die "unpacking $2 failed"
    if [[ -f "$src/debian/patches/series" ]]; then
      while read -r patch options; do
        [[ -z "$patch" || "$patch" == \#* ]] && continue
        # shellcheck disable=SC2086 # a series line's options are words
        patch -d "$src" --batch --forward -s ${options:--p1} <"$src/debian/patches/$patch" >&2 ||
          die "Debian patch $patch of $1 does not apply"
      done <"$src/debian/patches/series"
    fi
  fi
  echo "$src"
}

# Configures, builds and installs one CMake project with the toolchain.
win_cmake() { # name source-dir [cmake options...]
  local name="$1" src="$2" log="$WIN_WORK/$1.log"
  shift 2
  cmake -S "$src" -B "$WIN_WORK/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DQH_DEPS_PREFIX="$WIN_PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$WIN_PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@" >"$log" 2>&1 ||
    win_die_with_log "$name configure" "$log"
  cmake --build "$WIN_WORK/build/$name" -j "$JOBS" >>"$log" 2>&1 || win_die_with_log "$name build" "$log"
  cmake --install "$WIN_WORK/build/$name" >>"$log" 2>&1 || win_die_with_log "$name install" "$log"
}

# Configures, builds and installs one autotools project for the Windows host.
win_autotools() { # name source-dir [configure options...]
  local name="$1" src="$2" log="$WIN_WORK/$1.log"
  shift 2
  (cd "$src" && PKG_CONFIG_LIBDIR="$WIN_PREFIX/lib/pkgconfig" PKG_CONFIG_PATH="" \
    CC="$WIN_TRIPLE-gcc-posix" AR="$WIN_TRIPLE-gcc-ar-posix" RANLIB="$WIN_TRIPLE-gcc-ranlib-posix" \
    CFLAGS="-O2" ./configure --host="$WIN_TRIPLE" --prefix="$WIN_PREFIX" --libdir="$WIN_PREFIX/lib" \
    --disable-shared --enable-static "$@") >"$log" 2>&1 || win_die_with_log "$name configure" "$log"
  make -C "$src" -j "$JOBS" >>"$log" 2>&1 || win_die_with_log "$name build" "$log"
  make -C "$src" install >>"$log" 2>&1 || win_die_with_log "$name install" "$log"
}

# Compiles the sources with one command line into a static library.
win_archive() { # name library compiler flags... -- sources...
  local name="$1" library="$2" compiler="$3" obj="$WIN_WORK/build/$1" log="$WIN_WORK/$1.log"
  shift 3
  local flags=()
  while [[ "$1" != -- ]]; do
    flags+=("$1")
    shift
  done
  shift
  rm -rf "$obj" && mkdir -p "$obj" "$WIN_PREFIX/lib"
  printf '%s\n' "$@" | xargs -P "$JOBS" -I{} sh -c \
    'f="$1" o="$2" c="$3"; shift 3; echo "$c $* -c $f"; "$c" "$@" -c "$f" -o "$o/$(basename "$f" .c).o"' \
    _ {} "$obj" "$compiler" "${flags[@]}" >"$log" 2>&1 || win_die_with_log "$name build" "$log"
  rm -f "$WIN_PREFIX/lib/$library"
  "$WIN_TRIPLE-gcc-ar-posix" rcs "$WIN_PREFIX/lib/$library" "$obj"/*.o >>"$log" 2>&1 ||
    win_die_with_log "$name archive" "$log"
}

win_build_sdl() {
  local src
  src="$(win_unpack libsdl3_3.2.10+ds.orig.tar.xz)"
  win_cmake sdl "$src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF \
    -DSDL_EXAMPLES=OFF -DSDL_VULKAN=ON -DSDL_JOYSTICK=ON -DSDL_HIDAPI=ON -DSDL_VIRTUAL_JOYSTICK=ON \
    -DSDL_AUDIO=OFF -DSDL_RENDER=OFF -DSDL_GPU=OFF -DSDL_CAMERA=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF \
    -DCMAKE_C_FLAGS="$(source_names_for_players "$src" SDL3-3.2.10 "$WIN_WORK/build/sdl")"
}

# A player's sound goes through WASAPI, DirectSound or the Windows Multimedia
# API; the tests write through the wave-file driver. Without EAX, as on Linux:
# with it a device offers 4 auxiliary sends in place of 2.
win_build_openal() {
  local src
  src="$(win_unpack openal-soft_1.24.2.orig.tar.gz)"
  win_cmake openal "$src" -DLIBTYPE=SHARED \
    -DALSOFT_EXAMPLES=OFF -DALSOFT_UTILS=OFF -DALSOFT_NO_CONFIG_UTIL=ON \
    -DALSOFT_INSTALL_EXAMPLES=OFF -DALSOFT_INSTALL_UTILS=OFF \
    -DALSOFT_BACKEND_WASAPI=ON -DALSOFT_REQUIRE_WASAPI=ON -DALSOFT_BACKEND_DSOUND=ON \
    -DALSOFT_REQUIRE_DSOUND=ON -DALSOFT_BACKEND_WINMM=ON -DALSOFT_REQUIRE_WINMM=ON \
    -DALSOFT_BACKEND_WAVE=ON -DALSOFT_BACKEND_SDL2=OFF -DALSOFT_BACKEND_SDL3=OFF \
    -DALSOFT_BACKEND_PORTAUDIO=OFF -DALSOFT_BACKEND_JACK=OFF -DALSOFT_BACKEND_PIPEWIRE=OFF \
    -DALSOFT_BACKEND_PULSEAUDIO=OFF \
    -DALSOFT_STATIC_LIBGCC=ON -DALSOFT_STATIC_STDCXX=ON -DALSOFT_STATIC_WINPTHREAD=ON \
    -DALSOFT_EAX=OFF
}

# Lua as C++, as for Linux (luaconf.h picks its Windows settings itself).
win_build_lua() {
  local src f files=()
  src="$(win_unpack lua5.5_5.5.1.orig.tar.gz)"
  for f in "$src"/src/*.c; do
    case "$(basename "$f")" in lua.c | luac.c) ;; *) files+=("$f") ;; esac
  done
  win_archive lua liblua5.5-cxx.a "$WIN_TRIPLE-g++-posix" -x c++ -std=c++17 -O2 -DNDEBUG -- "${files[@]}"
  mkdir -p "$WIN_PREFIX/include/lua5.5"
  cp "$src"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$WIN_PREFIX/include/lua5.5/"
}

win_build_chipmunk() {
  local src f files=()
  src="$(win_unpack chipmunk_7.0.3.orig.tar.gz)"
  for f in "$src"/src/*.c; do
    [[ "$(basename "$f")" == cpHastySpace.c ]] || files+=("$f")
  done
  # shellcheck disable=SC2046 # the flags are words
  win_archive chipmunk libchipmunk.a "$WIN_TRIPLE-gcc-posix" -std=gnu99 -O2 -DNDEBUG \
    -DCP_USE_DOUBLES=1 $(source_names_for_players "$src" Chipmunk2D-7.0.3) -I"$src/include" -- "${files[@]}"
  rm -rf "$WIN_PREFIX/include/chipmunk"
  cp -r "$src/include/chipmunk" "$WIN_PREFIX/include/"
}

# Headers and volk's source, as the Linux build reads them.
win_copy_sources() {
  local src
  src="$(win_unpack vulkan-memory-allocator_3.4.0+dfsg.orig.tar.gz)"
  mkdir -p "$WIN_PREFIX/include"
  cp "$src/include/vk_mem_alloc.h" "$WIN_PREFIX/include/" || die "Vulkan Memory Allocator header missing"
  cp /usr/include/volk.h /usr/include/volk.c "$WIN_PREFIX/include/" ||
    die "volk's source missing (libvulkan-volk-dev)"
  rm -rf "$WIN_PREFIX/include/vulkan" "$WIN_PREFIX/include/vk_video"
  cp -r /usr/include/vulkan "$WIN_PREFIX/include/" || die "Vulkan headers missing (libvulkan-dev)"
  if [[ -d /usr/include/vk_video ]]; then cp -r /usr/include/vk_video "$WIN_PREFIX/include/"; fi
}

# zlib's Debian tarball has no Windows makefile: its library sources are
# compiled directly, with a pkg-config file for its users.
win_build_zlib() {
  local src
  src="$(win_unpack zlib_1.2.13.dfsg.orig.tar.bz2 zlib_1.2.13.dfsg-1.debian.tar.xz)"
  win_archive zlib libz.a "$WIN_TRIPLE-gcc-posix" -O2 -- \
    "$src"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,infback,inffast,inflate,inftrees,trees,uncompr,zutil}.c
  mkdir -p "$WIN_PREFIX/include" "$WIN_PREFIX/lib/pkgconfig"
  cp "$src"/{zlib.h,zconf.h} "$WIN_PREFIX/include/"
  printf '%s\n' "prefix=$WIN_PREFIX" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: zlib' 'Description: zlib compression library' 'Version: 1.2.13' \
    'Libs: -L${libdir} -lz' 'Cflags: -I${includedir}' >"$WIN_PREFIX/lib/pkgconfig/zlib.pc"
}

win_zlib_options() {
  echo "-DZLIB_LIBRARY=$WIN_PREFIX/lib/libz.a" "-DZLIB_INCLUDE_DIR=$WIN_PREFIX/include"
}

win_build_png() {
  local src
  src="$(win_unpack libpng1.6_1.6.39.orig.tar.gz libpng1.6_1.6.39-2+deb12u5.debian.tar.xz)"
  # shellcheck disable=SC2046 # two options
  win_cmake png "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    $(win_zlib_options)
}

win_build_freetype() {
  local src
  src="$(win_unpack freetype_2.12.1+dfsg.orig.tar.xz freetype_2.12.1+dfsg-5+deb12u4.debian.tar.xz \
    ft2demos=freetype_2.12.1+dfsg.orig-ft2demos.tar.xz ft2docs=freetype_2.12.1+dfsg.orig-ft2docs.tar.xz)"
  # shellcheck disable=SC2046 # two options
  win_cmake freetype "$src" -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON $(win_zlib_options) \
    -DPNG_LIBRARY="$WIN_PREFIX/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$WIN_PREFIX/include"
}

win_build_ogg() {
  local src
  src="$(win_unpack libogg_1.3.5.orig.tar.xz)"
  win_cmake ogg "$src" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
}

# opus's CMake files are incomplete in this release; its autotools are not.
win_build_opus() {
  local src
  src="$(win_unpack opus_1.3.1.orig.tar.gz opus_1.3.1-3.debian.tar.xz)"
  win_autotools opus "$src" --disable-doc --disable-extra-programs
}

win_build_opusfile() {
  local src
  src="$(win_unpack opusfile_0.12.orig.tar.gz opusfile_0.12-4.debian.tar.xz)"
  win_autotools opusfile "$src" --disable-http --disable-examples --disable-doc
}

win_build_lz4() {
  local src
  src="$(win_unpack lz4_1.9.4.orig.tar.gz lz4_1.9.4-1.debian.tar.xz)"
  win_cmake lz4 "$src/build/cmake" -DBUILD_STATIC_LIBS=ON -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF
}

win_build_jsoncpp() {
  local src
  src="$(win_unpack libjsoncpp_1.9.5.orig.tar.gz)"
  win_cmake jsoncpp "$src" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
    -DJSONCPP_WITH_CMAKE_PACKAGE=ON
}

# GoogleTest on Windows' own threads and locks.
win_build_googletest() {
  local src
  src="$(win_unpack googletest_1.12.1.orig.tar.gz googletest_1.12.1-0.2.debian.tar.xz)"
  win_cmake googletest "$src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

# Only what --ship writes: zip (deflate, through the prefix's zlib) and
# tar.gz. The configure checks that run a program cannot run here, so
# their answer for MinGW is given (zlib needs no ZLIB_WINAPI).
win_build_libarchive() {
  local src
  src="$(win_unpack libarchive_3.6.2.orig.tar.xz libarchive_3.6.2-1+deb12u5.debian.tar.xz)"
  # shellcheck disable=SC2046 # two options
  win_cmake libarchive "$src" $(win_zlib_options) -DZLIB_WINAPI:BOOL=OFF \
    -DZLIB_WINAPI_WITH_LIB:INTERNAL="$WIN_PREFIX/lib/libz.a" -DENABLE_ZLIB=ON \
    -DPOSIX_REGEX_LIB=NONE -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF
  # Its build makes a DLL too: the prefix keeps the static library alone,
  # under the name its pkg-config file links, so that no DLL of it joins
  # the ones copied beside the engine.
  rm -f "$WIN_PREFIX/bin/libarchive.dll" "$WIN_PREFIX/lib/libarchive.dll.a"
  mv -f "$WIN_PREFIX/lib/libarchive_static.a" "$WIN_PREFIX/lib/libarchive.a" ||
    die "libarchive's static library is missing"
}

win_build_benchmark() {
  local src
  src="$(win_unpack benchmark_1.7.1.orig.tar.gz benchmark_1.7.1-1.debian.tar.xz)"
  win_cmake benchmark "$src" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF -DBENCHMARK_ENABLE_LTO=OFF \
    -DGIT_VERSION=1.7.1
}

# Builds one library unless the prefix holds it from this recipe already: a
# run that failed on one library rebuilds only what it did not finish.
win_step() { # name
  local mark="$WIN_PREFIX/built/$1" from=$SECONDS key
  key="$WIN_KEY $(win_recipe_of "$1")"
  if [[ -f "$mark" && "$(cat "$mark")" == "$key" ]]; then
    echo "setup-deps: $1 for Windows was built before"
    return 0
  fi
  rm -f "$mark"
  "win_build_$1"
  mkdir -p "$WIN_PREFIX/built"
  echo "$key" >"$mark"
  echo "setup-deps: $1 built for Windows in $((SECONDS - from)) s"
}

# A library that needs another comes after it, in one job.
win_build_png_chain() { win_step zlib && win_step png && win_step freetype && win_step libarchive; }
win_build_opus_chain() {
  local ogg
  win_step ogg &
  ogg=$!
  win_step opus
  wait "$ogg" || exit 1
  win_step opusfile
}

# Every library in a job of its own beside the others, as for Linux; each
# installs into the prefix once built (their files do not overlap).
win_build_libraries() {
  local names=(sdl openal lua chipmunk png_chain opus_chain lz4 jsoncpp googletest benchmark)
  local pids=() failed=0 i
  for i in "${names[@]}"; do
    if [[ "$i" == *_chain ]]; then
      "win_build_$i" &
    else
      win_step "$i" &
    fi
    pids+=("$!")
  done
  for i in "${pids[@]}"; do
    wait "$i" || failed=1
  done
  ((failed == 0)) || die "building the Windows libraries failed (the messages above say which)"
}

setup_windows_prefix() {
  local stamp start=$SECONDS
  stamp="$(win_stamp_text)"
  WIN_KEY="$(win_base_text)"
  if [[ -f "$WIN_PREFIX/stamp" && "$(cat "$WIN_PREFIX/stamp")" == "$stamp" ]]; then
    echo "setup-deps: $WIN_PREFIX is up to date"
    return 0
  fi
  rm -f "$WIN_PREFIX/stamp"
  rm -rf "$WIN_WORK/src" "$WIN_WORK/build"
  mkdir -p "$WIN_WORK" "$WIN_PREFIX"
  fetch_sources WIN_SOURCES
  fetch_sources WIN_ARCHIVE_SOURCES
  echo "setup-deps: sources fetched in $((SECONDS - start)) s; building the Windows libraries" \
    "into $WIN_PREFIX (logs in $WIN_WORK)"
  win_copy_sources
  win_build_libraries
  echo "$stamp" >"$WIN_PREFIX/stamp"
  rm -rf "$WIN_WORK/src" "$WIN_WORK/build"
  echo "setup-deps: Windows libraries built in $((SECONDS - start)) s"
}

setup_linux_prefix() {
  if [[ -f "$PREFIX/stamp" && "$(cat "$PREFIX/stamp")" == "$STAMP_TEXT" ]]; then
    echo "setup-deps: $PREFIX is up to date"
    return 0
  fi
  local start=$SECONDS
  rm -f "$PREFIX/stamp"
  mkdir -p "$WORK" "$PREFIX"
  fetch_sources SOURCES
  echo "setup-deps: sources fetched in $((SECONDS - start)) s; building libraries into $PREFIX"
  build_vma
  build_libraries
  echo "$STAMP_TEXT" >"$PREFIX/stamp"
  rm -rf "$WORK/src" "$WORK/build"
  echo "setup-deps: libraries built in $((SECONDS - start)) s"
}

main() {
  [[ "$(id -u)" == 0 ]] || die "run as root (it installs packages)"
  install_packages
  if ((WANT_LINUX)); then setup_linux_prefix; fi
  if ((WANT_WINDOWS)); then setup_windows_prefix; fi
}

main "$@"
