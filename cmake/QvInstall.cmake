# Installing: the device-access library with its header, the diagnosis
# library beside it with its header, the board programming library (static
# and shared) with its header, kq5_test and qvx17-probe, on Linux the udev
# rule, plus a CMake package (find_package(qvx17) gives qvx17::QVX17HW,
# qvx17::qvx17diag, qvx17::board and qvx17::qvboard) and a pkg-config file
# (qvx17.pc). The shared libraries go in with their usual links:
# libX.so -> libX.so.1 -> libX.so.1.0.0.
include(CMakePackageConfigHelpers)

# Files installed compressed (the manual pages, the Debian changelog): each
# FILE gets FILE.gz beside it, made by gzip -9n, which keeps no name and no
# time stamp, so that every build of the same file gives the same bytes; the
# target (in ALL) makes them all.
#   qv_gzip(<target> FILE...)
function(qv_gzip target)
  find_program(QV_GZIP gzip REQUIRED)
  set(compressed)
  foreach(file IN LISTS ARGN)
    get_filename_component(dir ${file} DIRECTORY)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${file}.gz
      COMMAND ${QV_GZIP} -9nkf ${name}
      DEPENDS ${file}
      WORKING_DIRECTORY ${dir}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND compressed ${file}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${compressed})
endfunction()

set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvx17)

# The board library is installed under a name that says whose it is.
set_target_properties(board PROPERTIES OUTPUT_NAME qvboard)
target_include_directories(board INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# Each file belongs to one component, which the packages follow
# (cmake/QvPackage.cmake): runtime (the shared libraries, under their
# sonames), dev (what a program is built with: headers, the archive, import
# libraries, the unversioned links, the CMake package and the .pc file),
# tools (the programs and the udev rule), python (the Python package) and
# tango (its Tango device server, python/qvx17.cmake).
install(TARGETS QVX17HW qvx17diag board qvboard
  EXPORT qvx17Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/board/include/qv_board.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# kq5_test finds the library beside it, in ../lib.
if(APPLE)
  set(qv_origin @loader_path)
else()
  set(qv_origin $ORIGIN)
endif()
file(RELATIVE_PATH qv_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(kq5_test PROPERTIES INSTALL_RPATH "${qv_origin}/${qv_bin_to_lib}")
# qvboard finds QVX17HW beside itself, wherever the two are installed.
set_target_properties(qvboard PROPERTIES INSTALL_RPATH "${qv_origin}")
install(TARGETS kq5_test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# The probe carries the library's code itself and needs no run path.
install(TARGETS qvx17-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# The udev rule that gives the qvx17 group the card on Linux, under the
# prefix's lib/udev/rules.d (/usr/lib/udev/rules.d for a /usr install).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${PROJECT_SOURCE_DIR}/linux/60-qvx17.rules DESTINATION lib/udev/rules.d
    COMPONENT tools)
endif()

install(EXPORT qvx17Targets NAMESPACE qvx17:: DESTINATION ${QV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvx17Config.cmake.in
  ${PROJECT_BINARY_DIR}/qvx17Config.cmake INSTALL_DESTINATION ${QV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvx17ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvx17Config.cmake
  ${PROJECT_BINARY_DIR}/qvx17ConfigVersion.cmake DESTINATION ${QV_CMAKE_DIR} COMPONENT dev)

# The .pc file names its prefix relative to where it lies, so that an install
# with --prefix elsewhere still points at the right place.
file(RELATIVE_PATH QV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvx17.pc.in ${PROJECT_BINARY_DIR}/qvx17.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvx17.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
