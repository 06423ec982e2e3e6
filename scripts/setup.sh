#!/usr/bin/env bash
# Installs the Debian packages the host needs to build and test, when missing.
# As root it runs apt-get itself; otherwise it prints the one command to run.
set -euo pipefail

packages=(cmake ninja-build g++ clang libssl-dev openssl libgtest-dev libgmock-dev
          libbenchmark-dev python3 clang-format libclang-rt-14-dev libfuzzer-14-dev
          qt6-base-dev xvfb xauth)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}"
  if command -v sudo >/dev/null 2>&1; then
    echo "Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
  else
    echo "Install them as root (su -) with:"
    echo "  apt-get install -y ${missing[*]}"
  fi
  exit 1
fi
