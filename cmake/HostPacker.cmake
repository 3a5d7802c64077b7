# A tree for another system packs its archives (the engine's, the sample's,
# the tests' fixtures) with a packer built for this machine from the same
# sources, in a tree of its own (host-packer/) against the Linux prefix: the
# tree's own qhpack.exe could only run under Wine, where neither the shader
# compiler nor opusenc that it starts is a Windows program.
include(ExternalProject)
set(QH_HOST_DEPS_PREFIX /opt/quillhaven-deps CACHE PATH
    "Prefix of the Linux libraries (scripts/setup-deps.sh) for the build-time packer")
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
