# cmake -DSYSTEM=linux|windows -DENGINE=EXE -DPACKER=EXE -DAPP=DIR -DOUTPUT=DIR
#   -DSTRIP=TOOL -P ship_files.cmake
# Makes OUTPUT/engine/ (the engine, its libraries, c1.qha and c2.qha from
# APP) and OUTPUT/qhpack (the packer), all stripped; see ShipFiles.cmake.
cmake_minimum_required(VERSION 3.25)

# The libraries every Debian 12 or Ubuntu 22.04 desktop has (the C and C++
# runtimes; zlib, LZ4 and the font, picture and sound codecs that the
# desktop itself uses; the X11 and Vulkan loaders, which SDL opens itself):
# the engine takes these from the system and carries every other.
set(system_libraries
  "^ld-linux-x86-64\\.so" "^lib(c|m|dl|rt|pthread)\\.so" "^libstdc\\+\\+\\.so" "^libgcc_s\\.so"
  "^libz\\.so" "^liblz4\\.so" "^libbz2\\.so" "^libfreetype\\.so" "^libpng16\\.so"
  "^libbrotli(dec|common)\\.so" "^libogg\\.so" "^libopus\\.so" "^libvulkan\\.so"
  "^libX[a-z0-9]*\\.so" "^libxcb.*\\.so" "^libasound\\.so" "^libpulse.*\\.so")

function(strip_into file destination)
  execute_process(COMMAND ${STRIP} --strip-unneeded -o ${destination} ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "stripping ${file} failed")
  endif()
endfunction()

# The libraries `program` loads that are not the system's (resolved through
# its own run path), into `folder` under the names the loader looks for.
function(copy_libraries program folder names_var)
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${program}
    RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved
    PRE_EXCLUDE_REGEXES ${system_libraries} ${ARGN})
  if(unresolved)
    message(FATAL_ERROR "${program} needs ${unresolved}, which is not found")
  endif()
  set(names "")
  foreach(library ${resolved})
    get_filename_component(name ${library} NAME)
    strip_into(${library} ${folder}/${name})
    list(APPEND names ${name})
  endforeach()
  set(${names_var} ${names} PARENT_SCOPE)
endfunction()

set(engine_folder ${OUTPUT}/engine)
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${engine_folder})
get_filename_component(engine_name ${ENGINE} NAME)
get_filename_component(packer_name ${PACKER} NAME)
strip_into(${ENGINE} ${engine_folder}/${engine_name})
strip_into(${PACKER} ${OUTPUT}/${packer_name})
file(COPY ${APP}/c1.qha ${APP}/c2.qha DESTINATION ${engine_folder})

if(SYSTEM STREQUAL "windows")
  # Everything is linked in but the prefix's DLLs, copied beside the engine.
  file(GLOB dlls ${APP}/*.dll)
  foreach(dll ${dlls})
    get_filename_component(name ${dll} NAME)
    strip_into(${dll} ${engine_folder}/${name})
  endforeach()
else()
  copy_libraries(${ENGINE} ${engine_folder} engine_libraries)
  # The author's packer sits beside the engine in a kit: it may need no
  # library the engine folder lacks, but libarchive, which authors install
  # from their system's packages (the kit's README says so).
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${PACKER} RESOLVED_DEPENDENCIES_VAR packer_libraries
    PRE_EXCLUDE_REGEXES ${system_libraries} "^libarchive\\.so")
  foreach(library ${packer_libraries})
    get_filename_component(name ${library} NAME)
    if(NOT name IN_LIST engine_libraries)
      message(FATAL_ERROR "the packer needs ${name}, which the engine's folder does not carry")
    endif()
  endforeach()
  foreach(program ${engine_folder}/${engine_name} ${OUTPUT}/${packer_name})
    file(RPATH_SET FILE ${program} NEW_RPATH "\$ORIGIN")
  endforeach()
endif()
