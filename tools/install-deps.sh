#!/usr/bin/env bash
# Installs the Debian packages a command needs, those that are missing:
#   tools/install-deps.sh demo      building the tool and the module, and rendering the demo
#   tools/install-deps.sh bridges   that, and the bridges' development files and their hosts
#   tools/install-deps.sh test      everything make test builds and runs (the default)
#   tools/install-deps.sh --list SET    prints the packages of SET, one a line
# Packages that bring system services (the farm tests' ssh server, Slurm and munge) are
# installed without starting or enabling them: the tests start their own daemons.
set -euo pipefail

# Building the tool and the module, and what the demo runs.
demo=(
  build-essential cmake pkg-config
  libfmt-dev nlohmann-json3-dev libcli11-dev libelf-dev
  libcpp-httplib-dev  # quivara preview's web server, linked into the tool
  libpng-dev libjpeg62-turbo-dev  # the direct PNG and JPEG back-ends
  # Every other format. OpenImageIO's CMake files name its command-line tools too, and
  # CMake stops when they are absent.
  libopenimageio-dev openimageio-tools
  libwebp-dev  # an animated WebP's frame delays, which the image library does not give
  libtiff-dev  # the TIFF back-end's own library
  libpugixml-dev  # XMP packets, parsed as the image library parses them
  libopenexr-dev  # OpenEXR read and written by its own library
  # Imath's CMake files name its Python bindings' library, and CMake warns at every
  # configure when that file is absent.
  python3-imath
  ffmpeg  # GIFs and movies
  fonts-dejavu-core  # the contact sheets' labels
)
# The bridges' development files and the hosts that run them: frei0r (ffmpeg above, melt,
# GStreamer with its frei0r element in -bad, videoconvert and videotestsrc in -base, PNG
# and files in -good), GEGL and its gegl tool, Python with numpy.
bridges=(
  frei0r-plugins-dev melt
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libgegl-dev gegl pybind11-dev python3-dev python3-numpy
)
# The tests, the sanitizer, Windows and fuzzing builds, and the benchmark's peers.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine wine64 python3 python3-pefile
  clang clang-14 libclang-rt-14-dev llvm-14
  libopencv-dev  # the benchmark's peer only: nothing that ships links it
  parallel openssh-server openssh-client slurm-wlm munge  # the scheduler tests' farm
  chromium chromium-driver python3-selenium  # quivara preview's page in a real headless browser
)

set_of() {
  case "$1" in
    demo) echo "${demo[@]}" ;;
    bridges) echo "${demo[@]}" "${bridges[@]}" ;;
    test) echo "${demo[@]}" "${bridges[@]}" "${test[@]}" ;;
    *) echo "install-deps.sh: \"$1\": expected demo, bridges or test" >&2; return 2 ;;
  esac
}

if [ "${1:-}" = "--list" ]; then
  list=$(set_of "${2:-test}")
  tr ' ' '\n' <<< "$list"
  exit 0
fi
list=$(set_of "${1:-test}")
read -r -a packages <<< "$list"

installed() {
  dpkg-query -W -f='${Status} ${Package}\n' 2>/dev/null | sed -n 's/^install ok installed //p' | sort
}
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The farm tests' daemons, which they start themselves, and sysstat, which GNU parallel
# brings: the packages, and the names a maintainer script starts them by (invoke-rc.d gives
# the init script's, deb-systemd-invoke the unit's).
service_packages=(openssh-server munge slurmctld slurmd sysstat)
service_names='ssh|ssh.service|ssh.socket|munge|munge.service|slurmd|slurmd.service|slurmctld|slurmctld.service'
service_names+='|sysstat|sysstat.service'

# Debian's way to keep maintainer scripts from starting services (invoke-rc.d(8)): a
# policy-rc.d that answers 101, "action forbidden", for those daemons while apt-get runs,
# and for every other service what the policy-rc.d already there (a container's, say)
# answers. That one is put back as it was afterwards, whatever happens in between.
policy=${QUIVARA_POLICY_RC_D:-/usr/sbin/policy-rc.d}
saved="$policy.quivara-saved"
restore_policy() {
  $sudo rm -f "$policy"
  if [ -e "$saved" ]; then $sudo mv "$saved" "$policy"; fi
}
if [ -e "$policy" ]; then $sudo mv "$policy" "$saved"; fi
trap restore_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
$sudo tee "$policy" > /dev/null <<POLICY
#!/bin/sh
# Written by Quivara's tools/install-deps.sh while it installs, and removed after.
service=\$1
[ "\$service" = --quiet ] && service=\$2
case "\$service" in $service_names) exit 101 ;; esac
[ -x "$saved" ] && exec "$saved" "\$@"
exit 0
POLICY
$sudo chmod 755 "$policy"

before=$(installed)
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

# Installing those packages also enables their daemons for the next boot. Those this run
# brought are disabled the Debian way: with deb-systemd-helper, called as their maintainer
# scripts call it (it remembers the choice across upgrades), and update-rc.d for init
# scripts. Daemons installed before are left as they were.
brought=$(comm -13 <(echo "$before") <(installed))
for p in "${service_packages[@]}"; do
  grep -qx "$p" <<< "$brought" || continue
  for file in $(dpkg-query -L "$p" 2>/dev/null); do
    if [[ $file =~ ^/(usr/)?lib/systemd/system/[^/@]+\.(service|socket)$ ]] && [ ! -L "$file" ]; then
      $sudo env DPKG_MAINTSCRIPT_PACKAGE="$p" deb-systemd-helper disable "${file##*/}"
    elif [[ $file =~ ^/etc/init\.d/[^/]+$ ]]; then
      $sudo update-rc.d "${file##*/}" disable > /dev/null 2>&1 || true
    fi
  done
done
