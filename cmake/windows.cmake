# Windows build (MinGW-w64 cross or MSVC): the service executable and the
# small programs of tools/ that the demo and the tests use.
set(QOR_ASIO_INCLUDE "${QOR_DEPS_DIR}/asio-include" CACHE PATH "folder holding asio.hpp and asio/")
set(QOR_NGHTTP2_PREFIX "${QOR_DEPS_DIR}/nghttp2-mingw" CACHE PATH "static nghttp2 for the Windows target")

set(QOR_WIN_DEFS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
    ASIO_STANDALONE ASIO_NO_DEPRECATED NGHTTP2_STATICLIB)

if(MINGW)
  # One self-contained exe: no libstdc++/libgcc/winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_options(-Wall -Wextra)
endif()

find_library(QOR_NGHTTP2_LIBRARY NAMES nghttp2 nghttp2_static PATHS "${QOR_NGHTTP2_PREFIX}/lib"
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(nghttp2_static STATIC IMPORTED)
set_target_properties(nghttp2_static PROPERTIES
  IMPORTED_LOCATION "${QOR_NGHTTP2_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${QOR_NGHTTP2_PREFIX}/include")

add_library(hub_core STATIC ${HUB_CORE_SOURCES})
target_include_directories(hub_core PUBLIC src/service/hub src)
target_include_directories(hub_core SYSTEM PUBLIC "${QOR_ASIO_INCLUDE}")
target_compile_definitions(hub_core PUBLIC ${QOR_WIN_DEFS})
target_link_libraries(hub_core PUBLIC nghttp2_static ws2_32 mswsock)

# Win32 edges of the hub: listener, verification, process creation, child slot.
add_library(hub_win STATIC ${HUB_WIN_SOURCES})
target_link_libraries(hub_win PUBLIC hub_core bcrypt)

# ---------------------------------------------------------------- tools
add_executable(example_child tools/example_child.cpp)
target_compile_definitions(example_child PRIVATE ${QOR_WIN_DEFS})
target_link_libraries(example_child PRIVATE ws2_32 shell32)
add_executable(control_sender tools/control_sender.cpp)
target_compile_definitions(control_sender PRIVATE ${QOR_WIN_DEFS})
if(MINGW)
  target_link_options(control_sender PRIVATE -municode)
endif()

# ---------------------------------------------------------------- allowed digest
set(digest_header "${QOR_GENERATED}/allowed_digest.hpp")
if(ALLOWED_DIGEST)
  if(NOT ALLOWED_DIGEST MATCHES "^[0-9a-f]+$" OR NOT ALLOWED_DIGEST MATCHES "^................................................................$")
    message(FATAL_ERROR "ALLOWED_DIGEST must be 64 lowercase hexadecimal characters, got '${ALLOWED_DIGEST}'")
  endif()
  set(QOR_DIGEST "${ALLOWED_DIGEST}")
  configure_file(cmake/allowed_digest.hpp.in "${digest_header}" @ONLY)
elseif(ALLOWED_PROGRAM)
  if(NOT EXISTS "${ALLOWED_PROGRAM}" OR IS_DIRECTORY "${ALLOWED_PROGRAM}")
    message(FATAL_ERROR "ALLOWED_PROGRAM '${ALLOWED_PROGRAM}' is not a file")
  endif()
  file(SHA256 "${ALLOWED_PROGRAM}" QOR_DIGEST)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ALLOWED_PROGRAM}")
  configure_file(cmake/allowed_digest.hpp.in "${digest_header}" @ONLY)
else()
  # Default: the example program built in this tree, hashed after it is linked.
  add_custom_command(OUTPUT "${digest_header}"
    COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:example_child> -DOUT=${digest_header}
            -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/allowed_digest.hpp.in -P ${CMAKE_SOURCE_DIR}/cmake/write_digest.cmake
    DEPENDS example_child ${CMAKE_SOURCE_DIR}/cmake/write_digest.cmake
    COMMENT "Allowed digest: SHA-256 of example_child.exe")
endif()
add_custom_target(allowed_digest DEPENDS "${digest_header}")

# ---------------------------------------------------------------- the service
add_executable(qorHelperService
  src/main.cpp
  src/service/windows/service_host.cpp
  src/service/hub/service_handlers.cpp
  "${digest_header}")
target_include_directories(qorHelperService PRIVATE "${QOR_GENERATED}")
target_link_libraries(qorHelperService PRIVATE hub_win)
add_dependencies(qorHelperService allowed_digest)

# ---------------------------------------------------------------- test programs
# Calls the service host and the listener directly: a service's standard
# error goes nowhere, so the tests read the fatal lines from this instead.
add_executable(host_check tests/win/host_check.cpp src/service/windows/service_host.cpp
  src/service/hub/service_handlers.cpp)
target_include_directories(host_check PRIVATE "${QOR_GENERATED}")
target_link_libraries(host_check PRIVATE hub_win)
if(MINGW)
  target_link_options(host_check PRIVATE -municode)
endif()
add_dependencies(host_check allowed_digest)

# The reference loop of the hashing benchmark.
add_executable(cng_hash bench/cng_hash.cpp)
target_compile_definitions(cng_hash PRIVATE ${QOR_WIN_DEFS})
target_link_libraries(cng_hash PRIVATE bcrypt)
if(MINGW)
  target_link_options(cng_hash PRIVATE -municode)
endif()

# Drives verification, process creation and the child slot directly under
# Wine (outside the SCM) and checks what the children report.
add_executable(launcher_check tests/win/launcher_check.cpp)
target_link_libraries(launcher_check PRIVATE hub_win)
add_dependencies(launcher_check example_child)
