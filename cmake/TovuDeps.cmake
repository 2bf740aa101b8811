# Third-party dependencies: Debian packages, plus the pinned PQClean sources fetched at configure time.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost REQUIRED)
find_package(PkgConfig REQUIRED)

# RandomX ships no pkg-config or CMake file.
find_path(RANDOMX_INCLUDE_DIR randomx.h REQUIRED)
find_library(RANDOMX_LIBRARY randomx REQUIRED)
add_library(RandomX::RandomX UNKNOWN IMPORTED)
set_target_properties(RandomX::RandomX PROPERTIES
  IMPORTED_LOCATION ${RANDOMX_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${RANDOMX_INCLUDE_DIR})

find_path(LMDB_INCLUDE_DIR lmdb.h)
find_library(LMDB_LIBRARY lmdb)
if(LMDB_INCLUDE_DIR AND LMDB_LIBRARY)
  add_library(LMDB::LMDB UNKNOWN IMPORTED)
  set_target_properties(LMDB::LMDB PROPERTIES
    IMPORTED_LOCATION ${LMDB_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LMDB_INCLUDE_DIR})
endif()

set(TOVU_PQCLEAN_DIR ${CMAKE_BINARY_DIR}/_deps/pqclean)
if(NOT EXISTS ${TOVU_PQCLEAN_DIR}/.pqclean-0.8.1)
  message(STATUS "Fetching pinned PQClean sources")
  execute_process(
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fetch-pqclean.sh ${TOVU_PQCLEAN_DIR}
    RESULT_VARIABLE pqclean_result)
  if(NOT pqclean_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch or verify the PQClean sources")
  endif()
endif()

# The desktop wallet: SDL2 and Dear ImGui. Debian's static Dear ImGui carries the SDL2 platform back end but
# ships the SDL_Renderer back end only as an example source under /usr/share/doc, so that one file is built here
# (scripts/install-deps.sh unpacks it from the package into our cache where an image leaves documentation out);
# glyphs are rasterised by stb_truetype from libstb.
set(tovu_cache_dir "$ENV{TOVU_CACHE_DIR}")
if(tovu_cache_dir STREQUAL "")
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(tovu_cache_dir "$ENV{XDG_CACHE_HOME}/tovu")
  else()
    set(tovu_cache_dir "$ENV{HOME}/.cache/tovu")
  endif()
endif()
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(IMGUI_LIBRARY imgui REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
find_file(IMGUI_SDLRENDERER_SOURCE imgui_impl_sdlrenderer.cpp
  PATHS /usr/share/doc/libimgui-dev/examples/backends
        ${tovu_cache_dir}/libimgui-dev/usr/share/doc/libimgui-dev/examples/backends
  NO_DEFAULT_PATH REQUIRED)
add_library(tovu_imgui STATIC ${IMGUI_SDLRENDERER_SOURCE})
target_include_directories(tovu_imgui SYSTEM PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
target_link_libraries(tovu_imgui PUBLIC ${IMGUI_LIBRARY} ${STB_LIBRARY} PkgConfig::SDL2)
