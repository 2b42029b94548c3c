# The Debian package (CPack): the library, the qelv command and its manual page, with
# the dependencies dpkg-shlibdeps reads from the binaries.
#   cmake --build build && (cd build && cpack -G DEB)     ->  build/qelv_<version>_<arch>.deb
if(WIN32 OR NOT TARGET qelv_cli)
  return()
endif()

set(QELV_PACKAGE_MAINTAINER "qelv developers <qelv@example.org>" CACHE STRING
  "Maintainer field of the Debian package")

# Documentation every Debian package carries: the copyright file and a compressed changelog.
set(qelv_doc ${PROJECT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${qelv_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${qelv_doc}/changelog.gz
  COMMAND sh -c "\"$0\" -9nc changelog >changelog.gz" ${QELV_GZIP}
  DEPENDS ${qelv_doc}/changelog
  WORKING_DIRECTORY ${qelv_doc}
  VERBATIM)
add_custom_target(qelv_changelog ALL DEPENDS ${qelv_doc}/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${qelv_doc}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QELV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${QELV_SUMMARY})
# The extended description (the summary above is its first line), lines under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "qelv turns a colour raster picture (photo, logo, clip-art, scan) into a
vector picture: filled areas bounded by straight lines and cubic Bezier curves,
where neighbouring areas share the same boundary curves, written as SVG, EPS or
PostScript.
.
This package holds the qelv command and its manual page, the shared library
libqelv with its C headers, a pkg-config file and a CMake package.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends: from the libraries the binaries link (libfreeimage, libstdc++, libc ...);
# libqelv itself is found in the package's own library folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
# A shlibs file for packages that link libqelv, and the ldconfig trigger that a package
# with a public shared library needs (CPack adds only ldconfig calls to the maintainer
# scripts, which are redundant with it but harmless).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
