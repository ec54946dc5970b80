#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all are
# present it only checks and returns. With --fuzz it also installs what the
# fuzz targets need, with --fixtures what remakes the glTF fixtures (neither
# is needed for building and testing).
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libtbb-dev
  binutils-mingw-w64-x86-64
  libsdl2-dev libfreetype-dev libfontconfig-dev libx11-dev libxtst-dev libstb-dev
  libxext-dev libxcomposite-dev libxfixes-dev
  fonts-ipaexfont-gothic fonts-ipafont-gothic xvfb xfonts-base
  libpugixml-dev libxxhash-dev libpixman-1-dev libxml2-utils libexpat1-dev
  liblzma-dev libzstd-dev zlib1g-dev libgmp-dev
  libfftw3-dev libsamplerate0-dev libosmesa6-dev
  libgl1-mesa-dri libegl-mesa0 libgl-dev libegl-dev
  libvorbis-dev libopus-dev libopusfile-dev libopenal-dev
  libyuv-dev libsquish-dev libvips-dev libcairo2-dev
  libharfbuzz-bin libpango1.0-dev libgtk-3-dev
  libpng-dev libwebp-dev libjpeg62-turbo-dev
  libeigen3-dev libgsl-dev libxml2-dev libnoise-dev
  libassimp-dev
  wamerican manpages-ja
  icoutils
  python3
  python3-pil
  libavcodec-dev libavformat-dev libswscale-dev ffmpeg imagemagick
  libswresample-dev libsndfile1-dev
  libavfilter-dev  # FFmpeg's stereo3d filter: the stereo composition benchmark's peer
  libcurl4-openssl-dev curl openssl
  libssl-dev  # OpenSSL's MD5: the digest tests' oracle and the digest benchmark's peer
  libgif-dev libtiff-dev libjpeg-turbo-progs libturbojpeg0-dev
  libcereal-dev libglm-dev
  libopenscenegraph-dev  # the cull traversal peer of the scene render benchmark
  strace
  acl attr  # setfacl, getfacl, setfattr, getfattr: the oracle of the ACL and attribute tests
  bindfs  # a FUSE mount without extended attributes for the patcher's tests
  liblua5.4-dev libluajit-5.1-dev
  libcapstone-dev  # disassembles the JIT's emitted code in its tests
  libmagick++-6.q16-dev libimagequant-dev  # PSD and colour-reduction peers of the old image layer (tests and benchmark)
  libicu-dev  # the oracle of the Vantor text conversions (tests and benchmarks)
  python3-dev  # CPython embedded: the Kavren compile benchmark's peer
  duktape-dev  # JavaScript interpreter: the compiled-Kavren benchmark's peer
  libbullet-dev  # the oracle of the collision queries (tests and benchmarks)
  libembree-dev  # the peer of the illumination bake benchmark
  libmeshoptimizer-dev  # the peer of the mesh compaction and reduction benchmarks
  libtinygltf-dev nlohmann-json3-dev  # the glTF importer's parser; JSON for its test fixtures
  default-jdk-headless  # javac: the peer of the Vantor compile benchmark
  libb64-dev  # Base64 coder: the oracle of the mesh block texts and the mesh block benchmark's peer
  libopenmesh-dev  # the peer of the mesh editor rebuild benchmark
  libosd-dev  # OpenSubdiv: the peer of the mesh editor subdivision benchmark
  libnanoflann-dev  # k-d tree: the peer of the array modifier benchmark
  libcgal-dev  # the oracle of the boolean modifier (tests) and its benchmark peer
  clang  # scripts/clang_check.sh: CI's check that clang takes every source file
)

# Only for scripts/fuzz.sh: clang's libFuzzer runtime.
FUZZ_PACKAGES=(
  libclang-rt-14-dev
)
# Only for remaking the glTF fixtures (tests/data/mirelgl/gltf/make.sh):
# Blender's exporter, run headless (its glTF add-on needs numpy), and
# assimp's command-line exporter.
FIXTURE_PACKAGES=(
  blender python3-numpy assimp-utils
)
if [ "${1:-}" = "--fuzz" ]; then PACKAGES+=("${FUZZ_PACKAGES[@]}"); fi
if [ "${1:-}" = "--fixtures" ]; then PACKAGES+=("${FIXTURE_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another installation (such as a machine's first-boot updates) may hold
# the package locks: wait for it rather than fail. The locks are fcntl
# locks, seen in /proc/locks by their files' inode numbers.
LOCK_WAIT=600
locks_held() {
  local f inode
  for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    inode=$(stat -c %i "$f" 2>/dev/null) || continue
    grep -q ":${inode} " /proc/locks 2>/dev/null && return 0
  done
  return 1
}
if locks_held; then
  echo "Another package installation holds the package lock; waiting for it (up to $((LOCK_WAIT / 60)) minutes)..."
  for _ in $(seq "$LOCK_WAIT"); do locks_held || break; sleep 1; done
fi
# apt waits too, should the lock be taken again in between.
APT_OPTS=(-o "DPkg::Lock::Timeout=$LOCK_WAIT")
$SUDO apt-get "${APT_OPTS[@]}" update
$SUDO apt-get "${APT_OPTS[@]}" install -y --no-install-recommends "${missing[@]}"
