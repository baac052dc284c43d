# The install's folders, set before anything is installed: the install
# (packaging/CMakeLists.txt) puts bin/, lib/ and share/ under the prefix, by
# default the product's own folder. The programs find their libraries in
# <bin>/../lib, so lib/ is not the multiarch folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/opt/Telvor HTTP Setup" CACHE PATH "Install path prefix" FORCE)
endif()
# A value passed on the command line, typed or not, is taken as given
# (GNUInstallDirs types it); packaging/ refuses one the programs cannot use.
if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Shared libraries (LIBDIR)")
endif()
file(TO_CMAKE_PATH "${CMAKE_INSTALL_LIBDIR}" qz_libdir)
include(GNUInstallDirs)
# When a build folder is configured again for another prefix, GNUInstallDirs
# moves a library folder that matches its own default for the old prefix to
# its default for the new one (lib/<multiarch> under /usr). The folder stays
# as it was passed or defaulted here.
if(NOT CMAKE_INSTALL_LIBDIR STREQUAL qz_libdir)
  set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE "${qz_libdir}")
  GNUInstallDirs_get_absolute_install_dir(CMAKE_INSTALL_FULL_LIBDIR CMAKE_INSTALL_LIBDIR LIBDIR)
endif()
unset(qz_libdir)
