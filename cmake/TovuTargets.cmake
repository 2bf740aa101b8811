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

# tovu_build_id(<var>): the build identifier every program prints, seven lower-case hexadecimal digits: the value
# of TOVU_BUILD_ID when it is given (a build from a source archive), else the first seven digits of the checked-out
# revision, else 0000000 when the source is not a git checkout of its own. Moving the checkout to another revision
# configures the build again, so the identifier follows new commits.
function(tovu_build_id var)
  set(id "")
  if(TOVU_BUILD_ID)
    if(NOT TOVU_BUILD_ID MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
      message(FATAL_ERROR "TOVU_BUILD_ID must be seven lower-case hexadecimal digits, not '${TOVU_BUILD_ID}'")
    endif()
    set(id ${TOVU_BUILD_ID})
  else()
    execute_process(COMMAND git rev-parse --show-toplevel HEAD --symbolic-full-name HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
    string(REPLACE "\n" ";" lines "${lines}")
    list(LENGTH lines count)
    if(result EQUAL 0 AND count EQUAL 3)
      list(GET lines 0 top)
      list(GET lines 1 revision)
      list(GET lines 2 ref)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
      # A source tree unpacked inside some other checkout is not a checkout of its own.
      if(top STREQUAL source AND revision MATCHES "^[0-9a-f]+$")
        string(SUBSTRING ${revision} 0 7 id)
        set(watched HEAD packed-refs)
        if(ref MATCHES "^refs/")
          list(APPEND watched ${ref})
        endif()
        foreach(name ${watched})
          execute_process(COMMAND git rev-parse --path-format=absolute --git-path ${name}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
          if(path AND EXISTS ${path})
            set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
          endif()
        endforeach()
      endif()
    endif()
  endif()
  if(id STREQUAL "")
    set(id 0000000)
  endif()
  set(${var} ${id} PARENT_SCOPE)
endfunction()
