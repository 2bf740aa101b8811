# Shared target settings: warnings, and the one-library-per-folder helper.
function(tovu_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic>)
  if(TOVU_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endfunction()

# tovu_library(NAME <target> [DIRS <subdir>...] [DEPS <targets>...])
# Builds every .cpp of the calling folder (and the listed subfolders) as one static library whose
# include root is the project root, so headers are included as "core/bytes.h".
function(tovu_library)
  cmake_parse_arguments(ARG "" "NAME" "DIRS;DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${ARG_DIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  tovu_warnings(${ARG_NAME})
endfunction()

# tovu_program(NAME <program> DEPS <targets>...): the folder's main.cpp as an executable in bin/.
function(tovu_program)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  tovu_warnings(${ARG_NAME})
endfunction()

# tovu_build_commit(<source>...): compiles the sources with TOVU_BUILD_COMMIT, the short commit identifier of
# the checkout when the build was configured ("unknown" outside a git checkout).
function(tovu_build_commit)
  execute_process(COMMAND git rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR commit STREQUAL "")
    set(commit "unknown")
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_DEFINITIONS TOVU_BUILD_COMMIT="${commit}")
endfunction()
