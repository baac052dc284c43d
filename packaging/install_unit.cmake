# Run by `cmake --install`: writes lib/systemd/system/QZHTTPServ.service under
# the prefix installed to, from QZ_UNIT_TEMPLATE, for the service program
# QZ_UNIT_PROGRAM (relative to the prefix). The unit holds the program's path
# as VnServ -install and Stylvo -i write it: quoted, with systemd's "%" and "$"
# doubled; install_start.cmake, run before the first file, made the prefix
# absolute and refused a path the unit cannot hold.
set(program "${CMAKE_INSTALL_PREFIX}/${QZ_UNIT_PROGRAM}")
string(REPLACE "%" "%%" QZ_SERVICE_EXEC "${program}")
string(REPLACE "$" "$$" QZ_SERVICE_EXEC "${QZ_SERVICE_EXEC}")
set(unit "${CMAKE_INSTALL_PREFIX}/lib/systemd/system/QZHTTPServ.service")
message(STATUS "Installing: $ENV{DESTDIR}${unit}")
configure_file("${QZ_UNIT_TEMPLATE}" "$ENV{DESTDIR}${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
