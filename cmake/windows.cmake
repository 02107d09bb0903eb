# The Windows build, included by the top CMakeLists.txt when it is
# configured with cmake/mingw-w64.cmake. It builds the libraries that are
# ported to Windows so far; the others follow as they are ported (see
# docs/windows.md). Everything is found in the prefix that
# scripts/build-windows-deps builds (KVX_WINDOWS_DEPS).
if(NOT KVX_WINDOWS_DEPS OR NOT EXISTS "${KVX_WINDOWS_DEPS}/.done")
  message(FATAL_ERROR
    "KVX_WINDOWS_DEPS must name the prefix of scripts/build-windows-deps: "
    "-DKVX_WINDOWS_DEPS=$(bash scripts/build-windows-deps)")
endif()

find_package(fmt REQUIRED)
find_package(tl-expected REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# The window: GLFW and OpenGL (opengl32).
find_package(glfw3 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tomlplusplus REQUIRED)
# The libraries as the Linux build names them (the Windows programs are
# linked statically anyway).
set(KVX_FMT fmt::fmt)
set(KVX_TOML tomlplusplus::tomlplusplus)
# The program's resources (icon, manifest, version) are compiled by windres.
enable_language(RC)

# localtime_r and gmtime_r, which MinGW-w64's time.h gives (over the C
# runtime's localtime_s) when asked for the POSIX thread-safe functions.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
# Test programs run under Wine one suite per process (cmake/test_suites.cmake),
# not one test per process as gtest_discover_tests has it on Linux: the
# folders' CMakeLists.txt call gtest_discover_tests on both builds, and here
# it lists suites. It takes the arguments the folders use: DISCOVERY_TIMEOUT
# and a TEST_FILTER of tests left out ("-A.b:C.d").
function(gtest_discover_tests target)
  cmake_parse_arguments(ARG "" "DISCOVERY_TIMEOUT;TEST_FILTER" "" ${ARGN})
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 30)
  endif()
  string(REGEX REPLACE "^-" "" excluded "${ARG_TEST_FILTER}")
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  # ctest reads the file before the first build has written it.
  if(NOT EXISTS "${out}")
    file(WRITE "${out}" "")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> "-DEMULATOR=${emulator}"
            "-DEXCLUDE=${excluded}" -DTIMEOUT=${ARG_DISCOVERY_TIMEOUT} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/test_suites.cmake
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${out}")
endfunction()
# libsodium (Ed25519, Base64) for core/.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# The Wine prefix of the tests is made now, once, rather than inside the
# first test discovery (wineboot takes 10-15 s, more on a busy machine).
execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --boot RESULT_VARIABLE kvx_wine_boot)
if(NOT kvx_wine_boot EQUAL 0)
  message(FATAL_ERROR "Wine could not make its prefix (cmake/wine-run): ${kvx_wine_boot}")
endif()

# The demo's Windows Installer packages, made by wixl on the build machine
# (launcher/CMakeLists.txt) at the places of their sources in the demo.
set(KVX_DEMO_INSTALLERS_DIR ${PROJECT_BINARY_DIR}/demo-installers)

add_subdirectory(base)
add_subdirectory(testing)
add_subdirectory(core)
add_subdirectory(sys)
# The look and the window's program need core/.
if(TARGET kvx-core)
  add_subdirectory(ui)
  add_subdirectory(launcher)
  # Of the tools, the steps that make a signed repository, for the window
  # tests that serve the demo's.
  add_subdirectory(tools)
endif()
