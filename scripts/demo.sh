#!/usr/bin/env bash
# Installs what is missing, builds runhound and its loopback test forge, and
# runs every command of the usage text against a sample repository served by
# that forge. Nothing is left behind: the forge stops and the temporary
# configuration is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Often the first build on a machine: its warnings are not errors (a build
# dir the test command configured keeps its own setting). The test forge is
# part of the test build.
cmake -S . -B build/plain -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build build/plain -j "$(nproc)" --target runhound runhound-forge >/dev/null

tmp=$(mktemp -d)
forge_pid=
cleanup() {
  [[ -n $forge_pid ]] && kill "$forge_pid" 2>/dev/null && wait "$forge_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

build/plain/testing/runhound-forge testing/data/demo.json >"$tmp/forge.out" &
forge_pid=$!
for _ in $(seq 100); do
  [[ -s $tmp/forge.out ]] && break
  sleep 0.05
done
url=$(head -n 1 "$tmp/forge.out")
[[ $url == http://* ]] || { echo "demo: the test forge did not start" >&2; exit 1; }

export RUNHOUND_CONFIG=$tmp/config.json
cat >"$RUNHOUND_CONFIG" <<JSON
{
  "url": "$url",
  "owner": "hound",
  "token": "demo-token",
  "log_ssh_host": "localhost",
  "log_dir": "$tmp/logs",
  "heavy_repos": ["trailmap", "tile-server"]
}
JSON

rh=build/plain/runhound
# Bold commands and dim statuses on a terminal; plain text into a file or pipe.
bold= dim= plain=
if [[ -t 1 ]]; then
  bold=$'\033[1m' dim=$'\033[2m' plain=$'\033[0m'
fi
show() {
  printf '\n%s$ runhound %s%s\n' "$bold" "$*" "$plain"
  set +e
  "$rh" "$@"
  local status=$?
  set -e
  printf '%s(exit status %d)%s\n' "$dim" "$status" "$plain"
}

echo "runhound demo: a loopback test forge at $url serves the repository hound/trailmap"
show version
show runs trailmap
echo
echo "runhound demo: run 47 went red. --job takes a job's name (a wrong one lists the run's jobs),"
echo "and --failed finds the failed job; this server plays Gitea 1.25, whose run routes give no"
echo "steps, so the job prints whole (from 1.26, only the step it failed at)"
show log trailmap 47 --job build
show log trailmap 47 --failed
echo
echo "runhound demo: trailmap's run 48 has just been pushed; no runner has taken its jobs yet"
show wait trailmap --interval 300ms
show wait-quiet --interval 300ms --max-active 1
show release trailmap
echo
echo "runhound demo: done"
