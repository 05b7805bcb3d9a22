# One place that registers every test binary: GoogleTest discovery, the offscreen Qt
# platform, and the folders the stand-ins read (pointed per test at temporary folders
# by the tests themselves, never at the machine's real ones).
find_package(GTest REQUIRED)
include(GoogleTest)

# halvorn_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <K=V...>]
#                  [LABELS <labels...>])
# LABELS go on every test the binary holds: `e2e` marks the end-to-end tests, which run the
# built programs on their real timers (the `quick` test preset leaves them out).
function(halvorn_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} halvorn_test_support GTest::gmock GTest::gtest)
  set(_env QT_QPA_PLATFORM=offscreen HALVORN_BIN_DIR=${CMAKE_BINARY_DIR}/bin
           HALVORN_SOURCE_DIR=${CMAKE_SOURCE_DIR} ${T_ENVIRONMENT})
  # gtest_discover_tests keeps only the first entry of a list-valued ENVIRONMENT property
  # (the rest become stray property names), so the variables are set by a `cmake -E env`
  # launcher instead, which discovery and every test run go through.
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${_env}")
  set(_labels)
  if(T_LABELS)
    set(_labels LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      ${_labels}
      TIMEOUT 300)
endfunction()
