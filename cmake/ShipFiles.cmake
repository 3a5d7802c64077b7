# The files a player's folder and an author's kit take from this tree
# (target qh_ship_files, made by cmake/ship_files.cmake): ship/engine/
# holds the engine stripped of its debugging information with the libraries
# it loads that a player's system may lack, and the core archives; ship/
# holds the packer for a kit beside them. On Linux both find their libraries
# through $ORIGIN, the folder they are in, so that a folder unpacked
# anywhere runs without this machine's prefix. `qhpack --ship` takes the
# engine files from here, scripts/make-kits.sh both.
if(WIN32)
  set(ship_system windows)
  find_program(QH_SHIP_STRIP NAMES ${QH_MINGW_TRIPLE}-strip REQUIRED)
else()
  set(ship_system linux)
  find_program(QH_SHIP_STRIP NAMES strip REQUIRED)
endif()
set(ship_stamp ${CMAKE_BINARY_DIR}/ship/files.stamp)
add_custom_command(OUTPUT ${ship_stamp}
  COMMAND ${CMAKE_COMMAND} -DSYSTEM=${ship_system} -DENGINE=$<TARGET_FILE:quillhaven>
    -DPACKER=$<TARGET_FILE:qh_packer> -DAPP=${CMAKE_BINARY_DIR}/app
    -DOUTPUT=${CMAKE_BINARY_DIR}/ship -DSTRIP=${QH_SHIP_STRIP}
    -P ${CMAKE_SOURCE_DIR}/cmake/ship_files.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${ship_stamp}
  DEPENDS quillhaven qh_packer ${CMAKE_BINARY_DIR}/app/c1.qha ${CMAKE_BINARY_DIR}/app/c2.qha
    ${CMAKE_SOURCE_DIR}/cmake/ship_files.cmake
  COMMENT "Making the engine's and the packer's files to ship in ${CMAKE_BINARY_DIR}/ship")
# A sanitizer tree's engine is nothing to ship: there the target is built
# only when asked for.
if(QH_SANITIZE)
  set(ship_all "")
else()
  set(ship_all ALL)
endif()
add_custom_target(qh_ship_files ${ship_all} DEPENDS ${ship_stamp})
add_dependencies(qh_ship_files qh_core_archive qh_game_archives)
