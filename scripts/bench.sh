#!/usr/bin/env bash
# Whole-process benchmarks against a loopback server, each figure a ratio to
# curl (or a count) measured side by side in the same run, then each command
# over a slow link (bench/slow_link.sh), followed by the in-process
# benchmarks.
#
#   scripts/bench.sh [--quick] [--check] [--build DIR]
#
# --quick  few runs: proves the benchmarks still work (what CI runs); the
#          figures are reported, never judged
# --check  exit 1 when a figure misses its target
# Needs hyperfine, curl, GNU time and zstd (Debian: hyperfine curl time zstd).
# The log store's figure also needs an OpenSSH server (openssh-server) and is
# left out without one.
#
# The server is bench/bench_server, which sends answers built in memory with
# one write each. How fast it delivers is shown first: bench/bench_reader,
# a bare client, and curl read the 64 MiB log from it, and curl reads it from
# the test forge (runhound-forge), which makes the log while it sends it and
# so takes curl several times as long.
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
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON -DRUNHOUND_BENCH=ON -DRUNHOUND_WERROR=ON \
  >/dev/null
cmake --build "$build" --target runhound runhound-forge bench_server bench_reader records_bench \
  log_bench >/dev/null
[[ $build == /* ]] && built=$build || built=$PWD/$build
rh=$built/runhound
serverBin=$built/bench/bench_server
readerBin=$built/bench/bench_reader
forgeBin=$built/testing/runhound-forge

work=$(mktemp -d)
serverPid= forgePid=
cleanup() {
  local pid
  for pid in $serverPid $forgePid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [[ -s $work/serve.pid ]] && kill "$(cat "$work/serve.pid")" 2>/dev/null
  [[ -s $work/store/sshd.pid ]] && kill "$(cat "$work/store/sshd.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The log runs and their sizes: 64 MiB and 512 MiB over the web route, and
# the 512 MiB log again from the log store over ssh, for a run whose web
# route answers 404.
logRun=8990
logBytes=$((64 * 1024 * 1024))
logPath=/hound/app/actions/runs/$logRun/jobs/0/logs
bigRun=8989
bigBytes=$((512 * 1024 * 1024))
bigPath=/hound/app/actions/runs/$bigRun/jobs/0/logs
storeRun=8980
# Job 0 of run 8980 is its oldest task, i = 83 in taskList below.
storeTask=$((48000 - 83))

# A page of the task list as the forge sends it: n tasks from the newest but
# `from` (0 unless given), four jobs per run, every key.
taskList() {
  local n=$1 from=${2:-0} i sep=
  printf '{"workflow_runs":['
  for ((i = from; i < from + n; i++)); do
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

# Starts server binary $1 on scenario $2 in the background, with --stats $3
# when given; sets startedPid and startedURL.
startServer() {
  "$1" ${3:+--stats "$3"} "$2" >"$2.url" &
  startedPid=$!
  for _ in $(seq 500); do
    [[ -s $2.url ]] && break
    sleep 0.01
  done
  startedURL=$(head -n1 "$2.url")
  [[ $startedURL == http://127.0.0.1:* ]] || { echo "bench: $1 did not start" >&2; exit 1; }
}
stopServer() { kill "$1" && wait "$1" 2>/dev/null || true; }

# Both servers serve the same task list, 100 tasks on two pages of 50 as
# Gitea gives them, and 64 MiB log; bench_server also the 512 MiB log.
scenario() {
  printf '{"routes":{"/api/v1/repos/hound/app/actions/tasks?limit=50&page=1":[{"json":'
  taskList 50
  printf '}],"/api/v1/repos/hound/app/actions/tasks?limit=50&page=2":[{"json":'
  taskList 50 50
  printf '}],"%s":[{"content_type":"text/plain","generated":%d}]' "$logPath" "$logBytes"
  [[ $1 == big ]] && printf ',"%s":[{"content_type":"text/plain","generated":%d}]' "$bigPath" "$bigBytes"
  printf '}}\n'
}
scenario big >"$work/main.json"
scenario small >"$work/forge.json"
startServer "$serverBin" "$work/main.json"
serverPid=$startedPid url=$startedURL
cat >"$work/config.json" <<EOF
{"url": "$url", "owner": "hound"}
EOF
export RUNHOUND_CONFIG=$work/config.json HOME=$work

# Column $2 of the row of command $3 (1 = the first) of hyperfine's CSV
# export $1: 2 mean, 4 median, 5 user, 6 system, all in seconds.
column() { awk -F, -v c="$2" -v r="$3" 'NR == r + 1 { print $c }' "$1"; }
# The mean CPU time (user + system) of command $2 of export $1.
cpu() { awk -F, -v r="$2" 'NR == r + 1 { print $5 + $6 }' "$1"; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# A figure: name, value, target, how it compares ("le" or "eq").
results=()
missed=0
figure() {
  local name=$1 value=$2 target=$3 op=$4 verdict
  if awk -v v="$value" -v t="$target" -v op="$op" \
    'BEGIN { exit !((op == "le" && v <= t) || (op == "eq" && v == t)) }'; then
    verdict=met
  else
    verdict=MISSED
    missed=1
  fi
  results+=("$(printf '%-48s %6s  target %s %-4s  %s' "$name" "$value" \
    "$([[ $op == le ]] && echo '<=' || echo '=')" "$target" "$verdict")")
}
# A line of absolute figures, for scale; never judged.
note() { results+=("  $1"); }

hf() { hyperfine -N --style basic --warmup "$warmup" "$@" >&2; }

# How fast the server delivers: the bare reader against curl, both from
# bench_server, and curl from the test forge.
echo "== the server: the 64 MiB log read by bench_reader and curl, and by curl from runhound-forge" >&2
startServer "$forgeBin" "$work/forge.json"
forgePid=$startedPid forgeURL=$startedURL
hf --runs $((2 * logRuns)) --export-csv "$work/server.csv" "$readerBin $url$logPath" \
  "curl -s -o /dev/null $url$logPath" "curl -s -o /dev/null $forgeURL$logPath"
stopServer "$forgePid"
forgePid=

# Both pages go out at once, as runhound sends them.
echo "== runs --limit 100 against curl GETting the same two pages at once" >&2
hf --runs "$runs" --export-csv "$work/runs.csv" \
  "$rh runs app --limit 100" \
  "curl -s --parallel --parallel-immediate -o /dev/null $url/api/v1/repos/hound/app/actions/tasks?limit=50&page=1 -o /dev/null $url/api/v1/repos/hound/app/actions/tasks?limit=50&page=2"

echo "== version against curl --version" >&2
hf --runs "$runs" --export-csv "$work/version.csv" "$rh version" "curl --version"

echo "== a 64 MiB log against curl fetching it to /dev/null" >&2
hf --runs "$logRuns" --export-csv "$work/log.csv" --output null \
  "$rh log app $logRun" "curl -s -o /dev/null $url$logPath"
# peakRSS RUN BYTES: the largest peak RSS (KiB) of three runs of the log
# command for RUN, each checked to print the whole log.
peakRSS() {
  local peak=0 kib
  for _ in 1 2 3; do
    /usr/bin/time -f %M -o "$work/rss" "$rh" log app "$1" >"$work/log.out"
    kib=$(tail -n1 "$work/rss")
    ((kib > peak)) && peak=$kib
    [[ $(stat -c %s "$work/log.out") == "$2" ]] ||
      { echo "bench: the log of run $1 came out short" >&2; exit 1; }
  done
  rm -f "$work/log.out"
  echo "$peak"
}
echo "== peak RSS of log for the 64 MiB and the 512 MiB log" >&2
peak=$(peakRSS "$logRun" "$logBytes")
bigPeak=$(peakRSS "$bigRun" "$bigBytes")

# The tail asks the end of the log first, 64 KiB, which holds the last 100
# of these lines: curl asks the same range.
echo "== log --tail 100 of the 512 MiB log, against curl fetching the same final range" >&2
tailRange=bytes=-65536
[[ $("$rh" log app "$bigRun" --tail 100) == "$(curl -s -H "Range: $tailRange" "$url$bigPath" |
  tail -n 100)" ]] || { echo "bench: log --tail 100 printed other lines" >&2; exit 1; }
hf --runs "$runs" --export-csv "$work/tail.csv" --output null \
  "$rh log app $bigRun --tail 100" "curl -s -o /dev/null -H 'Range: $tailRange' $url$bigPath"
# The bytes it transferred, bodies of every answer included (the task
# list's two pages too), counted by a bench_server of its own.
cp "$work/main.json" "$work/tail.json"
startServer "$serverBin" "$work/tail.json" "$work/tail-stats.json"
tailPid=$startedPid
printf '{"url": "%s", "owner": "hound"}\n' "$startedURL" >"$work/tail-config.json"
RUNHOUND_CONFIG=$work/tail-config.json "$rh" log app "$bigRun" --tail 100 >/dev/null
stopServer "$tailPid"
tailBytes=$(sed -n 's/.*"body_bytes":\([0-9]*\).*/\1/p' "$work/tail-stats.json")

storeFigure=0
if [[ -x /usr/sbin/sshd ]]; then
  echo "== the 512 MiB log from the log store over ssh, against ssh | zstd -d -c by hand" >&2
  bash bench/log_store.sh "$work/store" "$url$bigPath"
  # runhound finds ssh on PATH, here log_store.sh's wrapper that adds its
  # client configuration; the pipeline by hand runs the same wrapper.
  storePath=$work/store/hound/app/$(printf '%02x' $((storeTask % 256)))/$storeTask.log.zst
  mkdir -p "$(dirname "$storePath")"
  mv "$work/store/log.zst" "$storePath"
  printf '{"url": "%s", "owner": "hound", "log_ssh_host": "logstore", "log_dir": "%s"}\n' \
    "$url" "$work/store" >"$work/store-config.json"
  storeBytes=$(RUNHOUND_CONFIG=$work/store-config.json PATH=$work/store/bin:$PATH \
    "$rh" log app "$storeRun" 2>/dev/null | wc -c)
  [[ $storeBytes == "$bigBytes" ]] || { echo "bench: the store's log came out short" >&2; exit 1; }
  RUNHOUND_CONFIG=$work/store-config.json PATH=$work/store/bin:$PATH hf --runs "$logRuns" \
    --export-csv "$work/store.csv" --output null "$rh log app $storeRun" \
    "bash -c '$work/store/bin/ssh logstore cat $storePath | zstd -d -c'"
  storeFigure=1
else
  echo "== no /usr/sbin/sshd (Debian: openssh-server): the log store's figure is left out" >&2
fi
stopServer "$serverPid"
serverPid=

echo "== wait over ten polls 100 ms apart, and curl making the same ten requests" >&2
{
  printf '{"routes":{"/api/v1/repos/hound/app/actions/tasks?limit=30&page=1":['
  for _ in $(seq 9); do waitAnswer running; printf ','; done
  waitAnswer success
  printf ']}}\n'
} >"$work/wait.json"
# Every run has a fresh server, whose answers start again from the first,
# on the port a first start found, so that curl's command line stays put.
startServer "$serverBin" "$work/wait.json"
stopServer "$startedPid"
waitURL=$startedURL
printf '{"url": "%s", "owner": "hound"}\n' "$waitURL" >"$work/wait-config.json"
# serve.sh LABEL [stop]: stops the server of the run before, checks that it
# answered ten requests and notes over how many connections in
# $work/LABEL.connections, then (unless given "stop") starts the next.
cat >"$work/serve.sh" <<'EOF'
set -euo pipefail
if [[ -s $work/serve.pid ]]; then
  pid=$(cat "$work/serve.pid")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  rm "$work/serve.pid"
  stats=$(cat "$work/wait.stats")
  requests=$(grep -o '"requests":[0-9]*' <<<"$stats" | cut -d: -f2)
  # Ten polls of the task list and the server's version, asked once (beside
  # the first poll) to know what the task's address names; no run list is
  # asked without a token. curl makes the same eleven requests.
  [[ $requests == 11 ]] || { echo "bench: $1 made $requests requests, not 11" >&2; exit 1; }
  grep -o '"connections":[0-9]*' <<<"$stats" | cut -d: -f2 >>"$work/$1.connections"
fi
[[ ${2:-} == stop ]] && exit 0
rm -f "$work/wait.url" "$work/wait.stats"
"$serverBin" --port "$port" --stats "$work/wait.stats" "$work/wait.json" \
  >"$work/wait.url" 2>/dev/null </dev/null &
echo $! >"$work/serve.pid"
for _ in $(seq 500); do [[ -s $work/wait.url ]] && break; sleep 0.01; done
[[ -s $work/wait.url ]] || { echo "bench: the server did not start on port $port" >&2; exit 1; }
EOF
port=${waitURL##*:}
export work serverBin port
# curl makes the wait's eleven requests (ten polls and the version) on one
# connection twice: spaced as the
# wait spaces its polls (--rate 10/s), the judged reference, and back to back.
# A request after 100 ms of sleep costs both about 0.3 ms of CPU more than one
# right after the last, caches and the idle processor having gone cold.
tenGets=
for _ in $(seq 10); do tenGets+=" -o /dev/null $waitURL/api/v1/repos/hound/app/actions/tasks?limit=30&page=1"; done
tenGets+=" -o /dev/null $waitURL/api/v1/version"
# hyperfine's user and system times are those of the command alone; bash's
# `time` would add its own fork's.
RUNHOUND_CONFIG=$work/wait-config.json hyperfine -N --style basic --warmup 1 --runs "$waitRuns" \
  --prepare "bash $work/serve.sh wait" --export-csv "$work/wait.csv" \
  "$rh wait app --interval 100ms" >&2 || { echo "bench: wait failed" >&2; exit 1; }
bash "$work/serve.sh" wait stop
hyperfine -N --style basic --warmup 1 --runs "$waitRuns" --prepare "bash $work/serve.sh curl" \
  --export-csv "$work/curl10.csv" "curl -s --rate 10/s$tenGets" >&2 ||
  { echo "bench: curl's requests failed" >&2; exit 1; }
bash "$work/serve.sh" curl stop
hyperfine -N --style basic --warmup 1 --runs "$waitRuns" --prepare "bash $work/serve.sh curlb" \
  --export-csv "$work/curl10b.csv" "curl -s$tenGets" >&2 ||
  { echo "bench: curl's requests failed" >&2; exit 1; }
bash "$work/serve.sh" curlb stop

# The demo's red run: log --failed finds the failed job and prints it as
# log --job does (the demo plays Gitea 1.25, whose run routes give no
# steps), with the owner's token.
echo "== log --failed of the demo's red run against log --job of its failed job" >&2
cp testing/data/demo.json "$work/demo.json"
mkdir -p "$work/demo"
cp testing/data/demo/*.log "$work/demo/"
startServer "$forgeBin" "$work/demo.json"
demoPid=$startedPid
printf '{"url": "%s", "owner": "hound", "token": "demo-token", "log_dir": "%s/logs"}\n' \
  "$startedURL" "$work" >"$work/demo-config.json"
RUNHOUND_CONFIG=$work/demo-config.json hf --runs "$runs" --export-csv "$work/failed.csv" \
  "$rh log trailmap 47 --failed" "$rh log trailmap 47 --job 1" ||
  { echo "bench: log --failed failed" >&2; exit 1; }
stopServer "$demoPid"

figure "runs --limit 100 / curl, both pages at once (median)" \
  "$(ratio "$(column "$work/runs.csv" 4 1)" "$(column "$work/runs.csv" 4 2)")" 1.10 le
figure "version / curl --version (median)" \
  "$(ratio "$(column "$work/version.csv" 4 1)" "$(column "$work/version.csv" 4 2)")" 1.0 le
figure "log --failed / log --job, demo's red run (median)" \
  "$(ratio "$(column "$work/failed.csv" 4 1)" "$(column "$work/failed.csv" 4 2)")" 1.2 le
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
figure "log 64 MiB / curl to /dev/null (median)" \
  "$(ratio "$(column "$work/log.csv" 4 1)" "$(column "$work/log.csv" 4 2)")" 1.10 le
figure "log 64 MiB: peak RSS (MiB)" "$(mib "$peak")" 32 le
figure "log 512 MiB: peak RSS (MiB)" "$(mib "$bigPeak")" 32 le
figure "log --tail 100 of 512 MiB / curl of the same range (median)" \
  "$(ratio "$(column "$work/tail.csv" 4 1)" "$(column "$work/tail.csv" 4 2)")" 1.20 le
figure "log --tail 100 of 512 MiB: bytes transferred (MiB)" \
  "$(awk -v b="$tailBytes" 'BEGIN { printf "%.2f", b / 1048576 }')" 2 le
if ((storeFigure)); then
  figure "log 512 MiB from the store / ssh | zstd -d -c (median)" \
    "$(ratio "$(column "$work/store.csv" 4 1)" "$(column "$work/store.csv" 4 2)")" 1.10 le
fi
figure "wait 10 polls / curl, the same 11 GETs 100 ms apart (CPU)" \
  "$(ratio "$(cpu "$work/wait.csv" 1)" "$(cpu "$work/curl10.csv" 1)")" 1.25 le
# The first poll's three requests go out at once, each on a connection of its
# own (HTTP/1.1); the later polls reuse them.
figure "wait 10 polls: connections, most in a run" \
  "$(sort -n "$work/wait.connections" | tail -n1)" 3 le
note "64 MiB log from bench_server (medians): bench_reader $(ms "$(column "$work/server.csv" 4 1)") ms,\
 curl $(ms "$(column "$work/server.csv" 4 2)") ms; curl from runhound-forge $(ms "$(column "$work/server.csv" 4 3)") ms"
note "medians: runs $(ms "$(column "$work/runs.csv" 4 1)") ms, curl both pages $(ms "$(column "$work/runs.csv" 4 2)") ms;\
 version $(ms "$(column "$work/version.csv" 4 1)") ms, curl --version $(ms "$(column "$work/version.csv" 4 2)") ms;\
 log $(ms "$(column "$work/log.csv" 4 1)") ms, curl $(ms "$(column "$work/log.csv" 4 2)") ms"
if ((storeFigure)); then
  note "medians: log 512 MiB from the store $(ms "$(column "$work/store.csv" 4 1)") ms,\
 ssh | zstd -d -c by hand $(ms "$(column "$work/store.csv" 4 2)") ms"
fi
note "CPU means: wait $(ms "$(cpu "$work/wait.csv" 1)") ms; curl's same twelve GETs $(ms "$(cpu "$work/curl10.csv" 1)") ms\
 100 ms apart, $(ms "$(cpu "$work/curl10b.csv" 1)") ms back to back (wait / back to back:\
 $(ratio "$(cpu "$work/wait.csv" 1)" "$(cpu "$work/curl10b.csv" 1)")); curl's connections, most in a run:\
 $(sort -n "$work/curl.connections" "$work/curlb.connections" | tail -n1)"

echo "== every command over a slow link, beside curl (bench/slow_link.sh)" >&2
slowArgs=(--build "$build")
((quick)) && slowArgs+=(--quick)
slow=$(bash bench/slow_link.sh "${slowArgs[@]}") ||
  { echo "bench: the slow link's benchmark failed" >&2; exit 1; }
while IFS= read -r line; do results+=("$line"); done <<<"$slow"
grep -q MISSED <<<"$slow" && missed=1

echo "== in-process benchmarks" >&2
minTime=0.5
((quick)) && minTime=0.05
"$built/bench/records_bench" --benchmark_min_time="$minTime" >&2

echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${results[@]}"
if ((check && missed)); then
  echo "bench: a target was missed" >&2
  exit 1
fi
exit 0
