#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs and that are missing.
# Usage: scripts/install-deps.sh [build|test|bench|shots|package]...   (default: build)
set -euo pipefail

build=(cmake make g++ pkg-config qt6-base-dev libicu-dev libpcre2-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core fonts-liberation)
test=("${build[@]}" ninja-build libgtest-dev libgmock-dev libbenchmark-dev clang-format acl attr patch lld strace perl)
bench=("${test[@]}" sed sd time)
shots=("${build[@]}" xvfb xauth imagemagick x11-utils)
# The Debian package and the checks on it: dependencies, lintian, the manual page, the
# completion, the desktop entry and the AppStream metadata.
package=("${build[@]}" dpkg-dev file lintian man-db groff-base bash-completion
         desktop-file-utils appstream gzip)

wanted=()
for set in "${@:-build}"; do
  case "$set" in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    shots) wanted+=("${shots[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    *) echo "unknown package set: $set" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
