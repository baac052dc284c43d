# Run by `cmake --install` before the first file, so that an install that
# cannot end whole installs nothing. Refuses a tree not wholly built (any of
# QZ_INSTALLED_FILES missing: the files taken from the build tree QZ_BUILD_DIR)
# and a path the unit cannot hold for the service program QZ_UNIT_PROGRAM
# (relative to the prefix). A relative prefix is taken from the folder the
# install runs in, as CMake places the files, so the unit can name the
# program's absolute path.
foreach(file IN LISTS QZ_INSTALLED_FILES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is not built; nothing was installed. Build everything first: "
                        "cmake --build ${QZ_BUILD_DIR}")
  endif()
endforeach()
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  get_filename_component(CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
endif()
set(program "${CMAKE_INSTALL_PREFIX}/${QZ_UNIT_PROGRAM}")
if(program MATCHES "[\"\\\\\n\r\t]")
  message(FATAL_ERROR "A unit cannot start ${program}: the path must be without quotes, backslashes, line breaks "
                      "or tabs; nothing was installed")
endif()
