#!/usr/bin/env bash
# What the README's first command builds on a fresh machine, timed: a clean configure and build of
# what `./quorvel` builds (the tool, its extensions and the server, through scripts/build.sh), from
# the committed tree at REVISION, with ccache off. Prints the seconds it took.
#   bench/clean_build.sh [REVISION]
set -euo pipefail
cd "$(dirname "$0")/.."
revision="${1:-HEAD}"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-clean-build-XXXXXX")"
trap 'rm -rf "$work"' EXIT
git archive "$revision" | tar -x -C "$work"
export CCACHE_DISABLE=1
start=$(date +%s.%N)
"$work/scripts/build.sh" --target quorvel >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
end=$(date +%s.%N)
echo "clean configure and build of --target quorvel at $(git rev-parse --short "$revision"): $(echo "$end - $start" | bc) s"
