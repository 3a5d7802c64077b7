# The Windows tree (MinGW-w64 through cmake/mingw-w64-x86_64.cmake).

# Resource scripts (an executable's manifest, version information and icon)
# go through windres.
enable_language(RC)

# Executables carry their C and C++ runtimes and winpthreads: beside them a
# player needs only the DLLs of the prefix (OpenAL Soft), copied next to
# every executable that links the engine (qh_copy_windows_dlls).
add_link_options(-static)

# Under Wine a test executable with full debug information starts about
# 0.08 s later, and the tests start thousands: line tables are what a
# backtrace needs, and they compile faster too (a package is stripped).
if(CMAKE_CROSSCOMPILING)
  add_compile_options(-g1)
endif()

# This machine runs the tree's programs under Wine: test discovery and ctest
# start them through scripts/wine-run.sh, in the Wine prefix wine/ of the
# tree.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wine")

file(GLOB QH_WINDOWS_DLLS ${QH_DEPS_PREFIX}/bin/*.dll)
if(NOT QH_WINDOWS_DLLS)
  message(FATAL_ERROR "No DLLs in ${QH_DEPS_PREFIX}/bin: run scripts/setup-deps.sh --windows")
endif()

# Copies the prefix's DLLs into the folder of `target`, once per folder: the
# executables of one folder share one copy.
function(qh_copy_windows_dlls target)
  get_target_property(folder ${target} BINARY_DIR)
  string(MD5 key "${folder}")
  set(copy_target qh_windows_dlls_${key})
  if(NOT TARGET ${copy_target})
    set(outputs "")
    foreach(dll ${QH_WINDOWS_DLLS})
      get_filename_component(name ${dll} NAME)
      list(APPEND outputs ${folder}/${name})
    endforeach()
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QH_WINDOWS_DLLS} ${folder}
      DEPENDS ${QH_WINDOWS_DLLS}
      COMMENT "Copying the Windows DLLs into ${folder}")
    add_custom_target(${copy_target} DEPENDS ${outputs})
  endif()
  add_dependencies(${target} ${copy_target})
endfunction()

# A build-machine path as the tree's programs see it under Wine, whose drive
# Z: is the root of the file system (the tests are given their folders so).
set(QH_RUN_PATH_PREFIX "Z:")
