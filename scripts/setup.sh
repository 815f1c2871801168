#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need.
# Idempotent: when everything is present it does nothing (no apt calls).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # Qt 6 and the libraries we build on
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  libgl-dev
  # the video's GPU path: QOpenGLWidget (its CMake package needs QtOpenGL's),
  # and Mesa's drivers, whose software rasteriser runs its tests here
  libqt6opengl6-dev libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  librlottie-dev libicu-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev
  libswscale-dev libavcodec-dev libyuv-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libudev-dev
  # Wayland: Qt's platform plugin, and the idle-inhibit protocol spoken
  # through libwayland-client (wayland-scanner makes its glue; Qt's private
  # headers hand over the window's wl_surface)
  qt6-wayland qt6-base-private-dev libwayland-dev libwayland-bin wayland-protocols
  # video at run time: the GStreamer elements our player pipeline uses
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg curl dbus xvfb xauth xdotool procps openbox x11-utils x11-xserver-utils
  # two monitors side by side: Xorg's dummy driver with RandR monitors
  xserver-xorg-core xserver-xorg-video-dummy
  # headless Wayland compositors: weston, and sway with swayidle (it honours
  # idle-inhibit)
  weston sway swayidle
  # checks of the desktop install and of the .deb
  desktop-file-utils appstream dpkg-dev lintian
  # fonts, or Qt draws boxes; Lato and Quicksand stand in for the design's faces
  fonts-dejavu-core fonts-dejavu-extra fonts-noto-core fonts-lato fonts-quicksand
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
