#!/usr/bin/env bash
# Whole-process benchmarks over a slow link: each command against the test
# forge through bench/delay_proxy at round trips of 0, 50 and 100 ms, beside
# curl making the same requests one after another on one connection and all
# at once (--parallel). scripts/bench.sh runs it with its own flags.
#
#   bench/slow_link.sh [--quick] [--check] [--build DIR]
#
# --quick  round trips of 0 and 50 ms only, a few runs each; the figures are
#          reported, never judged
# --check  exit 1 when a figure misses its target
# The figures go to standard output, the progress to standard error.
#
# The data is bench/slow_link.json: the demo's, every route giving the same
# answer every time, so that each run of a command sees the same and ends at
# once. The proxy holds every chunk for half the round trip each way. It
# accepts and connects on loopback at once, so a TCP handshake costs no
# round trip here, where a real link charges one for each new connection;
# what goes over a connection (a TLS handshake too) is held as any data.
#
# Judged at 50 ms: a command's median wall time over the link, divided by
# what the fewest round trips its requests allow would cost on top of its
# own time without delay: wall(50) / (fewest x 50 ms + wall(0)).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 check=0 build=build-bench
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) quick=1 ;;
    --check) check=1 ;;
    --build) build=$2; shift ;;
    *) echo "usage: bench/slow_link.sh [--quick] [--check] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
for tool in hyperfine curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (Debian: hyperfine curl)" >&2; exit 1; }
done

if ((quick)); then rtts=(0 50) runs=3 warmup=1; else rtts=(0 50 100) runs=10 warmup=2; fi

echo "== building in $build" >&2
cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON -DRUNHOUND_BENCH=ON -DRUNHOUND_WERROR=ON \
  >/dev/null
cmake --build "$build" --target runhound runhound-forge delay_proxy >/dev/null
[[ $build == /* ]] && built=$build || built=$PWD/$build
rh=$built/runhound
forgeBin=$built/testing/runhound-forge
proxyBin=$built/bench/delay_proxy

work=$(mktemp -d)
forgePid= proxyPid= oncePid=
cleanup() {
  local pid
  for pid in $oncePid $proxyPid $forgePid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work

# The commands: a label, the configuration (tok2: the demo's, with the
# owner's token and two heavy repositories; anon: the same without the
# token; tok6: six heavy repositories), the arguments, the exit status
# they end with on this data, and the fewest round trips their requests
# allow (a request that needs another's answer waits a round trip for it).
cases=(
  "runs|tok2|runs trailmap|0|1"
  "release|tok2|release trailmap|0|1"
  "log, token|tok2|log trailmap 47 --job 1|0|3"
  "log, no token|anon|log trailmap 47 --job 1|0|2"
  "wait --timeout 0|tok2|wait trailmap --timeout 0|3|2"
  "wait-quiet, 2 heavy|tok2|wait-quiet --max-active 2|0|1"
  "wait-quiet, 6 heavy|tok6|wait-quiet --max-active 4|0|1"
)
# The judged ratio's target: 1.2, and 1.5 for six heavy repositories.
target() { [[ $1 == "wait-quiet, 6 heavy" ]] && echo 1.5 || echo 1.2; }

"$forgeBin" bench/slow_link.json >"$work/forge.url" &
forgePid=$!
for _ in $(seq 500); do [[ -s $work/forge.url ]] && break; sleep 0.01; done
forgeURL=$(head -n1 "$work/forge.url")
[[ $forgeURL == http://127.0.0.1:* ]] || { echo "bench: runhound-forge did not start" >&2; exit 1; }
forgePort=${forgeURL##*:}

# startProxy DELAY_MS [STATS]: a proxy in front of the forge; sets
# startedPid and startedPort.
startProxy() {
  local out
  out=$(mktemp -p "$work" proxy.XXXXXX)
  "$proxyBin" 0 "$forgePort" "$1" ${2:+"$2"} >"$out" &
  startedPid=$!
  for _ in $(seq 500); do [[ -s $out ]] && break; sleep 0.01; done
  startedPort=$(awk '$1 == "ready" { print $2 }' "$out")
  rm -f "$out"
  [[ -n $startedPort ]] || { echo "bench: delay_proxy did not start" >&2; exit 1; }
}
stopProxy() { kill "$1" && wait "$1" 2>/dev/null || true; }
# A number from a proxy's statistics: connections or requests.
proxyStat() { grep -o "\"$2\": [0-9]*" "$1" | grep -o '[0-9]*$'; }
# The request targets of a proxy's statistics, one a line.
targets() { sed 's/.*"targets": \[//' "$1" | grep -o '"[^"]*"' | tr -d '"'; }

# writeConfigs PORT: the three configurations, $work/PORT.{tok2,anon,tok6}.json,
# reaching the forge at PORT.
writeConfigs() {
  local url=http://127.0.0.1:$1 two='"trailmap", "tile-server"'
  local six="$two, \"osm-extract\", \"elevation-api\", \"gpx-import\", \"style-editor\""
  local common="\"url\": \"$url\", \"owner\": \"hound\", \"log_ssh_host\": \"localhost\", \"log_dir\": \"$work/logs\""
  printf '{%s, "token": "demo-token", "heavy_repos": [%s]}\n' "$common" "$two" >"$work/$1.tok2.json"
  printf '{%s, "token": "", "heavy_repos": [%s]}\n' "$common" "$two" >"$work/$1.anon.json"
  printf '{%s, "token": "demo-token", "heavy_repos": [%s]}\n' "$common" "$six" >"$work/$1.tok6.json"
}

# curlLine CONFIG PORT TARGETS_FILE seq|par: a curl command line making the
# requests of TARGETS_FILE at PORT, with the token where the command sends
# one and asking for gzip as it does: one after another on one connection,
# or all at once.
curlLine() {
  local line="curl -s --compressed" t
  # Each of the parallel requests has a connection of its own, which curl
  # closes after it: kept open, the idle ones would hold the forge's worker
  # threads (one a connection) from the requests still waiting for one.
  [[ $4 == par ]] && line+=" --parallel --parallel-immediate -H 'Connection: close'"
  [[ $1 != anon ]] && line+=" -H 'Authorization: token demo-token'"
  while read -r t; do line+=" -o /dev/null 'http://127.0.0.1:$2$t'"; done <"$3"
  echo "$line"
}

# The two kinds of run, given the port of a proxy: runhound's command of
# case $1, and curl's requests of case $1 at its first round trip.
runCommand() {
  local label cfg args want fewest
  IFS='|' read -r label cfg args want fewest <<<"${cases[$2]}"
  writeConfigs "$1"
  # shellcheck disable=SC2086  # the arguments are words
  RUNHOUND_CONFIG=$work/$1.$cfg.json "$rh" $args
}
curlRun() {
  local label cfg args want fewest
  IFS='|' read -r label cfg args want fewest <<<"${cases[$2]}"
  eval "$(curlLine "$cfg" "$1" "$work/c$2.${rtts[0]}.targets" "$3")"
}

# once KEY DELAY KIND ARGS...: runs KIND (runCommand or curlRun) once through a
# proxy of its own, handing it the proxy's port and ARGS, and keeps its
# standard output and error (the port made neutral), exit status, requests,
# connections and request targets in $work/KEY.*.
once() {
  local key=$1 delay=$2 kind=$3 status=0
  shift 3
  startProxy "$delay" "$work/$key.stats"
  local port=$startedPort
  oncePid=$startedPid
  "$kind" "$port" "$@" >"$work/$key.out" 2>"$work/$key.err" || status=$?
  stopProxy "$oncePid"
  oncePid=
  echo "$status" >"$work/$key.status"
  sed -i "s/127\.0\.0\.1:$port/127.0.0.1:PORT/g" "$work/$key.out" "$work/$key.err"
  proxyStat "$work/$key.stats" requests >"$work/$key.requests"
  proxyStat "$work/$key.stats" connections >"$work/$key.connections"
  targets "$work/$key.stats" >"$work/$key.targets"
}

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
# The median (column 4) of command $2 (1 = the first) of hyperfine's CSV $1.
median() { awk -F, -v r="$2" 'NR == r + 1 { print $4 }' "$1"; }

results=()
missed=0
figure() {
  local name=$1 value=$2 target=$3 verdict
  if awk -v v="$value" -v t="$target" 'BEGIN { exit !(v <= t) }'; then
    verdict=met
  else
    verdict=MISSED
    missed=1
  fi
  results+=("$(printf '%-48s %6s  target <= %-4s  %s' "$name" "$value" "$target" "$verdict")")
}
note() { results+=("  $1"); }

for rtt in "${rtts[@]}"; do
  delay=$((rtt / 2))
  echo "== over a link of $rtt ms round trip (delay_proxy $delay ms each way)" >&2
  startProxy "$delay"
  proxyPid=$startedPid
  port=$startedPort
  writeConfigs "$port"
  for i in "${!cases[@]}"; do
    IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
    key=c$i.$rtt
    once "$key" "$delay" runCommand "$i"
    [[ $(cat "$work/$key.status") == "$want" ]] || {
      echo "bench: $label ended with status $(cat "$work/$key.status"), not $want:" >&2
      cat "$work/$key.err" >&2
      exit 1
    }
    # Every round trip gives the output of the first, from the same
    # requests in some order.
    first=c$i.${rtts[0]}
    if [[ $key != "$first" ]]; then
      if ! cmp -s "$work/$key.out" "$work/$first.out" || ! cmp -s "$work/$key.err" "$work/$first.err"; then
        echo "bench: $label printed otherwise at $rtt ms than at ${rtts[0]} ms" >&2
        exit 1
      fi
      [[ $(sort "$work/$key.targets") == "$(sort "$work/$first.targets")" ]] ||
        { echo "bench: $label asked otherwise at $rtt ms than at ${rtts[0]} ms" >&2; exit 1; }
    fi
    for variant in seq par; do
      once "$key.$variant" "$delay" curlRun "$i" "$variant"
      [[ $(cat "$work/$key.$variant.status") == 0 &&
        $(cat "$work/$key.$variant.requests") == $(cat "$work/$key.requests") ]] ||
        { echo "bench: curl's requests for $label failed" >&2; exit 1; }
    done
    echo "-- $label: $(cat "$work/$key.requests") requests" >&2
    # wait ends with status 3 (timed out) on this data, as checked above.
    ignore=()
    [[ $want != 0 ]] && ignore=(--ignore-failure)
    RUNHOUND_CONFIG=$work/$port.$cfg.json hyperfine -N "${ignore[@]}" --style basic \
      --warmup "$warmup" --runs "$runs" --export-csv "$work/$key.csv" \
      -n runhound "$rh $args" \
      -n "curl one after another" "$(curlLine "$cfg" "$port" "$work/$first.targets" seq)" \
      -n "curl --parallel" "$(curlLine "$cfg" "$port" "$work/$first.targets" par)" >&2
  done
  stopProxy "$proxyPid"
  proxyPid=
done

# The figures: the judged ratio at 50 ms, then each command's medians and
# counts at every round trip.
for i in "${!cases[@]}"; do
  IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
  at0=$(median "$work/c$i.0.csv" 1)
  at50=$(median "$work/c$i.50.csv" 1)
  figure "$label: wall(50) / ($fewest x 50 ms + wall(0))" \
    "$(awk -v a="$at50" -v f="$fewest" -v z="$at0" 'BEGIN { printf "%.2f", a / (f * 0.050 + z) }')" \
    "$(target "$label")"
done
# A cell of the tables: the median (ms) of command $2 of the timed runs $1,
# and the requests and connections the proxy saw in the single run $3.
cell() { printf '%7s (%s/%s)' "$(ms "$(median "$work/$1.csv" "$2")")" "$(cat "$work/$3.requests")" \
  "$(cat "$work/$3.connections")"; }
for i in "${!cases[@]}"; do
  IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
  note "$label: runhound $args; fewest round trips $fewest; requests $(cat "$work/c$i.0.requests")"
  note "$(printf '  %-4s %-17s %-24s %-17s %s' "RTT" runhound "curl one after another" "curl --parallel" \
    "runhound / (fewest x RTT + at 0)")"
  at0=$(median "$work/c$i.0.csv" 1)
  for rtt in "${rtts[@]}"; do
    k=c$i.$rtt
    note "$(printf '  %-4s %-17s %-24s %-17s %s' "$rtt" "$(cell "$k" 1 "$k")" "$(cell "$k" 2 "$k.seq")" \
      "$(cell "$k" 3 "$k.par")" "$(awk -v a="$(median "$work/$k.csv" 1)" -v f="$fewest" \
        -v r="$rtt" -v z="$at0" 'BEGIN { printf "%.2f", a / (f * r / 1000 + z) }')")"
  done
done
# The link itself: curl's requests one after another cost one round trip
# each on top of their time without delay.
line="the link: curl one after another at 50 ms / (requests x 50 ms + at 0):"
for i in "${!cases[@]}"; do
  line+=" $(awk -v a="$(median "$work/c$i.50.csv" 2)" -v n="$(cat "$work/c$i.0.requests")" \
    -v z="$(median "$work/c$i.0.csv" 2)" 'BEGIN { printf "%.2f", a / (n * 0.050 + z) }')"
done
note "$line"

printf '%s\n' "${results[@]}"
if ((check && missed)); then
  echo "bench: a target of the slow link was missed" >&2
  exit 1
fi
exit 0
