#!/usr/bin/env bash
# Whole-process benchmarks against the loopback scenario forge, each figure a
# ratio to curl (or a count) measured side by side in the same run, followed
# by the in-process benchmarks.
#
#   scripts/bench.sh [--quick] [--check] [--build DIR]
#
# --quick  few runs: proves the benchmarks still work (what CI runs); the
#          figures are reported, never judged
# --check  exit 1 when a figure misses its target
# Needs hyperfine, curl and GNU time (Debian: hyperfine curl time).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 check=0 build=build-bench
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) quick=1 ;;
    --check) check=1 ;;
    --build) build=$2; shift ;;
    *) echo "usage: scripts/bench.sh [--quick] [--check] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
for tool in hyperfine curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (Debian: hyperfine curl time)" >&2; exit 1; }
done

if ((quick)); then runs=5 logRuns=3 waitRuns=2 warmup=1; else runs=40 logRuns=10 waitRuns=10 warmup=3; fi

echo "== building in $build" >&2
cmake -S . -B "$build" -G Ninja -DRUNHOUND_BENCH=ON -DRUNHOUND_WERROR=ON >/dev/null
cmake --build "$build" --target runhound runhound-forge records_bench log_bench >/dev/null
rh=$PWD/$build/runhound
forgeBin=$PWD/$build/testing/runhound-forge

work=$(mktemp -d)
forgePid=
cleanup() {
  [[ -n $forgePid ]] && kill "$forgePid" 2>/dev/null && wait "$forgePid" 2>/dev/null
  [[ -s $work/wait.pid ]] && kill "$(cat "$work/wait.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The log run and its size.
logRun=8990
logBytes=$((64 * 1024 * 1024))

# A task list as the forge sends it: n tasks, four jobs per run, every key.
taskList() {
  local n=$1 i sep=
  printf '{"workflow_runs":['
  for ((i = 0; i < n; i++)); do
    local run=$((9000 - i / 4))
    printf '%s{"id":%d,"name":"job-%d","head_branch":"feature/cache-%d","head_sha":"3f786850e387550fdab836ed7e6dc881de23001b","run_number":%d,"event":"push","display_title":"Cache the toolchain between jobs (#%d)","status":"success","workflow_id":"ci.yml","url":"http://git.example.org/hound/app/actions/runs/%d/jobs/%d","created_at":"2026-05-01T10:00:00+02:00","updated_at":"2026-05-01T10:01:30+02:00","run_started_at":"2026-05-01T10:00:05+02:00"}' \
      "$sep" $((48000 - i)) $((i % 4)) $((i % 7)) "$run" "$run" "$run" $((3 - i % 4))
    sep=,
  done
  printf '],"total_count":%d}' "$n"
}

# One poll's answer for wait: run 12 with one job in the given status.
waitAnswer() {
  printf '{"json":{"workflow_runs":[{"id":700,"name":"build","run_number":12,"status":"%s"}]}}' "$1"
}

# Starts the scenario forge on $1 (stats to $1.stats); sets url.
startForge() {
  "$forgeBin" --stats "$1.stats" "$1" >"$work/url" &
  forgePid=$!
  for _ in $(seq 500); do
    [[ -s $work/url ]] && break
    sleep 0.01
  done
  url=$(head -n1 "$work/url")
  [[ $url == http://127.0.0.1:* ]] || { echo "bench: the forge did not start" >&2; exit 1; }
}
stopForge() {
  kill "$forgePid"
  wait "$forgePid" || true
  forgePid=
}

{
  printf '{"routes":{"/api/v1/repos/hound/app/actions/tasks?limit=100":[{"json":'
  taskList 100
  printf '}],"/hound/app/actions/runs/%d/jobs/0/logs":[{"content_type":"text/plain","generated":%d}]}}\n' \
    "$logRun" "$logBytes"
} >"$work/main.json"
startForge "$work/main.json"
cat >"$work/config.json" <<EOF
{"url": "$url", "owner": "hound"}
EOF
export RUNHOUND_CONFIG=$work/config.json HOME=$work

# Median seconds of each command, in order, from hyperfine's CSV export.
medians() { awk -F, 'NR > 1 { print $4 }' "$1"; }

# A figure: name, value, target, how it compares ("le" or "eq"), unit.
results=()
missed=0
figure() {
  local name=$1 value=$2 target=$3 op=$4 unit=$5 verdict
  if awk -v v="$value" -v t="$target" -v op="$op" \
    'BEGIN { exit !((op == "le" && v <= t) || (op == "eq" && v == t)) }'; then
    verdict=met
  else
    verdict=MISSED
    missed=1
  fi
  results+=("$(printf '%-44s %10s %-3s  target %s %s  %s' "$name" "$value" "$unit" \
    "$([[ $op == le ]] && echo '<=' || echo '=')" "$target" "$verdict")")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

hf() { hyperfine -N --style basic --warmup "$warmup" "$@" >&2; }

echo "== runs --limit 100 against one curl GET of the same route" >&2
hf --runs "$runs" --export-csv "$work/runs.csv" \
  "$rh runs app --limit 100" \
  "curl -s -o /dev/null $url/api/v1/repos/hound/app/actions/tasks?limit=100"
mapfile -t m < <(medians "$work/runs.csv")
figure "runs --limit 100 / curl GET" "$(ratio "${m[0]}" "${m[1]}")" 1.10 le x

echo "== version against curl --version" >&2
hf --runs "$runs" --export-csv "$work/version.csv" "$rh version" "curl --version"
mapfile -t m < <(medians "$work/version.csv")
figure "version / curl --version" "$(ratio "${m[0]}" "${m[1]}")" 1.0 le x

echo "== a 64 MiB log against curl fetching it to /dev/null" >&2
hf --runs "$logRuns" --export-csv "$work/log.csv" --output null \
  "$rh log app $logRun" \
  "curl -s -o /dev/null $url/hound/app/actions/runs/$logRun/jobs/0/logs"
mapfile -t m < <(medians "$work/log.csv")
figure "log 64 MiB / curl to /dev/null" "$(ratio "${m[0]}" "${m[1]}")" 1.2 le x
peak=0
for _ in 1 2 3; do
  /usr/bin/time -f %M -o "$work/rss" "$rh" log app "$logRun" >"$work/log.out"
  kib=$(tail -n1 "$work/rss")
  ((kib > peak)) && peak=$kib
done
[[ $(stat -c %s "$work/log.out") == "$logBytes" ]] || { echo "bench: the log came out short" >&2; exit 1; }
figure "log peak RSS / log size" "$(ratio $((peak * 1024)) "$logBytes")" 1.3 le x
stopForge

echo "== wait over ten polls 100 ms apart" >&2
{
  printf '{"routes":{"/api/v1/repos/hound/app/actions/tasks?limit=30":['
  for _ in $(seq 9); do waitAnswer running; printf ','; done
  waitAnswer success
  printf ']}}\n'
} >"$work/wait.json"
# Every run needs a forge at the start of the scenario. This stops the one
# of the run before, checks that it was polled ten times and notes over how
# many connections, then (unless given "stop") starts the next.
cat >"$work/wait-forge.sh" <<'EOF'
set -euo pipefail
if [[ -s $work/wait.pid ]]; then
  pid=$(cat "$work/wait.pid")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  rm "$work/wait.pid"
  stats=$(cat "$work/wait.json.stats")
  requests=$(grep -o '"requests":[0-9]*' <<<"$stats" | cut -d: -f2)
  # Ten polls of the task list, and one probe of the run list, which this
  # forge lacks (as Gitea before 1.25 does) and which is not asked again.
  [[ $requests == 11 ]] || { echo "bench: wait made $requests requests, not 11" >&2; exit 1; }
  grep -o '"connections":[0-9]*' <<<"$stats" | cut -d: -f2 >>"$work/wait.connections"
fi
[[ ${1:-} == stop ]] && exit 0
rm -f "$work/wait.url" "$work/wait.json.stats"
"$forgeBin" --stats "$work/wait.json.stats" "$work/wait.json" >"$work/wait.url" 2>/dev/null </dev/null &
echo $! >"$work/wait.pid"
for _ in $(seq 500); do [[ -s $work/wait.url ]] && break; sleep 0.01; done
printf '{"url": "%s", "owner": "hound"}\n' "$(head -n1 "$work/wait.url")" >"$work/config.json"
EOF
export work forgeBin
# hyperfine measures the wait as it measures version; bash's `time` would
# add the CPU time of its own fork (about 5 ms here) to the wait's.
hyperfine -N --style basic --warmup 1 --runs "$waitRuns" --prepare "bash $work/wait-forge.sh" \
  --export-csv "$work/wait.csv" "$rh wait app --interval 100ms" >&2 ||
  { echo "bench: wait failed" >&2; exit 1; }
bash "$work/wait-forge.sh" stop
connections=$(sort -n "$work/wait.connections" | tail -n1)
# Judged is the CPU time of the whole process, libcurl's loading included.
# Beside it, for scale, that of `curl --version`, which loads the same
# library and does nothing else.
waitMs=$(awk -F, 'NR == 2 { printf "%.0f", ($5 + $6) * 1000 }' "$work/wait.csv")
curlMs=$(awk -F, 'NR == 3 { printf "%.0f", ($5 + $6) * 1000 }' "$work/version.csv")
figure "wait, 10 polls: CPU time of the process" "$waitMs" 20 le ms
results+=("$(printf '%-44s %10s %-3s  (for scale: curl --version)' \
  "curl --version: CPU time of the process" "$curlMs" ms)")
figure "wait, 10 polls: connections, most in a run" "$connections" 1 eq ""

echo "== in-process benchmarks" >&2
minTime=0.5
((quick)) && minTime=0.05
"$build/bench/records_bench" --benchmark_min_time="$minTime" >&2

echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${results[@]}"
if ((check && missed)); then
  echo "bench: a target was missed" >&2
  exit 1
fi
exit 0
