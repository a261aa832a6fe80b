# libmosquitto as the target scrivlet::mosquitto. A native build takes
# Debian's libmosquitto-dev. The Windows cross build compiles the same
# library from Debian's source package (fetched with cmake/debian-source.sh
# from the machine's own package sources) with our mingw-w64 toolchain: a
# static library with its threads on winpthreads, plain TCP only.
if(TARGET scrivlet::mosquitto)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
  add_library(scrivlet::mosquitto ALIAS PkgConfig::MOSQUITTO)
  return()
endif()

include(ExternalProject)
set(mosquitto_dir ${CMAKE_BINARY_DIR}/mosquitto)
ExternalProject_Add(scrivlet_mosquitto_build
  PREFIX ${mosquitto_dir}
  DOWNLOAD_COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/debian-source.sh mosquitto ${mosquitto_dir}
  SOURCE_DIR ${mosquitto_dir}/source
  BINARY_DIR ${mosquitto_dir}/build
  CMAKE_ARGS
    -G ${CMAKE_GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DWITH_STATIC_LIBRARIES=ON -DWITH_THREADING=ON
    -DWITH_TLS=OFF -DWITH_SOCKS=OFF -DWITH_CJSON=OFF -DWITH_LIB_CPP=OFF
    -DWITH_CLIENTS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${mosquitto_dir}/build --target libmosquitto_static
  INSTALL_COMMAND
    ${CMAKE_COMMAND} -E copy ${mosquitto_dir}/source/include/mosquitto.h
                             ${mosquitto_dir}/source/include/mqtt_protocol.h
                             ${mosquitto_dir}/include/
    COMMAND ${CMAKE_COMMAND} -E copy ${mosquitto_dir}/build/lib/libmosquitto_static.a
                                     ${mosquitto_dir}/lib/
  BUILD_BYPRODUCTS ${mosquitto_dir}/lib/libmosquitto_static.a
  UPDATE_COMMAND ""
  USES_TERMINAL_DOWNLOAD ON)

# The imported library's directories must exist before the build makes them.
file(MAKE_DIRECTORY ${mosquitto_dir}/include ${mosquitto_dir}/lib)
add_library(scrivlet_mosquitto_static STATIC IMPORTED GLOBAL)
set_target_properties(scrivlet_mosquitto_static PROPERTIES
  IMPORTED_LOCATION ${mosquitto_dir}/lib/libmosquitto_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${mosquitto_dir}/include
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "ws2_32;pthread")
add_dependencies(scrivlet_mosquitto_static scrivlet_mosquitto_build)
add_library(scrivlet::mosquitto ALIAS scrivlet_mosquitto_static)
