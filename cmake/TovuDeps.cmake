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
# ships the SDL_Renderer back end only as source, so that one file is built here; glyphs are rasterised by
# stb_truetype from libstb. Without these packages the desktop wallet is left out of the build.
pkg_check_modules(SDL2 IMPORTED_TARGET sdl2)
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui)
find_library(IMGUI_LIBRARY imgui)
find_library(STB_LIBRARY stb)
find_file(IMGUI_SDLRENDERER_SOURCE imgui_impl_sdlrenderer.cpp
  PATHS /usr/share/doc/libimgui-dev/examples/backends NO_DEFAULT_PATH)
if(SDL2_FOUND AND IMGUI_INCLUDE_DIR AND IMGUI_LIBRARY AND STB_LIBRARY AND IMGUI_SDLRENDERER_SOURCE)
  add_library(tovu_imgui STATIC ${IMGUI_SDLRENDERER_SOURCE})
  target_include_directories(tovu_imgui SYSTEM PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends)
  target_link_libraries(tovu_imgui PUBLIC ${IMGUI_LIBRARY} ${STB_LIBRARY} PkgConfig::SDL2)
  set(TOVU_HAVE_GUI_DEPS ON)
else()
  message(STATUS "SDL2 or Dear ImGui not found: the desktop wallet is not built")
endif()
