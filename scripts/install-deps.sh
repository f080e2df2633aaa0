#!/usr/bin/env bash
# Installs the Debian packages the tool, its extensions and the server build with, when any is
# missing; with --test, also what the tests and benchmarks need beyond that (GoogleTest, Google
# Benchmark, Clang for the sanitizer build, rsvg-convert, Chromium and Node.js for the browser test).
set -euo pipefail
packages=(build-essential cmake pkg-config libcairo2-dev libpango1.0-dev libharfbuzz-dev libfreetype-dev libpng-dev nlohmann-json3-dev
          libcli11-dev fonts-noto-cjk fonts-noto-color-emoji python3 libboost-dev)
if [ "${1:-}" = "--test" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev librsvg2-bin)
  # The settings memory benchmark reads peaks as /usr/bin/time reports them.
  packages+=(time)
  # JUnit files the snapshots and the audit write are read back with junitparser.
  packages+=(python3-junitparser)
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
