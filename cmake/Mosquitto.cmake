# libmosquitto as the target scrivlet::mosquitto. A native build takes
# Debian's libmosquitto-dev. The Windows cross build compiles the same
# library from Debian's source package (fetched with cmake/debian-source.sh
# from the machine's own package sources) with our mingw-w64 toolchain: a
# static library with its threads on winpthreads and TLS from OpenSSL, which
# is built the same way from Debian's source package (static, libraries
# only). Both are built once per build tree: ExternalProject's stamps keep
# them, so a second build, or a build after `cmake --fresh`, costs nothing.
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
# OpenSSL: Configure's mingw64 target with our compiler, its libraries alone
# (no programs, tests or documents are built), without shared libraries,
# loadable modules or engines, which a static program has no use for, and
# without the legacy provider.
set(openssl_dir ${CMAKE_BINARY_DIR}/openssl)
set(openssl_libraries ${openssl_dir}/lib/libssl.a ${openssl_dir}/lib/libcrypto.a)
# Where the library looks for its configuration, default CAs and modules on
# the user's machine: Configure would take our Linux prefix for these, and
# on Windows such a path falls on the current drive, in a folder any user
# may create. Folders that only an administrator may write instead.
set(openssl_windows_dir "C:/Program Files/Common Files/SSL")
set(openssl_make make OPENSSLDIR=${openssl_windows_dir}
                      ENGINESDIR=${openssl_windows_dir}/engines-3
                      MODULESDIR=${openssl_windows_dir}/ossl-modules)
ExternalProject_Add(scrivlet_openssl_build
  PREFIX ${openssl_dir}
  DOWNLOAD_COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/debian-source.sh openssl ${openssl_dir}
  SOURCE_DIR ${openssl_dir}/source
  BINARY_DIR ${openssl_dir}/build
  CONFIGURE_COMMAND
    ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} AR=x86_64-w64-mingw32-ar
                            RANLIB=x86_64-w64-mingw32-ranlib RC=${CMAKE_RC_COMPILER}
    perl ${openssl_dir}/source/Configure mingw64 --prefix=${openssl_dir} --libdir=lib
         no-shared no-module no-dso no-engine no-legacy no-tests no-makedepend
         no-comp
  BUILD_COMMAND ${openssl_make} -j2 build_libs
  INSTALL_COMMAND ${openssl_make} install_dev
  BUILD_BYPRODUCTS ${openssl_libraries}
  UPDATE_COMMAND ""
  USES_TERMINAL_DOWNLOAD ON
  USES_TERMINAL_BUILD ON)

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
    -DWITH_TLS=ON -DWITH_SOCKS=OFF
    # Named outright: the toolchain looks for libraries under the mingw-w64
    # root alone, and FindOpenSSL takes MinGW's from SSL_EAY and LIB_EAY.
    -DOPENSSL_INCLUDE_DIR=${openssl_dir}/include
    -DSSL_EAY=${openssl_dir}/lib/libssl.a -DLIB_EAY=${openssl_dir}/lib/libcrypto.a -DWITH_CJSON=OFF -DWITH_LIB_CPP=OFF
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
  DEPENDS scrivlet_openssl_build
  USES_TERMINAL_DOWNLOAD ON)

# The imported library's directories must exist before the build makes them.
file(MAKE_DIRECTORY ${mosquitto_dir}/include ${mosquitto_dir}/lib ${openssl_dir}/include)
add_library(scrivlet_mosquitto_static STATIC IMPORTED GLOBAL)
set_target_properties(scrivlet_mosquitto_static PROPERTIES
  IMPORTED_LOCATION ${mosquitto_dir}/lib/libmosquitto_static.a
  # OpenSSL's headers too: the program hands libmosquitto a TLS context
  # that trusts the system's certificate store.
  INTERFACE_INCLUDE_DIRECTORIES "${mosquitto_dir}/include;${openssl_dir}/include"
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  # OpenSSL's system libraries: sockets, the certificate store, the
  # random source.
  INTERFACE_LINK_LIBRARIES "${openssl_libraries};ws2_32;crypt32;gdi32;advapi32;user32;pthread")
add_dependencies(scrivlet_mosquitto_static scrivlet_mosquitto_build)
add_library(scrivlet::mosquitto ALIAS scrivlet_mosquitto_static)
