# qelv_stage_library(<name> <STATIC|OBJECT|INTERFACE> <sources>...)
#
# One library per stage folder. The layers are enforced by the include path: a stage
# sees only a folder of its own under the build tree that links its source folder at
# its usual place ("qelv/<stage>/..."), and the folders of the stages it links. A
# header of a stage it does not link (a higher one) is not found, so an upward include
# fails to compile. The stages below are named with target_link_libraries(PUBLIC).
#
# Each STATIC or OBJECT stage also links a small executable with all of its objects and
# nothing but its own link list (<name>_links_alone), so a stage that calls into a
# layer above it fails to link.
include_guard(GLOBAL)

set(QELV_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)
file(CONFIGURE OUTPUT ${QELV_LAYERS_DIR}/links_alone.cpp
  CONTENT "// Links every object of one stage with the stages below it only.\nint main() { return 0; }\n")

function(qelv_stage_library name kind)
  add_library(${name} ${kind} ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(view ${QELV_LAYERS_DIR}/${name})
  get_filename_component(parent ${view}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${view}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${folder} SYMBOLIC)
  endif()
  if(kind STREQUAL "INTERFACE")
    target_include_directories(${name} INTERFACE ${view})
    target_link_libraries(${name} INTERFACE qelv_flags)
    return()
  endif()
  target_include_directories(${name} PUBLIC ${view})
  target_link_libraries(${name} PUBLIC qelv_flags)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  # The fuzz build instruments for libFuzzer, whose runtime only its targets link.
  if(NOT QELV_FUZZ)
    set(check ${name}_links_alone)
    add_executable(${check} ${QELV_LAYERS_DIR}/links_alone.cpp)
    if(kind STREQUAL "STATIC")
      target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
    else()
      target_link_libraries(${check} PRIVATE ${name})
    endif()
    set_target_properties(${check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QELV_LAYERS_DIR})
  endif()
endfunction()
