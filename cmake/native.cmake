# Native (Linux) build: the portable core, unit tests, fuzzers and benchmarks.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)

set(QOR_SAN_FLAGS "")
if(QOR_SANITIZE)
  set(QOR_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(QOR_FUZZ)
  list(APPEND QOR_SAN_FLAGS -fsanitize=fuzzer-no-link)
  # clang 14 fails on coverage instrumentation of coroutines ("Cannot represent
  # a difference across sections"); the socket-facing coroutines are no fuzz target.
  set_source_files_properties(src/service/hub/connection.cpp src/service/hub/http2/serve_http2.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang 14's function sanitizer cannot lay out split coroutines beside the
  # fuzzer's coverage sections, so that one check is left out.
  list(APPEND QOR_SAN_FLAGS -fno-sanitize=function)
endif()

add_library(hub_core STATIC ${HUB_CORE_SOURCES})
target_include_directories(hub_core PUBLIC src/service/hub src)
target_compile_definitions(hub_core PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio 1.22 looks for clang's old coroutine TS only; clang 14 has C++20 coroutines.
  target_compile_definitions(hub_core PUBLIC ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
target_compile_options(hub_core PUBLIC -Wall -Wextra ${QOR_SAN_FLAGS})
target_link_options(hub_core PUBLIC ${QOR_SAN_FLAGS})
target_link_libraries(hub_core PUBLIC PkgConfig::NGHTTP2 Threads::Threads)

enable_testing()
file(GLOB QOR_UNIT_TESTS CONFIGURE_DEPENDS tests/unit/*_test.cpp)
add_executable(unit_tests ${QOR_UNIT_TESTS})
target_link_libraries(unit_tests PRIVATE hub_core GTest::gtest_main)
target_include_directories(unit_tests PRIVATE tests/support)
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST)

# A native server over the portable core with in-memory handlers: lets the
# connection layers be exercised over real sockets without Wine.
add_executable(native_server tests/native/native_server.cpp)
target_link_libraries(native_server PRIVATE hub_core)

if(QOR_FUZZ)
  file(GLOB QOR_FUZZERS CONFIGURE_DEPENDS tests/fuzz/*_fuzz.cpp)
  foreach(f ${QOR_FUZZERS})
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE hub_core)
    target_include_directories(${name} PRIVATE tests/support)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()

if(QOR_BENCH)
  find_package(benchmark REQUIRED)
  file(GLOB QOR_BENCHES CONFIGURE_DEPENDS bench/*_bench.cpp)
  foreach(f ${QOR_BENCHES})
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE hub_core benchmark::benchmark http_parser)
  endforeach()
endif()
