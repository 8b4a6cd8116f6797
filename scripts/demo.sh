#!/usr/bin/env bash
# Installs what is missing, builds runhound, and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/plain -G Ninja -DRUNHOUND_WERROR=ON >/dev/null
cmake --build build/plain -j "$(nproc)" --target runhound
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export RUNHOUND_CONFIG=$tmp/config.json
build/plain/runhound version
build/plain/runhound help
