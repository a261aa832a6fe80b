#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  ccache                    # the compiler cache: a second build costs what changed
  clang libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes of Debian 12's clang 14
  clang-format              # the tree's one style (scripts/check-format.sh)
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine wine64
  qt6-base-dev qt6-qpa-plugins
  socat xvfb trayer xdotool x11-utils xdg-utils procps imagemagick python3
  libmosquitto-dev          # the MQTT publisher's library
  mosquitto mosquitto-clients openssl  # the tests' broker, and their CA (openssl CLI)
  dpkg-dev                  # dpkg-source for the Windows libmosquitto; dpkg-shlibdeps for the packages
  perl make                 # the Windows OpenSSL: its Configure and its Makefile
  e2fsprogs mount           # a scratch ext4 on a loop device, copied to play a power cut
  dbus-daemon dbus-bin dunst  # a session bus and a notification server for the tray-less desktop
  nsis                      # the Windows installer (cpack -G NSIS)
  lintian file man-db       # the Debian packages' checks and the manual
  systemd logrotate         # the service: systemd-analyze, systemd-sysusers, log rotation
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
