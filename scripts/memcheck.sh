#!/usr/bin/env bash
# Runs the unit tests and the binary's commands under valgrind memcheck: any
# invalid read or write, use of uninitialised memory, or definitely lost
# block fails the run.
#
#   scripts/memcheck.sh [--build DIR]
#
# Covered: base_test, gitea_test, runhound_test (less two cases valgrind cannot run,
# see below), faults_test (less its two multi-megabyte cases, which take
# minutes under valgrind), and every command of the binary against the demo
# scenario forge, failures included. Takes some minutes.
# Needs valgrind (Debian: valgrind).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/memcheck
[[ ${1:-} == --build ]] && build=$2
command -v valgrind >/dev/null || { echo "memcheck: valgrind is missing (Debian: valgrind)" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON -DRUNHOUND_WERROR=ON >/dev/null
cmake --build "$build" >/dev/null

tmp=$(mktemp -d)
forgePid=
cleanup() {
  [[ -n $forgePid ]] && kill "$forgePid" 2>/dev/null && wait "$forgePid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

failed=0
vg() {
  local name=$1
  shift
  if valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --log-file="$tmp/$name.vg" "$@" >"$tmp/$name.out" 2>&1; then
    status=0
  else
    status=$?
  fi
  # Valgrind 3.19 (Debian 12) does not know pidfd_open (syscall 434) and
  # says so on every call; the program then watches its children without
  # one. That notice is not a memory error.
  grep -v -e 'unhandled amd64-linux syscall: 434' -e 'You may be able to write your own handler' \
    -e 'README_MISSING_SYSCALL_OR_IOCTL' -e 'Nevertheless we consider this a bug' \
    -e 'it at http://valgrind.org/support/bug_reports.html' "$tmp/$name.vg" >"$tmp/$name.vg.kept" || true
  mv "$tmp/$name.vg.kept" "$tmp/$name.vg"
  if [[ $status == 99 || -s $tmp/$name.vg ]]; then
    echo "memcheck: $name: valgrind found errors" >&2
    cat "$tmp/$name.vg" >&2
    failed=1
  else
    echo "memcheck: $name: clean (status $status)"
  fi
}
# A unit test binary: clean under valgrind and passing.
vgTest() {
  vg "$@"
  if [[ $status != 0 && $status != 99 ]]; then
    echo "memcheck: $1: tests failed under valgrind" >&2
    tail -n 30 "$tmp/$1.out" >&2
    failed=1
  fi
}

vgTest base_test "$build/base/base_test"
vgTest gitea_test "$build/gitea/gitea_test"
# Under valgrind posix_spawn cannot report a program that failed to start
# (valgrind runs its vfork-style clone as a fork, so the child's exec error
# never reaches the parent): the two cases that expect that report are left
# to the plain and sanitizer runs.
vgTest runhound_test "$build/runhound_test" \
  --gtest_filter='-PipelineTest.OutcomeIsAFailureWhenEitherProgramFails:PipelineTest.SecondProgramMissingStopsTheFirst'
vgTest faults_test "$build/testing/faults_test" \
  --gtest_filter='-*HundredThousand*:*Gigabyte*'

# The commands, against the demo forge. The forge itself is not under test.
"$build/testing/runhound-forge" testing/data/demo.json >"$tmp/forge.url" &
forgePid=$!
for _ in $(seq 200); do
  [[ -s $tmp/forge.url ]] && break
  sleep 0.05
done
url=$(head -n 1 "$tmp/forge.url")
[[ $url == http://* ]] || { echo "memcheck: the forge did not start" >&2; exit 1; }
export HOME=$tmp RUNHOUND_CONFIG=$tmp/config.json
cat >"$RUNHOUND_CONFIG" <<JSON
{"url": "$url", "owner": "hound", "token": "demo-token", "log_ssh_host": "localhost",
 "log_dir": "$tmp/logs", "heavy_repos": ["trailmap", "tile-server"]}
JSON
rh=$build/runhound
vg version "$rh" version
vg help "$rh" help
vg unknown "$rh" frobnicate
vg runs "$rh" runs trailmap
vg runs-bad-option "$rh" runs trailmap --limit x
vg runs-missing "$rh" runs nosuchrepo
vg log "$rh" log trailmap 47 --job 1
vg log-bad-run "$rh" log trailmap 0x2A
vg wait "$rh" wait trailmap --interval 10ms
vg wait-quiet "$rh" wait-quiet --interval 10ms --max-active 1
vg release "$rh" release trailmap
printf '{"url": "http://127.0.0.1:9", "owner": "hound"}\n' >"$tmp/down.json"
RUNHOUND_CONFIG=$tmp/down.json vg unreachable "$rh" runs app

((failed == 0)) && echo "memcheck: no errors"
exit "$failed"
