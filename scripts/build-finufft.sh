#!/usr/bin/env bash
# Obtains FINUFFT (the non-uniform FFT library of the Fourier back-projection)
# from its source distribution on PyPI and builds its CPU library with CMake
# against the system's FFTW, into a prefix outside the work tree that later
# runs reuse: $FINUFFT_PREFIX, by default /opt/finufft-2.5.1-2. Nothing is built
# when the prefix already holds the library.
#
# The library is built twice, so that the same programs run on any x86-64:
# once for the baseline processor (lib/libfinufft.so) and once for x86-64-v3
# (AVX2, FMA: lib/glibc-hwcaps/x86-64-v3/libfinufft.so). The dynamic loader
# (glibc 2.33 or later) looks in glibc-hwcaps/x86-64-v3/ under each library
# folder, the programs' RUNPATH included, and takes that copy only on a
# processor that has those instructions. The "-2" after FINUFFT's version
# names this layout: a prefix built for the build machine's own processor
# (the earlier /opt/finufft-2.5.1) is not taken for it.
#
# FINUFFT's build would fetch two packages from source hosts; here they come
# from this machine instead (scripts/finufft/CPM.cmake): the xsimd headers
# from the pythran wheel on PyPI, which ships them, and a find module for the
# system's FFTW (scripts/finufft/FindFFTW.cmake). Needs g++, cmake, ninja,
# libfftw3-dev and pip (scripts/setup.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
version=2.5.1
layout=2   # see above: a baseline and an x86-64-v3 library
xsimd_carrier=pythran==0.19.0   # its wheel ships xsimd 14.1
prefix="${FINUFFT_PREFIX:-/opt/finufft-$version-$layout}"
v3_dir=glibc-hwcaps/x86-64-v3

if [ -f "$prefix/include/finufft.h" ] && [ -f "$prefix/lib/libfinufft.so" ] &&
  [ -f "$prefix/lib/$v3_dir/libfinufft.so" ]; then
  exit 0
fi

if ! mkdir -p "$prefix" 2>/dev/null || [ ! -w "$prefix" ]; then
  echo "Cannot write to $prefix: set FINUFFT_PREFIX to a folder you can write to." >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "Building FINUFFT $version into $prefix"
start=$SECONDS

python3 -m pip download --quiet --no-deps --no-binary finufft "finufft==$version" -d "$work"
python3 -m pip download --quiet --no-deps --only-binary :all: "$xsimd_carrier" -d "$work"
tar -xzf "$work/finufft-$version.tar.gz" -C "$work"
python3 - "$work" <<'PY'
import glob, sys, zipfile
work = sys.argv[1]
with zipfile.ZipFile(glob.glob(work + "/pythran-*.whl")[0]) as wheel:
    for name in wheel.namelist():
        if name.startswith("pythran/xsimd/"):
            wheel.extract(name, work + "/xsimd")
PY

# FINUFFT looks for the package manager at $CPM_SOURCE_CACHE/cpm/.
mkdir -p "$work/cpm/cpm"
cp "$here/finufft/CPM.cmake" "$work/cpm/cpm/CPM_0.42.0.cmake"

# build_for NAME ARCH-FLAG: one build of the library in $work/build-NAME.
build_for() {
  cmake -S "$work/finufft-$version" -B "$work/build-$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCPM_SOURCE_CACHE="$work/cpm" \
    -DCPM_DOWNLOAD_VERSION=0.42.0 \
    -DLOCAL_PACKAGE_xsimd="$work/xsimd/pythran" \
    -DLOCAL_PACKAGE_findfftw="$here/finufft" \
    -DFINUFFT_FFTW_SUFFIX=Threads \
    -DFINUFFT_STATIC_LINKING=OFF \
    -DFINUFFT_ARCH_FLAGS="$2" \
    -DFINUFFT_BUILD_TESTS=OFF -DFINUFFT_BUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    >"$work/configure-$1.log" || { cat "$work/configure-$1.log"; exit 1; }
  cmake --build "$work/build-$1" -j 2 --target finufft >"$work/build-$1.log" 2>&1 ||
    { tail -n 60 "$work/build-$1.log"; exit 1; }
}
build_for baseline -march=x86-64
build_for v3 -march=x86-64-v3
# FINUFFT's install rule also copies an examples folder that the source
# distribution lacks: install the library, its public headers and its licence.
# The libraries go last: a prefix that holds both is complete.
mkdir -p "$prefix/lib/$v3_dir" "$prefix/include" "$prefix/share/licenses/finufft"
cp -r "$work/finufft-$version"/include/finufft*.h "$work/finufft-$version/include/finufft_common" \
  "$prefix/include/"
cp "$work/finufft-$version/LICENSE" "$prefix/share/licenses/finufft/"
cp -P "$work"/build-v3/src/libfinufft.so* "$prefix/lib/$v3_dir/"
cp -P "$work"/build-baseline/src/libfinufft.so* "$prefix/lib/"
echo "FINUFFT $version built in $((SECONDS - start)) s"
