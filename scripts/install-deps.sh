#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing; with --test, also
# what the tests need beyond the build (Chromium and Node.js for the browser test).
set -euo pipefail
packages=(build-essential cmake pkg-config libcairo2-dev libpango1.0-dev libharfbuzz-dev libfreetype-dev libpng-dev nlohmann-json3-dev
          libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-noto-cjk fonts-noto-color-emoji python3 clang libclang-rt-14-dev
          librsvg2-bin libboost-dev)
if [ "${1:-}" = "--test" ]; then
  # The browser test drives Debian's Chromium with playwright-core from npm; without Node.js, Debian's.
  packages+=(chromium)
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
