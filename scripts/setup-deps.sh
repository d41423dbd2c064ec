#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the outside checks need.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config mold
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-json1.81-dev
  libpugixml-dev
  libzip-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev openssl
  libsodium-dev
  libicu-dev
  libhowardhinnant-date-dev libfmt-dev
  libcpp-httplib-dev
  unzip zip protobuf-compiler
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
