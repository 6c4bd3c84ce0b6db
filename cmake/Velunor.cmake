# Project-wide build settings: warnings, sanitizers, and small helpers that
# every folder's CMakeLists.txt uses.

set(VELUNOR_SANITIZE "" CACHE STRING
    "Sanitizers for every target: empty, 'address,undefined' or 'thread'")
option(VELUNOR_THREAD_SAFETY "Compile with clang's -Wthread-safety analysis" OFF)

if(VELUNOR_SANITIZE)
  set(_velunor_san_flags -fsanitize=${VELUNOR_SANITIZE} -fno-omit-frame-pointer -g)
  if(VELUNOR_SANITIZE MATCHES "undefined")
    # The vptr check probes memory through a pipe; in the tests that use up
    # every descriptor on purpose that probe fails and reports a false fault.
    list(APPEND _velunor_san_flags -fno-sanitize-recover=undefined -fno-sanitize=vptr)
  endif()
  add_compile_options(${_velunor_san_flags})
  add_link_options(-fsanitize=${VELUNOR_SANITIZE})
endif()

# The main-thread checks (VELUNOR_ASSERT_MAIN_THREAD, platform/win/ThreadCheck.h)
# stay on in Debug and RelWithDebInfo builds, the default one and the tests';
# a Release build compiles them out.
add_compile_definitions($<$<CONFIG:Debug,RelWithDebInfo>:VELUNOR_THREAD_ASSERTS>)

# Release builds are hardened as a distribution builds its packages:
# fortified libc calls, stack protector, read-only relocations bound at start.
option(VELUNOR_HARDENING "Harden Release builds (fortify, stack protector, RELRO and BIND_NOW)" ON)
if(VELUNOR_HARDENING)
  add_compile_options("$<$<CONFIG:Release>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
  add_link_options("$<$<CONFIG:Release>:LINKER:-z,relro;LINKER:-z,now>")
endif()

# Warnings as errors only where we choose it (scripts/test and CI turn it
# on): another compiler or version may warn about more, and a user's build
# must still finish.
option(VELUNOR_WERROR "Treat compiler warnings as errors in the project's own targets" OFF)

# The project's warnings for its own targets (never for imported ones).
function(velunor_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2)
  if(VELUNOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VELUNOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees the sanitizers' instrumentation and reports
    # uninitialised values inside the standard library (std::regex,
    # std::function) that are not there; the plain builds keep the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND VELUNOR_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()

# A library of the project's own from every .cpp in the given folders
# (relative to the current source dir). Usage:
#   velunor_library(name [DIRS dir...] [LINK lib...])
function(velunor_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS .)
  endif()
  set(_sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND _sources ${_found})
  endforeach()
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    velunor_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
  if(ARG_LINK)
    get_target_property(_type ${name} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${name} INTERFACE ${ARG_LINK})
    else()
      target_link_libraries(${name} PUBLIC ${ARG_LINK})
    endif()
  endif()
endfunction()

# ctest's per-test time limits, for the way the suite runs: as written
# natively, multiplied under user-mode emulation by VELUNOR_TEST_TIME_SCALE
# (a whole number, read when CMake configures; scripts/cross sets the factor
# it measured; the tests' own limits take it from tests/kit/TimeLimits.h).
# Usage: velunor_test_timeout(out-variable seconds)
set(VELUNOR_TEST_TIME_SCALE 1)
if("$ENV{VELUNOR_TEST_TIME_SCALE}" MATCHES "^[1-9][0-9]*$")
  set(VELUNOR_TEST_TIME_SCALE "$ENV{VELUNOR_TEST_TIME_SCALE}")
endif()
function(velunor_test_timeout out seconds)
  math(EXPR _scaled "${seconds} * ${VELUNOR_TEST_TIME_SCALE}")
  set(${out} ${_scaled} PARENT_SCOPE)
endfunction()

# A GoogleTest program from every .cpp in the current folder, each test case
# registered with CTest under a time limit. Usage:
#   velunor_test(name [LINK lib...] [TIMEOUT seconds] [LABELS label...]
#                [MAIN support-library] [SKIP_RETURN_CODE code]
#                [PROPERTIES property value...])
# MAIN is the library with main(): velunor_test_support (an event engine on
# QCoreApplication) unless another is named. SKIP_RETURN_CODE: the exit
# status with which the program says its tests cannot run here (ctest shows
# them skipped); a test that calls GTEST_SKIP shows skipped in any case.
# PROPERTIES: more test properties for every case (ENVIRONMENT ...).
function(velunor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;MAIN;SKIP_RETURN_CODE" "LINK;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  velunor_test_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
  if(NOT ARG_MAIN)
    set(ARG_MAIN velunor_test_support)
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _sources)
    message(STATUS "${name}: no test sources yet")
    return()
  endif()
  add_executable(${name} ${_sources})
  velunor_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_MAIN} ${ARG_LINK})
  set(_skip "")
  if(ARG_SKIP_RETURN_CODE)
    set(_skip SKIP_RETURN_CODE ${ARG_SKIP_RETURN_CODE})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" ${_skip} ${ARG_PROPERTIES})
endfunction()

# A program's manual page, packaging/man/<program>.1 in man(7) roff, installed
# gzip-compressed (-9n: no name or time stamp, so the bytes depend only on the
# text) into the manual's section 1. @PROJECT_VERSION@ in the page becomes
# the project's version. Usage: velunor_install_man(program)
function(velunor_install_man program)
  set(_source ${PROJECT_SOURCE_DIR}/packaging/man/${program}.1)
  if(NOT EXISTS ${_source})
    message(FATAL_ERROR "velunor_install_man: no manual page ${_source}")
  endif()
  set(_page ${PROJECT_BINARY_DIR}/man/${program}.1)
  configure_file(${_source} ${_page} @ONLY)
  add_custom_command(OUTPUT ${_page}.gz
    COMMAND gzip -9nkf ${_page}
    DEPENDS ${_page}
    COMMENT "Compressing the manual page of ${program}"
    VERBATIM)
  add_custom_target(${program}-man ALL DEPENDS ${_page}.gz)
  install(FILES ${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set_property(GLOBAL APPEND PROPERTY VELUNOR_MANUAL_PROGRAMS ${program})
endfunction()

# A program of the package: installed into bin/ with its manual page
# (velunor_install_man). NET_BIND_SERVICE: the program listens, and the
# package's postinst (or a direct install as root) grants it the capability
# to open ports below 1024. Usage:
#   velunor_install_program(program [NET_BIND_SERVICE])
function(velunor_install_program program)
  cmake_parse_arguments(ARG "NET_BIND_SERVICE" "" "" ${ARGN})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  velunor_install_man(${program})
  if(ARG_NET_BIND_SERVICE)
    set_property(GLOBAL APPEND PROPERTY VELUNOR_NET_BIND_PROGRAMS ${program})
  endif()
endfunction()

# A program's systemd unit (not enabled) and its options file, from
# packaging/systemd/<program>.service and <program>.default, where systemd
# and Debian look for them: the release's own unit folder (what systemd's
# pkg-config file names: /lib/systemd/system on Debian 12,
# /usr/lib/systemd/system on Debian 13, whose /lib is a link to /usr/lib)
# and /etc/default for the package (prefix /usr),
# /usr/local/lib/systemd/system and /etc/default for a direct install into
# /usr/local, below the prefix otherwise. An options
# file already there is the administrator's and stays (the package lists it
# in its conffiles). Usage: velunor_install_unit(program)
function(velunor_install_unit program)
  pkg_get_variable(_system_units systemd systemdsystemunitdir)
  # In a cross build pkg-config puts the sysroot in front; the package's
  # folder is the target's own.
  if(CMAKE_SYSROOT AND _system_units)
    string(LENGTH "${CMAKE_SYSROOT}" _length)
    string(SUBSTRING "${_system_units}" 0 ${_length} _head)
    if(_head STREQUAL CMAKE_SYSROOT)
      string(SUBSTRING "${_system_units}" ${_length} -1 _system_units)
    endif()
  endif()
  if(NOT _system_units)
    set(_system_units /usr/lib/systemd/system)
    message(STATUS "No systemd.pc (package systemd, or systemd-dev on Debian 13): "
                   "the package's units go to ${_system_units}")
  endif()
  install(CODE "set(_velunor_systemd \"${PROJECT_SOURCE_DIR}/packaging/systemd\")
                set(_velunor_system_units \"${_system_units}\")
                set(_velunor_unit \"${program}\")")
  install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(_units "${_velunor_system_units}")
      set(_etc /etc)
    elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
      set(_units /usr/local/lib/systemd/system)
      set(_etc /etc)
    else()
      set(_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
      set(_etc "${CMAKE_INSTALL_PREFIX}/etc")
    endif()
    # file(INSTALL) puts DESTDIR in front of the destination itself.
    file(INSTALL "${_velunor_systemd}/${_velunor_unit}.service" DESTINATION "${_units}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    if(EXISTS "$ENV{DESTDIR}${_etc}/default/${_velunor_unit}")
      message(STATUS "Keeping: $ENV{DESTDIR}${_etc}/default/${_velunor_unit}")
    else()
      file(INSTALL "${_velunor_systemd}/${_velunor_unit}.default" DESTINATION "${_etc}/default"
           RENAME ${_velunor_unit} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  ]])
endfunction()
