#!/usr/bin/env bash
# Builds the Debian package quillfen-vext_VERSION_amd64.deb into OUT_DIR (default: the top of
# the repository) from BUILD_DIR (default: build-package, a Release build with Debian's
# hardening flags, configured on first use). Only what the package holds is built, so an
# existing tree, such as CI's build-test, is packaged as it stands.
# Usage: scripts/package.sh [BUILD_DIR [OUT_DIR]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-package}")
out=$(realpath -m "${2:-$top}")
[ $# -le 2 ] || { echo "usage: $0 [BUILD_DIR [OUT_DIR]]" >&2; exit 2; }

# The package check (tests/package) installs nothing: it is skipped where a tool is missing.
[ -n "${QVEXT_SKIP_INSTALL_DEPS:-}" ] || "$top/scripts/install-deps.sh" package

if [ ! -f "$build/CMakeCache.txt" ]; then
  # The flags Debian builds its own packages with, every hardening feature on: fortified
  # calls, stack protector, full RELRO and immediate binding.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQVEXT_BUILD_TESTS=OFF \
    -DQVEXT_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$(nproc)" --target qvext_package_files

mkdir -p "$out"
# cpack keeps its staging folder beside the package; it goes, the package stays.
staging=$(mktemp -d "$out/.cpack.XXXXXX")
trap 'rm -rf "$staging"' EXIT
(cd "$build" && cpack --config CPackConfig.cmake -B "$staging" >"$staging/cpack.log") || {
  cat "$staging/cpack.log" >&2
  exit 1
}
for deb in "$staging"/*.deb; do
  mv -f "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
