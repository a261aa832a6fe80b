# Installation (cmake --install) and the packages made from it (cpack).
#
# Linux: the program and its modules (MQTT, desktop) in lib/scrivlet/ (the
# program loads them from its own directory), a link to the program in bin/,
# the manual page; the desktop module's menu entry and icon. The system's
# files for the service (its unit, its user, its log rotation, an example of
# its settings) go to fixed places outside the prefix, so they come only with
# `cmake --install --component program` and in the Debian packages:
#   scrivlet          the program, its manual and the service: the C and C++
#                     runtimes only, no Qt, no network library
#   scrivlet-mqtt     the MQTT publisher module (libmosquitto)
#   scrivlet-desktop  the tray module, the menu entry and the icon (Qt)
#
# Windows: Scrivlet.exe and a Scrivlet.ini to start from in one folder, as a
# per-user installer (NSIS) and a portable zip.

include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME scrivlet)
set(CPACK_PACKAGE_VENDOR "The Scrivlet developers")
set(SCRIVLET_PACKAGE_CONTACT "The Scrivlet developers <scrivlet@example.org>"
    CACHE STRING "Maintainer of the packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${SCRIVLET_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  install(TARGETS Scrivlet RUNTIME DESTINATION . COMPONENT program)
  # Notepad opens the settings: Windows line ends.
  configure_file(${packaging_dir}/windows/Scrivlet.ini ${PROJECT_BINARY_DIR}/packaging/Scrivlet.ini
                 @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/Scrivlet.ini DESTINATION . COMPONENT program)

  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_PACKAGE_FILE_NAME Scrivlet-${PROJECT_VERSION}-win64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Scrivlet)
  # Our own installer script (packaging/windows/NSIS.template.in): per user.
  set(CPACK_MODULE_PATH ${packaging_dir}/windows)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/shell/scrivlet.ico)
  include(CPack)
  return()
endif()

set(SCRIVLET_INSTALL_PROGRAM_DIR lib/scrivlet)
# Where this system's service manager looks for units and users; Debian 12's
# places by default. The unit itself starts /usr/bin/scrivlet, as the package
# installs it (CPACK_PACKAGING_INSTALL_PREFIX).
set(unit_dir /lib/systemd/system)
set(sysusers_dir /usr/lib/sysusers.d)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(found_unit_dir systemd systemdsystemunitdir)
  pkg_get_variable(found_sysusers_dir systemd sysusersdir)
  if(found_unit_dir AND found_sysusers_dir)
    set(unit_dir ${found_unit_dir})
    set(sysusers_dir ${found_sysusers_dir})
  endif()
endif()
set(SCRIVLET_SYSTEMD_UNIT_DIR ${unit_dir} CACHE PATH "Where the service's unit goes")
set(SCRIVLET_SYSUSERS_DIR ${sysusers_dir} CACHE PATH "Where the service user's sysusers.d file goes")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

install(TARGETS scrivlet RUNTIME DESTINATION ${SCRIVLET_INSTALL_PROGRAM_DIR} COMPONENT program)
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR}
     /${SCRIVLET_INSTALL_PROGRAM_DIR}/scrivlet)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/bin)
file(CREATE_LINK ${link_target} ${PROJECT_BINARY_DIR}/packaging/bin/scrivlet SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/packaging/bin/scrivlet DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT program)
install(FILES ${PROJECT_BINARY_DIR}/scrivlet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
# Each package's copyright and changelog (gzipped, as Debian keeps it).
file(STRINGS ${packaging_dir}/linux/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^scrivlet \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/linux/changelog: its first entry is not version "
                      "${PROJECT_VERSION}; add one for this version")
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9n -c ${packaging_dir}/linux/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${packaging_dir}/linux/changelog)
add_custom_target(scrivlet_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
# What the packages hold, built without the tests: cmake --build ... --target scrivlet_package_contents
add_custom_target(scrivlet_package_contents)
add_dependencies(scrivlet_package_contents scrivlet scrivlet_publisher_module
                 scrivlet_desktop_module scrivlet_changelog)
foreach(component_package program:scrivlet mqtt:scrivlet-mqtt desktop:scrivlet-desktop)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${packaging_dir}/linux/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${packaging_dir}/linux/99-scrivlet.rules.example
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/scrivlet/examples COMPONENT program)

# The service: one instance per port, scrivlet@NAME reading /etc/scrivlet/NAME.ini.
install(FILES ${packaging_dir}/linux/scrivlet@.service DESTINATION ${SCRIVLET_SYSTEMD_UNIT_DIR}
        COMPONENT program EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/linux/scrivlet.sysusers DESTINATION ${SCRIVLET_SYSUSERS_DIR}
        RENAME scrivlet.conf COMPONENT program EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/linux/scrivlet.logrotate DESTINATION /etc/logrotate.d
        RENAME scrivlet COMPONENT program EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/linux/example.ini DESTINATION /etc/scrivlet
        COMPONENT program EXCLUDE_FROM_ALL)

install(TARGETS scrivlet_publisher_module LIBRARY DESTINATION ${SCRIVLET_INSTALL_PROGRAM_DIR}
        COMPONENT mqtt)
install(TARGETS scrivlet_desktop_module LIBRARY DESTINATION ${SCRIVLET_INSTALL_PROGRAM_DIR}
        COMPONENT desktop)
install(FILES ${packaging_dir}/linux/scrivlet.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT desktop)
install(FILES ${packaging_dir}/linux/scrivlet.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps COMPONENT desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program mqtt desktop)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME scrivlet)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "capture a serial port into a log and a latest-line file
Scrivlet listens on one serial port and turns what arrives into two files:
a capture log of every byte received, and a file holding the newest
complete line, replaced whole for each line, for other programs to read
(the weight on a scale, a GPS position, any instrument's reading).
.
This package holds the program, which runs headless, and the system service
scrivlet@.service, one instance per port. The tray icon on a desktop is in
scrivlet-desktop, publishing to an MQTT broker in scrivlet-mqtt.")
set(deb_control ${packaging_dir}/linux/deb)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
    ${deb_control}/conffiles ${deb_control}/postinst ${deb_control}/prerm ${deb_control}/postrm)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# postinst makes the service's user with adduser where systemd-sysusers is
# missing (a container, a chroot).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS adduser)

set(CPACK_DEBIAN_MQTT_PACKAGE_NAME scrivlet-mqtt)
set(CPACK_DEBIAN_MQTT_DESCRIPTION
    "capture a serial port into a log and a latest-line file - MQTT
Scrivlet listens on one serial port and turns what arrives into a capture
log and a file holding the newest complete line.
.
This package adds publishing each newest line to an MQTT broker (section
[MQTT] of the settings), through libmosquitto. The program loads it only
when the settings name a broker.")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME scrivlet-desktop)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "capture a serial port into a log and a latest-line file - tray icon
Scrivlet listens on one serial port and turns what arrives into a capture
log and a file holding the newest complete line.
.
This package adds its notification-area icon on a desktop (Qt 6), with the
menu Settings, About and Exit, and its entry in the applications menu.")
# Qt draws nothing without a platform plugin, which no library links; and
# "Settings..." opens the settings file with xdg-open.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins, xdg-utils")

include(CPack)
cpack_add_component(program DISPLAY_NAME "Scrivlet")
cpack_add_component(mqtt DISPLAY_NAME "Scrivlet MQTT publisher" DEPENDS program)
cpack_add_component(desktop DISPLAY_NAME "Scrivlet tray icon" DEPENDS program)
