#!/usr/bin/env bash
# Installs every Debian package the program needs to build, run and test.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-wayland qt6-image-formats-plugins libgl-dev
  libzip-dev zip unzip
  calibre poppler-utils python3
  fonts-liberation fonts-dejavu-core
  clang clang-format libclang-rt-14-dev
  xvfb xdotool xclip imagemagick x11-utils xdg-utils tesseract-ocr tesseract-ocr-eng
  man-db desktop-file-utils shared-mime-info mount util-linux dosfstools fusefat exfat-fuse
  exfatprogs bindfs
  dbus-daemon appstream dpkg-dev file lintian xdg-desktop-portal xdg-desktop-portal-gtk
  at-spi2-core python3-pyatspi qt6-base-private-dev locales
)

# The locales the tests convert under (the page size "locale" follows LC_PAPER).
locales=(de_DE.UTF-8 en_US.UTF-8)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
missing_locales=()
for l in "${locales[@]}"; do
  # locale -a names them in lower case without the dash: de_DE.utf8.
  locale -a 2>/dev/null | grep -qix "${l%%.*}.utf8" || missing_locales+=("$l")
done
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    if [ ${#missing[@]} -gt 0 ]; then
      echo "These packages are missing and this account cannot install them: ${missing[*]}" >&2
      echo "Ask an administrator to run: apt-get install ${missing[*]}" >&2
    fi
    if [ ${#missing_locales[@]} -gt 0 ]; then
      echo "These locales are missing and this account cannot make them: ${missing_locales[*]}" >&2
      echo "Ask an administrator to enable them in /etc/locale.gen and run locale-gen." >&2
    fi
    exit 1
  fi
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "Making the locales: ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    $sudo sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -qx "${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen
fi
