# find_package(FreeImage): the picture library of the Linux build (Debian's
# libfreeimage-dev). Defines FreeImage_FOUND and the imported target FreeImage::FreeImage
# (header folder and library, visible to the whole tree), the one way every target
# reaches it.
find_path(FreeImage_INCLUDE_DIR FreeImage.h)
find_library(FreeImage_LIBRARY NAMES freeimage)
mark_as_advanced(FreeImage_INCLUDE_DIR FreeImage_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImage REQUIRED_VARS FreeImage_LIBRARY FreeImage_INCLUDE_DIR)

if(FreeImage_FOUND AND NOT TARGET FreeImage::FreeImage)
  add_library(FreeImage::FreeImage UNKNOWN IMPORTED GLOBAL)
  set_target_properties(FreeImage::FreeImage PROPERTIES
    IMPORTED_LOCATION ${FreeImage_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${FreeImage_INCLUDE_DIR})
endif()
