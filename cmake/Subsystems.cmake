# qh_subsystem(name DEPS ...): one static library from every .cpp in the
# calling folder. Every subsystem lands in the global property QH_SUBSYSTEMS so
# that the executable and the tests link them all as one group. A folder
# named posix/ or windows/ holds one system's implementation of what lies
# beside it: only the building system's is compiled.
function(qh_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/posix/")
  else()
    list(FILTER sources EXCLUDE REGEX "/windows/")
  endif()
  add_library(qh_${name} STATIC ${sources})
  target_include_directories(qh_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(qh_${name} PUBLIC ${ARG_DEPS})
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
