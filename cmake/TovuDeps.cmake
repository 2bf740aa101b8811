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
