#!/usr/bin/env bash
# Builds the Debian package build/vesk2_<version>_<arch>.deb: sets up what it
# needs (as root, like scripts/setup.sh), makes a release build in
# build/package with Debian's hardening flags, and packs it with CPack
# (cmake/packaging.cmake). The last line printed is the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --package

# Debian's compiler and linker flags for packages, hardening included; no
# debug information (the package's program is stripped).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DVESK2_TESTS=OFF -DVESK2_GUI=ON -DVESK2_SANITIZE=OFF \
    -DVESK2_SOURCE_DATA_FALLBACK=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build/package -j"$(nproc)"

rm -f build/package/vesk2_*.deb
(cd build/package && cpack -G DEB >/dev/null)
debs=(build/package/vesk2_*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
    echo "package: cpack made no single vesk2 package in build/package" >&2
    exit 1
fi
mv -f "${debs[0]}" build/
echo "build/$(basename "${debs[0]}")"
