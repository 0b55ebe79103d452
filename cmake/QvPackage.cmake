# Packages made by CPack from the install components of QvInstall.cmake and
# python/qvx17.cmake:
#   Debian (cpack -G DEB; the presets "debian" do it from a Release build
#   into /usr with Debian's hardening flags, CMakePresets.json):
#     libqvx17-1     runtime  the three shared libraries (QVX17HW, qvboard and
#                             the diagnosis library qvx17diag), under their
#                             sonames
#     libqvx17-dev   dev      headers, the archive, the unversioned links, the
#                             CMake package and qvx17.pc
#     qvx17-tools    tools    kq5_test, qvx17-probe, the udev rule, their
#                             manual pages
#     python3-qvx17  python   the Python package (with the client side of
#                             qvx17.tango: qvx17 run --device, RemoteBoard),
#                             the command qvx17, its manual page, the example
#                             program files
#     qvx17-tango    tango    the Tango device server (qvx17.tango's server
#                             modules), the commands qvx17-tango and
#                             lib/tango/QVX17Board (for Tango's Starter), the
#                             unit qvx17-tango@.service, its manual page
#   Windows (cpack -G ZIP; the presets "windows-x64" and "windows-x86"): one
#   zip with runtime, dev and tools and a README.txt. The Python package
#   stays out: it lives in a Debian folder layout, and on Windows pip
#   installs it (docs/install.md).
set(CPACK_PACKAGE_NAME qvx17)
set(CPACK_PACKAGE_VENDOR "The qvx17 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host software for the QVX17 PCI timing board")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL runtime dev tools)
  # One zip of the components listed, which unzipped is one folder:
  # qvx17-1.0.0-win64/bin, lib, include.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  configure_file(${PROJECT_SOURCE_DIR}/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT runtime)
  include(CPack)
  return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

# What only the Debian packages carry: each package's copyright and changelog
# under share/doc/<package>, as Debian requires of every package.
option(QV_DEBIAN_PACKAGES "Install the files the Debian packages need (share/doc/<package>)" OFF)
set(QV_PACKAGE_MAINTAINER "The qvx17 developers <qvx17-developers@example.org>" CACHE STRING
  "The Maintainer of the Debian packages: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python tango)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE qvx17)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies on the C and C++ runtimes are computed from the binaries
# (dpkg-shlibdeps). libqvx17-1 is this very version's: the programs and the
# Python package call into it past what its soname promises (the board's
# protocol is one, on both sides).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each package's staging folder, and kq5_test's
# libQVX17HW.so.1 is staged in libqvx17-1's beside it: found there, it adds
# no dependency of its own (the one on libqvx17-1 is stated).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(qv_same_runtime "libqvx17-1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqvx17-1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Its shlibs file tells dpkg-shlibdeps of packages built against it what to
# depend on: this version or a later one of the same soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/linux/debian/libqvx17-1/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "QVX17 timing board: device-access and board programming libraries
libQVX17HW finds the board's PCI card, takes hold of it and writes bytes to
the board through its register handshake; libqvboard turns board operations
(clock, frequency and phase loads, timed instructions, start, halt, status)
into the exact port writes; libqvx17diag says what libQVX17HW would find (the
platform, the cards, why one cannot be taken) without taking hold of any.
They choose a platform at run time: Linux PCI sysfs, or a simulated card and
board for use without hardware.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqvx17-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${qv_same_runtime}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "QVX17 timing board: development files
The headers QVX17HW.h, qvx17diag.h and qv_board.h, the static board
programming library,
the links to the shared libraries, a CMake package (find_package(qvx17)) and
a pkg-config file (qvx17.pc).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qvx17-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${qv_same_runtime}, adduser")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/linux/debian/qvx17-tools/postinst
  ${PROJECT_SOURCE_DIR}/linux/debian/qvx17-tools/postrm)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "QVX17 timing board: test program, probe and udev rule
kq5_test programs the board once with a fixed demonstration and prints its
status; qvx17-probe lists the kernel driver and the board's cards as the
library would find them, without taking hold of any. The udev rule gives the
system group qvx17, which the package creates, the card's files.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qvx17)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), ${qv_same_runtime}")
# qvx17 plot draws with matplotlib; nothing else in the package needs it.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-matplotlib)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS qvx17-tango)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/linux/debian/python3-qvx17/postinst
  ${PROJECT_SOURCE_DIR}/linux/debian/python3-qvx17/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "QVX17 timing board: Python package and program files
The package qvx17 programs the board from Python through the shared
libraries; the command qvx17 checks and runs program files (TOML), here or,
with python3-tango, on a lab's Tango device (qvx17 run --device), which
qvx17.tango.RemoteBoard also scripts from Python; qvx17 plot draws a
program (with python3-matplotlib). The example program files
are in /usr/share/doc/python3-qvx17/examples. The Tango device server itself
is in qvx17-tango.")

# The Tango server: its modules go into python3-qvx17's package folder,
# whose version it must be; the udev rule and the group qvx17 come with
# qvx17-tools.
set(CPACK_DEBIAN_TANGO_PACKAGE_NAME qvx17-tango)
set(CPACK_DEBIAN_TANGO_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TANGO_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_TANGO_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TANGO_PACKAGE_DEPENDS
  "python3 (>= 3.11), python3-tango, python3-qvx17 (= ${PROJECT_VERSION}), qvx17-tools (= ${PROJECT_VERSION}), adduser")
# Its files were python3-qvx17's before it had a package of its own, in
# builds of the same version: it may take them over from any python3-qvx17
# (none since holds them), whichever of the two dpkg unpacks first.
set(CPACK_DEBIAN_TANGO_PACKAGE_REPLACES python3-qvx17)
set(CPACK_DEBIAN_TANGO_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/linux/debian/qvx17-tango/postinst
  ${PROJECT_SOURCE_DIR}/linux/debian/qvx17-tango/prerm
  ${PROJECT_SOURCE_DIR}/linux/debian/qvx17-tango/postrm)
set(CPACK_COMPONENT_TANGO_DESCRIPTION
  "QVX17 timing board: Tango device server
The server QVX17Board/INSTANCE serves the board of this PC's card to the lab
network as one Tango device of class QVX17Board: started by systemd as the
unit qvx17-tango@INSTANCE.service, run by the system user qvx17, which the
package creates, in the group qvx17 of qvx17-tools' udev rule; or by Tango's
Starter, which finds it as /usr/lib/tango/QVX17Board; or by hand as
qvx17-tango INSTANCE.")

if(QV_DEBIAN_PACKAGES)
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "QV_DEBIAN_PACKAGES needs CMAKE_INSTALL_PREFIX=/usr (it is "
                        "${CMAKE_INSTALL_PREFIX}): the packages install into /usr")
  endif()
  # The changelog's one entry: this version, dated by the last commit (or
  # SOURCE_DATE_EPOCH when set, or now), so that a rebuild of one commit
  # makes the same file.
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    find_package(Git QUIET)
    if(Git_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE qv_commit_time
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
      if(rc EQUAL 0 AND qv_commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${qv_commit_time})
      endif()
    endif()
  endif()
  string(TIMESTAMP QV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/linux/debian/changelog.in
    ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  qv_gzip(qv_debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/linux/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
