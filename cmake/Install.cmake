# cmake --install: the shared library (with its SONAME), the public headers, the qelv
# command and its manual page, a pkg-config file and a CMake package (qelv::qelv).
#   cmake --install build --prefix /some/prefix
# Linux only: the Windows deliverables are the DLL and the ActiveX control.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# One line saying what qelv does: the manual page's NAME and the package's summary.
set(QELV_SUMMARY "converts raster pictures into vector pictures")

# Folders get the usual mode whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS qelv EXPORT qelvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The child process of the untrusted picture decoders: the library runs it from its own folder.
install(TARGETS qelv-decode RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Every public header (qelv.h and those under include/qelv/).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The CMake package: find_package(qelv) gives the imported target qelv::qelv.
set(qelv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qelv)
install(EXPORT qelvTargets NAMESPACE qelv:: DESTINATION ${qelv_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qelvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/qelvConfig.cmake INSTALL_DESTINATION ${qelv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/qelvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/qelvConfig.cmake ${PROJECT_BINARY_DIR}/install/qelvConfigVersion.cmake
  DESTINATION ${qelv_cmake_dir})

# The pkg-config file names the prefix that is installed into, which cmake --install
# --prefix (or the package generator) chooses only at install time: it is written then.
set(QELV_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qelv.pc.in ${PROJECT_BINARY_DIR}/install/qelv.pc.in @ONLY)
install(CODE "
  configure_file(\"${PROJECT_BINARY_DIR}/install/qelv.pc.in\" \"${PROJECT_BINARY_DIR}/install/pc/qelv.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/install/pc/qelv.pc\")")

# The Python package, where Debian's python3 looks for modules (component "python": the
# Debian package python3-qelv). pip installs it too: python3 -m pip install ./python.
set(QELV_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Folder (under the prefix) of the installed Python package")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/qelv DESTINATION ${QELV_PYTHON_INSTALL_DIR}
  COMPONENT python PATTERN __pycache__ EXCLUDE PATTERN _checkout.py EXCLUDE)

if(NOT TARGET qelv_cli)
  return()
endif()
install(TARGETS qelv_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# What `qelv serve` runs, beside the library (tools/qelv/ServeLauncher.cpp).
install(TARGETS qelv-serve RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The manual page is made from `qelv --help` (cmake/help-to-man.awk), so the two say the
# same; it is run in a folder of its own, where the library's trace log may land.
find_program(QELV_AWK NAMES awk mawk gawk REQUIRED)
find_program(QELV_GZIP gzip REQUIRED)
set(qelv_man_dir ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${qelv_man_dir})
add_custom_command(OUTPUT ${qelv_man_dir}/qelv.1 ${qelv_man_dir}/qelv.1.gz
  COMMAND sh -c "\"$0\" --help | \"$1\" -v name=qelv -v version=\"$2\" -v summary=\"$3\" -f \"$4\" >qelv.1.tmp"
    $<TARGET_FILE:qelv_cli> ${QELV_AWK} ${PROJECT_VERSION} ${QELV_SUMMARY} ${CMAKE_CURRENT_LIST_DIR}/help-to-man.awk
  COMMAND ${CMAKE_COMMAND} -E rename qelv.1.tmp qelv.1
  # -n: no name or time stamp inside, so the package's bytes do not depend on the build time.
  COMMAND sh -c "\"$0\" -9nc qelv.1 >qelv.1.gz" ${QELV_GZIP}
  DEPENDS qelv_cli ${CMAKE_CURRENT_LIST_DIR}/help-to-man.awk
  WORKING_DIRECTORY ${qelv_man_dir}
  COMMENT "Manual page qelv.1 from qelv --help"
  VERBATIM)
add_custom_target(qelv_man ALL DEPENDS ${qelv_man_dir}/qelv.1 ${qelv_man_dir}/qelv.1.gz)
set(QELV_MAN_PAGE ${qelv_man_dir}/qelv.1)
install(FILES ${qelv_man_dir}/qelv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
