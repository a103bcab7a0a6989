#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-qpa-plugins libqt6svg6
  libboost-dev nlohmann-json3-dev libsodium-dev libsystemd-dev libssl-dev
  libsqlite3-dev libpq-dev postgresql
  # several servers behind a balancer, tested on loopback
  haproxy
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-liberation
  # the web overview: its front end is bundled with npm packages at build time, and tested
  # in Debian's chromium
  nodejs chromium
  # packaging: scripts/package.sh and scripts/package-test.sh
  dpkg-dev lintian systemd curl logrotate
  xvfb xdotool imagemagick iproute2
)

# npm comes with some builds of nodejs and as a package of its own in Debian.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
