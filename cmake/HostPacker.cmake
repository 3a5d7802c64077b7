# A tree for another system packs its archives (the engine's, the sample's,
# the tests' fixtures) with a packer built for this machine from the same
# sources: the tree's own qhpack.exe could only run under Wine, where neither
# the shader compiler nor opusenc that it starts is a Windows program.
# QH_HOST_PACKER names one built already (a Linux tree's tools/qhpack: the
# test command builds that one first and hands it over); without it the tree
# builds its own in a tree of its own (host-packer/) against the Linux prefix.
set(QH_HOST_PACKER "" CACHE FILEPATH
    "A qhpack built for this machine (e.g. a Linux tree's tools/qhpack); empty: built in host-packer/")
set(QH_HOST_DEPS_PREFIX /opt/quillhaven-deps CACHE PATH
    "Prefix of the Linux libraries (scripts/setup-deps.sh) for the build-time packer")
if(QH_HOST_PACKER)
  set(QH_PACKER ${QH_HOST_PACKER})
  set(QH_PACKER_DEPENDS ${QH_HOST_PACKER})
else()
  include(ExternalProject)
  set(host_dir ${CMAKE_BINARY_DIR}/host-packer)
  ExternalProject_Add(qh_host_packer
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${host_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DQH_PACKER_ONLY=ON -DQH_DEPS_PREFIX=${QH_HOST_DEPS_PREFIX}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_WERROR=${QH_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_dir} --target qh_packer
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${host_dir}/tools/qhpack)
  set(QH_PACKER ${host_dir}/tools/qhpack)
  set(QH_PACKER_DEPENDS qh_host_packer ${QH_PACKER})
endif()
