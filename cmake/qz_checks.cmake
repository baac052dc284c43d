# Two checks of the modules' shape, made in the plain build only.
#
# qz_module_face(TARGETS target... PUBLIC header... [FRIENDS folder...]), in a
# module's CMakeLists, marks the module of that folder: the PUBLIC headers
# (file names in the folder) are its face, every other header of the folder
# and its subfolders is its own. Only the module itself and the FRIENDS
# folders (its test support's users, the benchmarks that time its stages) may
# include one; the test module_faces.include_check fails otherwise.
#
# Every header of a module compiles on its own: the target qz_header_check
# (part of the build) compiles a one-line source for each, with the flags of
# the module's TARGETS. Without optimisation or debug information it costs
# about what parsing the header costs, and ccache keeps the results.

if(QZ_SANITIZE STREQUAL "none")
  add_custom_target(qz_header_check ALL)
endif()

function(qz_module_face)
  cmake_parse_arguments(ARG "" "" "TARGETS;PUBLIC;FRIENDS" ${ARGN})
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QZ_MODULE_DIRS ${dir})
  set_property(GLOBAL PROPERTY "QZ_FACE_PUBLIC_${dir}" ${ARG_PUBLIC})
  set_property(GLOBAL PROPERTY "QZ_FACE_FRIENDS_${dir}" ${ARG_FRIENDS})
  if(NOT QZ_SANITIZE STREQUAL "none")
    return()
  endif()

  # The module's headers, without those of the modules in its subfolders
  # (a subfolder with a CMakeLists of its own).
  file(GLOB_RECURSE headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE nested LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS nested)
    get_filename_component(other ${list_file} DIRECTORY)
    list(FILTER headers EXCLUDE REGEX "^${other}/")
  endforeach()
  if(NOT headers)
    return()
  endif()
  string(REPLACE "/" "_" name ${dir})
  set(sources "")
  foreach(header IN LISTS headers)
    string(REPLACE "/" "_" stem ${header})
    set(source ${CMAKE_BINARY_DIR}/header_check/${stem}.cc)
    set(text "#include \"${header}\"\n")
    set(old "")
    if(EXISTS ${source})
      file(READ ${source} old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE ${source} "${text}")
    endif()
    list(APPEND sources ${source})
  endforeach()
  add_library(qz_header_check_${name} OBJECT EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(qz_header_check_${name} PRIVATE ${ARG_TARGETS} GTest::gmock GTest::gtest)
  target_compile_options(qz_header_check_${name} PRIVATE -O0 -g0)
  add_dependencies(qz_header_check qz_header_check_${name})
endfunction()

# Called once, after every module is added.
function(qz_add_module_checks)
  if(NOT QZ_SANITIZE STREQUAL "none")
    return()
  endif()
  get_property(dirs GLOBAL PROPERTY QZ_MODULE_DIRS)
  set(faces "")
  foreach(dir IN LISTS dirs)
    get_property(public GLOBAL PROPERTY "QZ_FACE_PUBLIC_${dir}")
    get_property(friends GLOBAL PROPERTY "QZ_FACE_FRIENDS_${dir}")
    list(JOIN public "," public_text)
    list(JOIN friends "," friends_text)
    string(APPEND faces "${dir}|${public_text}|${friends_text}\n")
  endforeach()

  set(faces_file ${CMAKE_BINARY_DIR}/module_faces.txt)
  file(WRITE ${faces_file} "${faces}")
  add_test(NAME module_faces.include_check
           COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DFACES=${faces_file}
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake)
  # The check finds a fault it is shown.
  set(sample ${CMAKE_SOURCE_DIR}/cmake/tests/include_check)
  add_test(NAME module_faces.include_check_finds_a_fault
           COMMAND ${CMAKE_COMMAND} -DROOT=${sample} -DFACES=${sample}/faces.txt
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake)
  set_tests_properties(module_faces.include_check_finds_a_fault PROPERTIES
    PASS_REGULAR_EXPRESSION "other/user.cc includes mod/internal.h, internal to mod")
  qz_test_labels(module_faces.include_check module_faces.include_check_finds_a_fault LABELS unit)
endfunction()
