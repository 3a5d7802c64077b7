# qh_subsystem(name [NO_UNITY] DEPS ...): one static library from every .cpp
# in the calling folder. Every subsystem lands in the global property
# QH_SUBSYSTEMS so that the executable and the tests link them all as one
# group. A folder named posix/ or windows/ holds one system's implementation
# of what lies beside it: only the building system's is compiled.
#
# With QH_UNITY_BUILD (on by default) a library compiles its files in
# batches of QH_UNITY_BATCH_SIZE, each batch one translation unit: the heavy
# headers (Vulkan, Lua, SDL) are parsed once a batch instead of once a file,
# which halves the library's compile time. The files of a batch share one
# scope, so names private to a file (in an anonymous namespace, `static`,
# macros, `using namespace`) must differ across the files of a library. A
# clash shows itself as an error naming a unity_N_cxx.cxx file in the
# build's CMakeFiles: "redefinition of", "conflicting declaration",
# "call of overloaded ... is ambiguous", or a macro redefined. Worse, a
# private overload with other parameter types compiles and may take a call
# meant for its namesake: rename a new file's private names so that none
# repeats one of another file of the same library. To set a library apart,
# give its qh_subsystem() NO_UNITY (or one file the source property
# SKIP_UNITY_BUILD_INCLUSION); -DQH_UNITY_BUILD=OFF compiles every file
# alone, as a check of a file's own includes.
option(QH_UNITY_BUILD "Compile each subsystem library in batches of files" ON)
set(QH_UNITY_BATCH_SIZE 8 CACHE STRING "Files in one unity batch of a subsystem library")

function(qh_subsystem name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/posix/")
  else()
    list(FILTER sources EXCLUDE REGEX "/windows/")
  endif()
  add_library(qh_${name} STATIC ${sources})
  target_include_directories(qh_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(qh_${name} PUBLIC ${ARG_DEPS})
  if(QH_UNITY_BUILD AND NOT ARG_NO_UNITY)
    set_target_properties(qh_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QH_UNITY_BATCH_SIZE})
  endif()
  set_property(GLOBAL APPEND PROPERTY QH_SUBSYSTEMS qh_${name})
endfunction()

# Links every subsystem into `target`, rescanning the group so that the
# order of the static libraries does not matter.
function(qh_link_engine target)
  get_property(subsystems GLOBAL PROPERTY QH_SUBSYSTEMS)
  string(REPLACE ";" "," group "${subsystems}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  if(WIN32)
    qh_copy_windows_dlls(${target})
  endif()
endfunction()
