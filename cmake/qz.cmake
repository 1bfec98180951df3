# qz_unity_batches(target size alone file ...)
#
# With `size` > 1 (MARANTHEX_UNITY: scripts/build.sh and scripts/sanitize.sh set 4, test files
# take at most 3; plain trees compile file by file), the target's files are compiled in batches
# (unity builds) of at most `size` files of one folder: files of one folder share their headers,
# records and fakes, so a batch compiles them and their template instances once. A file whose path (from the repository root)
# matches the regular expression `alone` is compiled by itself: the largest ones, so that no
# compile needs more than 2 GB. Adding a file re-batches only its own folder. Names at file scope
# (in an anonymous namespace too) must therefore differ between the files of one folder.
#
# With QZ_UNITY_GROUP_BELOW set to a folder, the files below it are batched by their first
# folder below it rather than by their own folder (the venue library: a venue's files, of all
# its markets, instantiate the same records, kit templates and client code, and compiling them
# together costs about 40% less than market by market). Names at file scope must then
# differ across that whole folder.
function(qz_unity_batches target size alone)
  if(NOT size GREATER 1)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # In a batch the files are included into the batch's source, so GCC takes a file's anonymous
  # types met in a template of a header for types of a header.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(f ${ARGN})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${f})
    if(alone AND path MATCHES "${alone}")
      continue()
    endif()
    get_filename_component(rel ${path} DIRECTORY)
    if(QZ_UNITY_GROUP_BELOW)
      file(RELATIVE_PATH below ${QZ_UNITY_GROUP_BELOW} ${f})
      if(below MATCHES "^([^/.][^/]*)/")
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} "${QZ_UNITY_GROUP_BELOW}/${CMAKE_MATCH_1}")
      endif()
    endif()
    string(MAKE_C_IDENTIFIER "${rel}" key)
    # The n-th file of a folder (in name order) goes to its folder's batch n / size.
    if(NOT DEFINED n_${key})
      set(n_${key} 0)
    endif()
    math(EXPR batch "${n_${key}} / ${size}")
    math(EXPR n_${key} "${n_${key}} + 1")
    set_source_files_properties(${f} PROPERTIES UNITY_GROUP "${key}_${batch}")
  endforeach()
endfunction()

# The precompiled header of every library of at least QZ_PCH_MIN_SOURCES files (one, shared): the standard
# headers, Asio's coroutine headers, fmt, the JSON layer, the boxed error, the logging facade
# and the exchange domain model, which nearly every file includes (it saves 1-2 s of each
# compile). Only headers that rarely change belong here: a change rebuilds every library.
set(QZ_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp> <fmt/format.h>
  "${PROJECT_SOURCE_DIR}/qz-core/src/utils/json.hpp"
  "${PROJECT_SOURCE_DIR}/qz-core/src/utils/error.hpp"
  "${PROJECT_SOURCE_DIR}/qz-core/src/utils/log.hpp"
  "${PROJECT_SOURCE_DIR}/qz-core/src/domain/exchanges/rest_caller.hpp")
set(QZ_PCH_MIN_SOURCES 6)

# qz_component(name SRC dir [TESTS dir] [UNITY_BELOW dir] DEPS ... [TEST_DEPS ...] [EXCLUDE file ...])
#
# A static library made of every .cpp below `SRC` (with the common precompiled header when it
# has QZ_PCH_MIN_SOURCES files or more), with the repository root on the include path, and (when this tree builds the C++ tests) one GoogleTest executable `<name>_tests` made
# of every .cpp below `TESTS`. Each top-level folder of the layout is made of one or more components.
function(qz_component name)
  cmake_parse_arguments(Q "" "TESTS;UNITY_BELOW" "SRC;DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(srcs)
  foreach(d ${Q_SRC})
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(Q_EXCLUDE)
    list(REMOVE_ITEM srcs ${Q_EXCLUDE})
  endif()
  if(NOT srcs)
    # A component whose folder has no sources yet still links as a target.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_DEPS})
  list(LENGTH srcs n)
  if(MARANTHEX_PCH AND n GREATER_EQUAL QZ_PCH_MIN_SOURCES)
    # One precompiled header for all of them, built by the first (qz_core): every library is
    # compiled with the same options (a library without line tables may use one built with them).
    get_property(owner GLOBAL PROPERTY QZ_PCH_OWNER)
    if(owner)
      target_precompile_headers(${name} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${name} PRIVATE ${QZ_PCH_HEADERS})
      set_property(GLOBAL PROPERTY QZ_PCH_OWNER ${name})
    endif()
  endif()
  if(Q_UNITY_BELOW AND MARANTHEX_UNITY GREATER 1)
    # Batched by the first folder below UNITY_BELOW, in batches of MARANTHEX_UNITY_GROUPED, none
    # alone (see qz_unity_batches).
    set(QZ_UNITY_GROUP_BELOW ${Q_UNITY_BELOW})
    qz_unity_batches(${name} ${MARANTHEX_UNITY_GROUPED} "" ${srcs})
    unset(QZ_UNITY_GROUP_BELOW)
  else()
    qz_unity_batches(${name} ${MARANTHEX_UNITY} "${MARANTHEX_UNITY_ALONE}" ${srcs})
  endif()
  if(QZ_CXX_TESTS AND Q_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${Q_TESTS}/*.cpp)
    if(tests)
      find_package(GTest REQUIRED)
      add_executable(${name}_tests ${tests})
      # Test files of one folder instantiate the same fake, test kit, GoogleTest and library
      # templates: their batch size is MARANTHEX_UNITY_TESTS (see CMakeLists.txt).
      set(size 1)
      if(MARANTHEX_UNITY GREATER 1)
        set(size ${MARANTHEX_UNITY_TESTS})
      endif()
      qz_unity_batches(${name}_tests ${size} "${MARANTHEX_UNITY_TESTS_ALONE}" ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${Q_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      # The tests are not the code under test: no line tables in the sanitizer build (a tenth
      # less compile time for their objects; GoogleTest names a failing line by itself).
      target_compile_options(${name}_tests PRIVATE $<$<CONFIG:Sanitize>:-g0>)
      add_test(NAME ${name}_tests COMMAND ${name}_tests)
      set_tests_properties(${name}_tests PROPERTIES TIMEOUT 900)
    endif()
  endif()
endfunction()
