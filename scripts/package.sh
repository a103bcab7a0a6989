#!/usr/bin/env bash
# Builds the Debian packages kaldora-console and kaldora-dispatchd from a Release build with
# Debian's hardening flags, checks them with lintian and checks the service unit with
# systemd-analyze. The packages land in build/package/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKALDORA_BUILD_TESTS=OFF -DKALDORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$build/deb"
(cd "$build" && cpack -B deb >/dev/null)
debs=("$build"/deb/kaldora-*.deb)
ls -l "${debs[@]}"

echo "== lintian"
# Errors fail the build; warnings and information are shown.
lintian --fail-on error --display-info "${debs[@]}"

echo "== systemd-analyze"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# The package's files over this machine's units, so that the targets it names are found;
# its man page is not on this machine's manual path.
mkdir -p "$root/lib/systemd"
cp -a /lib/systemd/system "$root/lib/systemd/"
dpkg-deb -x "$build"/deb/kaldora-dispatchd_*.deb "$root"
unit="$root/lib/systemd/system/kaldora-dispatchd.service"
systemd-analyze verify --man=no --root="$root" "$unit"
# An exposure above 2.0 is worse than "OK" and fails the build.
systemd-analyze security --offline=true --threshold=20 --no-pager "$unit" | tail -n 1
