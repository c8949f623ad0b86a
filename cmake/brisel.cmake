# brisel_package(<name> SOURCES ... DEPS ...)
#   A static library brisel_<name> for internal/<name>; the repository root is
#   on its public include path, so code includes "internal/<pkg>/<file>.h".
function(brisel_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT P_SOURCES)
    # A package still being written (or header-only) links as an interface.
    add_library(brisel_${name} INTERFACE)
    target_include_directories(brisel_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(brisel_${name} INTERFACE ${P_DEPS})
    return()
  endif()
  add_library(brisel_${name} STATIC ${P_SOURCES})
  target_include_directories(brisel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(brisel_${name} PUBLIC ${P_DEPS})
  brisel_unity_library(brisel_${name})
endfunction()

# brisel_unity(<target>)
#   Compiles a test program's files in batches of BRISEL_UNITY_BATCH, one
#   compiler run per batch: most of a test file's compile time is the
#   headers and the GoogleTest and library templates every file of the
#   program instantiates again, so a batch costs little more than one file.
#   Files of one batch share a translation unit, so names in their anonymous
#   namespaces must differ within a batch; a file whose helpers share a name
#   with another file's is listed in cmake/unity_apart.txt and compiled alone.
#   Generated files (the embedded front-end and fonts: large tables, no
#   headers to share) are always compiled alone.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/unity_apart.txt)
function(brisel_unity target)
  if(NOT BRISEL_UNITY_TESTS)
    return()
  endif()
  _brisel_batch(${target} ${BRISEL_UNITY_BATCH})
endfunction()

# brisel_unity_library(<target>)
#   The same for a package's library (BRISEL_UNITY_LIBS): on a clean build
#   parsing the headers (Boost.Asio and Beast, nlohmann json, fmt, the
#   standard library) is half or more of a library file's compile time even
#   at -O2, so a batch of library files costs about what two or three of
#   them cost alone.
function(brisel_unity_library target)
  if(NOT BRISEL_UNITY_LIBS)
    return()
  endif()
  _brisel_batch(${target} ${BRISEL_UNITY_LIB_BATCH})
endfunction()

function(_brisel_batch target size)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity_apart.txt apart REGEX "^[^#]")
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(FIND "${src}" "${PROJECT_BINARY_DIR}/" generated)
    if(rel IN_LIST apart OR generated EQUAL 0)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# brisel_test(<name> SOURCES ... DEPS ... [TIMEOUT s] [LABELS ...])
#   A GoogleTest program whose cases ctest discovers one by one. Tests run
#   with their own folder as working directory so testdata/ is at hand.
function(brisel_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Under the sanitizers every test runs several times slower, and a limit
  # set for the normal build would cut off a test that is only slow.
  if(BRISEL_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5 / 2")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    BRISEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRISEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The code under test is built at the project's level in its libraries;
  # the test files themselves need no more than -O1, which saves about a
  # quarter of their compile time on a clean build (CI's).
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O1)
  endif()
  brisel_unity(${name})
  # Listing a sanitizer build's cases on a busy machine can outlast the
  # default 5 s, which fails every case of the program unrun.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  # The long cases first (cmake/test_order.cmake), after discovery.
  set(order ${CMAKE_CURRENT_BINARY_DIR}/${name}_order.cmake)
  file(WRITE ${order} "set(brisel_order_list \"\${${name}_TESTS}\")\n"
                      "include(\"${PROJECT_SOURCE_DIR}/cmake/test_order.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${order})
endfunction()

# brisel_glob_package(<name> DEPS ... [TEST_DEPS ...] [TEST_TIMEOUT s])
#   The usual package: every *.cpp of the folder but *_test.cpp goes into
#   brisel_<name>; every *_test.cpp into the test program <name>_test.
function(brisel_glob_package name)
  cmake_parse_arguments(P "" "TEST_TIMEOUT" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  brisel_package(${name} SOURCES ${srcs} DEPS ${P_DEPS})
  if(tests)
    brisel_test(${name}_test SOURCES ${tests} DEPS brisel_${name} ${P_TEST_DEPS}
                TIMEOUT ${P_TEST_TIMEOUT} LABELS ${P_TEST_LABELS})
  endif()
endfunction()
