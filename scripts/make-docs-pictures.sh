#!/usr/bin/env bash
# Redraws the pictures the README shows (docs/pictures) on a scratch phone with sample settings.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
phone="$(mktemp -d)"
trap 'rm -rf "$phone"' EXIT
q() { QUORVEL_DEVICE="$phone" build/bin/quorvel "$@" >/dev/null; }
q settings set kWidget_bg_color '"2"'
q settings set kWidget_devices '["0.5","1","2","3"]'
q widget render --kind Quorvel_Widget --family systemMedium --out docs/pictures/widget-medium.png
q widget render --kind Quorvel_Widget --family systemSmall --out docs/pictures/widget-small.png
q widget render --kind Quorvel_LockScreenWidgetFor1x --family accessoryCircular --out docs/pictures/lock-main-lens.png
q widget render --kind Quorvel_LockScreenWidgetForQuickStart --family accessoryCircular --out docs/pictures/lock-front-lens.png
printf 'II*\0raw' > "$phone/IMG_0001.jpg"
q share "$phone/IMG_0001.jpg" --out docs/pictures/share-failed.png
q locked --script appear,unlock-fail --out docs/pictures/view-finder-failed.png
echo "pictures written to docs/pictures"
