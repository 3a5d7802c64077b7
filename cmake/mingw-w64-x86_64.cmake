# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which std::thread needs). Libraries come from the Windows prefix
# that scripts/setup-deps.sh builds (QH_DEPS_PREFIX, from the command line or
# the environment; /opt/quillhaven-deps-win64 by default) and from the
# compiler's own folder, never from the build machine's.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QH_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QH_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QH_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QH_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix is read again by every try_compile, which sees the environment
# but not the cache: pass it on both ways.
if(NOT QH_DEPS_PREFIX)
  if(DEFINED ENV{QH_DEPS_PREFIX} AND NOT "$ENV{QH_DEPS_PREFIX}" STREQUAL "")
    set(QH_DEPS_PREFIX "$ENV{QH_DEPS_PREFIX}")
  else()
    set(QH_DEPS_PREFIX /opt/quillhaven-deps-win64)
  endif()
endif()
set(ENV{QH_DEPS_PREFIX} "${QH_DEPS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QH_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QH_MINGW_TRIPLE} ${QH_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's files, and with --static so that a
# static library brings the libraries it needs in turn.
set(ENV{PKG_CONFIG_LIBDIR} "${QH_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)
