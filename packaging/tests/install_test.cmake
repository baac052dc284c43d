# cmake -DWORK=<scratch folder> -DGENERATOR=<generator> -DC_COMPILER=<cc> -P install_test.cmake
#
# The install's checks, on the stand-in tree of install_fixture/: the library
# folder as passed (untyped) or defaulted, also when the build folder is
# configured again for /usr; a tree not wholly built and a prefix the unit
# cannot hold refused before the first file; a relative prefix taken from the
# folder the install runs in, as the unit names it.
cmake_minimum_required(VERSION 3.25)
set(fixture ${CMAKE_CURRENT_LIST_DIR}/install_fixture)
set(build ${WORK}/build)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# expect(OK|FAILS "what it prints" COMMAND ... [WORKING_DIRECTORY dir])
function(expect outcome said)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${WORK})
  endif()
  execute_process(COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if((outcome STREQUAL "OK" AND NOT rc EQUAL 0) OR (outcome STREQUAL "FAILS" AND rc EQUAL 0)
     OR (NOT said STREQUAL "" AND NOT flat MATCHES "${said}"))
    list(JOIN ARG_COMMAND " " command)
    message(FATAL_ERROR "${command}: expected ${outcome}, saying \"${said}\"; exit ${rc}:\n${out}")
  endif()
endfunction()

function(configure outcome said)
  expect(${outcome} "${said}" COMMAND ${CMAKE_COMMAND} -S ${fixture} -B ${build} -G ${GENERATOR}
                                     -DCMAKE_C_COMPILER=${C_COMPILER} ${ARGN})
endfunction()

function(cache_value name out)
  file(STRINGS ${build}/CMakeCache.txt line REGEX "^${name}:")
  string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The library folder: an untyped value is taken as passed, and refused when
# the programs would not find it; configuring again for /usr keeps lib.
configure(FAILS "CMAKE_INSTALL_LIBDIR is lib64: .* pass -DCMAKE_INSTALL_LIBDIR=lib" -DCMAKE_INSTALL_LIBDIR=lib64)
configure(OK "" -DCMAKE_INSTALL_LIBDIR=lib)
configure(OK "" -DCMAKE_INSTALL_PREFIX=/usr)
cache_value(CMAKE_INSTALL_LIBDIR libdir)
if(NOT libdir STREQUAL "lib")
  message(FATAL_ERROR "Configured again for /usr, the library folder became ${libdir}")
endif()

# A tree not wholly built installs nothing.
expect(OK "" COMMAND ${CMAKE_COMMAND} --build ${build}
             --target QZTabletSign VnServ ID_FprCap LumFPScanAPI LumImageTool LumImgQ)
expect(FAILS "bin/Stylvo is not built; nothing was installed"
       COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${WORK}/partial)
if(EXISTS ${WORK}/partial)
  message(FATAL_ERROR "The install refused a tree not wholly built, but after installing into ${WORK}/partial")
endif()

# A prefix the unit cannot hold installs nothing.
expect(OK "" COMMAND ${CMAKE_COMMAND} --build ${build})
foreach(prefix "${WORK}/a\"quote" "${WORK}/a\\backslash" "${WORK}/a\nline")
  expect(FAILS "A unit cannot start .* nothing was installed"
         COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
  if(EXISTS "${prefix}")
    message(FATAL_ERROR "The install refused the prefix ${prefix}, but after installing into it")
  endif()
endforeach()

# A relative prefix is taken from the folder the install runs in.
file(MAKE_DIRECTORY ${WORK}/here)
expect(OK "" COMMAND ${CMAKE_COMMAND} --install ${build} --prefix there WORKING_DIRECTORY ${WORK}/here)
set(prefix ${WORK}/here/there)
foreach(file bin/QZTabletSign bin/VnServ bin/Stylvo lib/libLumImgQ.so share/QZTabletSign/QZ_REC_CN.bin
             share/doc/QZTabletSign/http-api.md lib/udev/rules.d/70-qztablet.rules)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "Installed with a relative prefix, ${prefix}/${file} is missing")
  endif()
endforeach()
file(STRINGS ${prefix}/lib/systemd/system/QZHTTPServ.service exec REGEX "^ExecStart=")
string(REPLACE "%" "%%" expected "${prefix}/bin/VnServ")
string(REPLACE "$" "$$" expected "${expected}")
if(NOT exec STREQUAL "ExecStart=\"${expected}\"")
  message(FATAL_ERROR "Installed with a relative prefix, the unit says ${exec}, not ExecStart=\"${expected}\"")
endif()

file(REMOVE_RECURSE ${WORK})
