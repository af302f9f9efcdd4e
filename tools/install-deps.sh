#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, if any are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev nlohmann-json3-dev libcli11-dev libelf-dev
  libpng-dev libjpeg62-turbo-dev  # the direct PNG and JPEG back-ends
  libopenimageio-dev openimageio-tools fonts-dejavu-core ffmpeg
  libwebp-dev  # an animated WebP's frame delays, which the image library does not give
  libtiff-dev  # the TIFF back-end's own library
  libpugixml-dev  # XMP packets, parsed as the image library parses them
  libopenexr-dev  # OpenEXR read and written by its own library
  g++-mingw-w64-x86-64-posix wine64 python3 python3-pefile
  clang clang-14 libclang-rt-14-dev llvm-14
  libopencv-dev  # the benchmark's peer only: nothing that ships links it
  parallel openssh-server openssh-client slurm-wlm munge  # the scheduler tests' farm
  # The bridges and the hosts their tests run: frei0r (ffmpeg above, melt, GStreamer with its
  # frei0r element in -bad, videoconvert and videotestsrc in -base, PNG and files in
  # -good), GEGL and its gegl tool, Python with numpy.
  frei0r-plugins-dev melt
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libgegl-dev gegl pybind11-dev python3-dev python3-numpy
  libcpp-httplib-dev  # quivara preview's web server, linked into the tool
  # Test only: quivara preview's page driven in a real headless browser.
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
