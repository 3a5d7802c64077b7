# Imported targets for every library the engine links. The five libraries
# Debian 12 lacks come from QH_DEPS_PREFIX (scripts/setup-deps.sh); the
# Windows tree (cmake/mingw-w64-x86_64.cmake) finds all of them in its own
# prefix, static libraries but OpenAL Soft's DLL.
list(PREPEND CMAKE_PREFIX_PATH ${QH_DEPS_PREFIX})
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

if(WIN32)
  find_package(SDL3 3.2.10 REQUIRED CONFIG COMPONENTS SDL3-static)
else()
  find_package(SDL3 3.2.10 REQUIRED CONFIG COMPONENTS SDL3-shared)
endif()
find_package(OpenAL REQUIRED CONFIG)
# The C maths library is part of the C library on Windows.
if(WIN32)
  set(QH_LIBM "")
else()
  set(QH_LIBM m)
endif()

function(qh_static_import name lib incdir)
  find_library(${name}_LIBRARY NAMES ${lib} PATHS ${QH_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
  add_library(qh::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(qh::${name} PROPERTIES
    IMPORTED_LOCATION ${${name}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${incdir}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${incdir})
endfunction()

# Lua, compiled as C++: include its headers without extern "C".
# The address-sanitizer build compiles Lua in under its own flags, with the C
# API checks on, so that misuse of the API asserts instead of corrupting memory.
if(QH_SANITIZE STREQUAL "address")
  file(GLOB lua_sources ${QH_DEPS_PREFIX}/src/lua5.5/*.c)
  if(NOT lua_sources)
    message(FATAL_ERROR "Lua sources missing in ${QH_DEPS_PREFIX}/src/lua5.5: run scripts/setup-deps.sh")
  endif()
  set_source_files_properties(${lua_sources} PROPERTIES LANGUAGE CXX)
  add_library(qh_lua_checked STATIC ${lua_sources})
  target_compile_definitions(qh_lua_checked PRIVATE LUA_USE_LINUX LUA_USE_APICHECK)
  target_compile_options(qh_lua_checked PRIVATE -w)
  target_include_directories(qh_lua_checked SYSTEM PUBLIC ${QH_DEPS_PREFIX}/include/lua5.5)
  target_link_libraries(qh_lua_checked PUBLIC ${QH_LIBM} ${CMAKE_DL_LIBS})
  add_library(qh::lua ALIAS qh_lua_checked)
else()
  qh_static_import(lua lua5.5-cxx ${QH_DEPS_PREFIX}/include/lua5.5)
  set_property(TARGET qh::lua PROPERTY INTERFACE_LINK_LIBRARIES ${QH_LIBM} ${CMAKE_DL_LIBS})
endif()

qh_static_import(chipmunk chipmunk ${QH_DEPS_PREFIX}/include)
# Chipmunk's own sources were compiled with NDEBUG by the dependency script;
# its users keep their own assert setting.
set_property(TARGET qh::chipmunk PROPERTY INTERFACE_COMPILE_DEFINITIONS CP_USE_DOUBLES=1)
set_property(TARGET qh::chipmunk PROPERTY INTERFACE_LINK_LIBRARIES ${QH_LIBM})

# Vulkan through volk, memory through VMA's header.
# Debian ships volk as source beside its header.
find_path(VOLK_INCLUDE_DIR volk.h REQUIRED)
add_library(qh_volk STATIC ${VOLK_INCLUDE_DIR}/volk.c)
target_include_directories(qh_volk SYSTEM PUBLIC ${VOLK_INCLUDE_DIR})
target_compile_options(qh_volk PRIVATE -w)
target_link_libraries(qh_volk PUBLIC ${CMAKE_DL_LIBS})
add_library(qh::volk ALIAS qh_volk)
add_library(qh_vma INTERFACE)
target_include_directories(qh_vma SYSTEM INTERFACE ${QH_DEPS_PREFIX}/include)
target_compile_definitions(qh_vma INTERFACE VMA_STATIC_VULKAN_FUNCTIONS=0 VMA_DYNAMIC_VULKAN_FUNCTIONS=1)
target_link_libraries(qh_vma INTERFACE qh_volk)
add_library(qh::vma ALIAS qh_vma)

pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)
if(WIN32)
  # opusfile and opus are built fortified, which MinGW's C library leaves to
  # GCC's libssp.
  set_property(TARGET PkgConfig::OPUSFILE APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
endif()

find_package(GTest REQUIRED)
find_package(benchmark QUIET)
