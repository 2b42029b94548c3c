# The Debian packages (CPack): qelv (the library, the qelv command and its manual page,
# with the dependencies dpkg-shlibdeps reads from the binaries) and python3-qelv (the
# Python package).
#   cmake --build build && (cd build && cpack -G DEB)
#     ->  build/qelv_<version>_<arch>.deb, build/python3-qelv_<version>_all.deb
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
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${qelv_doc}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-qelv COMPONENT python)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QELV_PACKAGE_MAINTAINER})
# One package per install component: "Unspecified" (every rule without a component) is
# qelv, "python" is python3-qelv. Each description's first line is the package's summary.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified python)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME qelv)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${QELV_SUMMARY}
qelv turns a colour raster picture (photo, logo, clip-art, scan) into a
vector picture: filled areas bounded by straight lines and cubic Bezier curves,
where neighbouring areas share the same boundary curves, written as SVG, EPS or
PostScript.
.
This package holds the qelv command and its manual page, the shared library
libqelv with its C headers, a pkg-config file and a CMake package.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qelv)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python interface to qelv, raster to vector picture conversion
qelv.convert() converts a picture (a file, its bytes, a PIL picture or a numpy
array) into a vector picture through libqelv, with progress, cancelling and
conversions on several threads at once.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, qelv (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy, python3-pil")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends: from the libraries the binaries link (libstdc++, libc, libspng ...); libqelv
# itself is found in the package's own library folder. FreeImage is opened at run time
# (on the first picture libspng does not read), which dpkg-shlibdeps cannot see: its
# dependency is the one libfreeimage3's shlibs file gives.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfreeimage3 (>= 3.18.0+ds2)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
# A shlibs file for packages that link libqelv, and the ldconfig trigger that a package
# with a public shared library needs (CPack adds only ldconfig calls to the maintainer
# scripts, which are redundant with it but harmless).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
