# The manual pages (man/*.1.in, plain roff with the man macros): configured
# into the build tree's man/ with the project's version in their .TH line,
# compressed there (qv_gzip, QvInstall.cmake: the same bytes from every
# build of the same sources) and installed into man1 as NAME.1.gz. The
# programs' pages go with the tools, the Python command line's with the
# Python package and the Tango server's with the server. Not on Windows,
# which reads no manual pages.
set(qv_man_pages kq5_test:tools qvx17-probe:tools qvx17:python qvx17-tango:tango)
set(qv_man_dir ${PROJECT_BINARY_DIR}/man)
set(qv_man_sources)
foreach(entry IN LISTS qv_man_pages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 component)
  configure_file(${PROJECT_SOURCE_DIR}/man/${name}.1.in ${qv_man_dir}/${name}.1 @ONLY)
  list(APPEND qv_man_sources ${qv_man_dir}/${name}.1)
  install(FILES ${qv_man_dir}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endforeach()
qv_gzip(man_pages ${qv_man_sources})
