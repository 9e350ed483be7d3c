#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking need.
# Quick when everything is already present: it asks dpkg first and only calls apt-get for
# what is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake pkg-config make git
  clang-14 libclang-rt-14-dev
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libicu-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev libdbusmenu-glib-dev libegl-dev
  # translations: xgettext and msgfmt, and the C library's locale sources for the tests' fa_IR and
  # de_DE locales (built into the build directory with localedef)
  gettext locales
  # the engine's web process sandbox
  bubblewrap xdg-dbus-proxy
  # running and testing under a virtual display
  xvfb xauth openbox xdotool wmctrl x11-utils dbus dbus-x11 openssl python3 nodejs
  # pgrep, which the recovery tests look for the engine's processes with (not in every base image)
  procps
  # the Wayland smoke run: a headless compositor
  weston
  # the tray tests' StatusNotifierWatcher, the notification server and the other programs on
  # the test desktop (a clipboard owner, a drag source)
  python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0
  # reading the window back as a screen reader does: the accessibility bus and its client
  at-spi2-core gir1.2-atspi-2.0
  # spell checking in text fields: the dictionaries of the languages the shell speaks
  hunspell-en-us myspell-fa hunspell-de-de
  imagemagick
  # speech and update tooling (debianutils provides `which`, which finds spd-say)
  debianutils speech-dispatcher speech-dispatcher-espeak-ng espeak-ng pulseaudio pulseaudio-utils sox
  minisign
  # desktop integration and the Debian package: validating the .desktop file, CPack's
  # shared-library dependencies (dpkg-shlibdeps), checking the package
  desktop-file-utils dpkg-dev lintian
  # checking that the manual page formats without warnings
  groff-base
  # the web server of the bench's delayed-network rows
  nginx
  # a FAT file system through FUSE (no hard links, no rename that refuses to replace) for the
  # download placement test
  dosfstools fusefat
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
