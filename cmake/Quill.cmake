# quill_module(<name> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# One static library per folder: every *.cpp directly in the calling folder
# builds library <name>. Every *.cpp in its tests/ subfolder builds one test
# binary <name>_tests, linked with GoogleTest, whose cases ctest runs one by one.
function(quill_module name)
  cmake_parse_arguments(QM "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A folder of headers only is an interface library.
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${name} ${scope} ${QM_DEPS})
  # Includes are written from the repository root: #include "platform/Streams.h".
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})

  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(QUILL_BUILD_TESTS AND test_srcs)
    add_executable(${name}_tests ${test_srcs})
    target_link_libraries(${name}_tests PRIVATE ${name} ${QM_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set_target_properties(${name}_tests PROPERTIES
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # In the optimised build the test code keeps line tables only: failures and
    # sanitizer reports still name file and line, and the test files, full of
    # expanded assertions, compile in about two thirds of the time. The code
    # under test keeps its full debug information.
    target_compile_options(${name}_tests PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
    # Tests find their fixtures next to their sources and may build helpers of their own.
    target_compile_definitions(${name}_tests PRIVATE
      QUILL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
      QUILL_BIN_DIR="${QUILL_BIN_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# quill_bench(<name> <source> [<targets...>]): one Google Benchmark program.
function(quill_bench name source)
  find_package(benchmark REQUIRED)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
