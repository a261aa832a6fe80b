# libmosquitto as the target scrivlet::mosquitto: Debian's libmosquitto-dev
# on a native build.
if(TARGET scrivlet::mosquitto)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
add_library(scrivlet::mosquitto ALIAS PkgConfig::MOSQUITTO)
