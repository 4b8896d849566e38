#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, plus any named as arguments; does
# nothing when all are present.
set -euo pipefail

packages=(g++ cmake ninja-build libhdf5-dev nlohmann-json3-dev python3-dev libgtest-dev
          libcgal-dev
          python3-pytest python3-h5py python3-numpy "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
