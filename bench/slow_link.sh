#!/usr/bin/env bash
# Whole-process benchmarks over a slow link: each command against the test
# forge through bench/delay_proxy at round trips of 0, 50 and 100 ms, beside
# curl making the same requests one after another on one connection and all
# at once (--parallel); then, where nginx is installed, the same over TLS
# and HTTP/2. scripts/bench.sh runs it with its own flags.
#
#   bench/slow_link.sh [--quick] [--check] [--build DIR]
#
# --quick  round trips of 0 and 50 ms only, a few runs each, and over TLS
#          only wait-quiet with six heavy repositories; the figures are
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
# Judged at 50 ms over plain HTTP: a command's median wall time over the
# link, divided by what the fewest round trips its requests allow would
# cost on top of its own time without delay: wall(50) / (fewest x 50 ms +
# wall(0)). Over TLS the figures are reported only, the fewest round trips
# counting one more for the handshake (TLS 1.3).
#
# TLS: nginx (Debian: nginx; not a dependency of the project, left out
# without it) with a certificate made for the run answers HTTP/2 on
# loopback and passes the requests to the forge; the proxy sits between the
# client and nginx, and nginx's access log counts the requests.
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
forgePid= nginxPid= proxyPid= oncePid=
cleanup() {
  local pid
  for pid in $oncePid $proxyPid $nginxPid $forgePid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work

# The commands: a label, the configuration (tok2: the demo's, with the
# owner's token and two heavy repositories; anon: the same without the
# token; tok6: six heavy repositories; tok60: sixty), the arguments, the
# exit status they end with on this data, and the fewest round trips their requests
# allow (a request that needs another's answer waits a round trip for it;
# the run routes wait for the version, which tells Gitea from Forgejo).
cases=(
  "runs|tok2|runs trailmap|0|1"
  "release|tok2|release trailmap|0|1"
  "log, token|tok2|log trailmap 47 --job 1|0|4"
  "log, no token|anon|log trailmap 47 --job 1|0|2"
  "wait --timeout 0|tok2|wait trailmap --timeout 0|3|3"
  "wait-quiet, 2 heavy|tok2|wait-quiet --max-active 2|0|2"
  "wait-quiet, 6 heavy|tok6|wait-quiet --max-active 4|0|2"
  "wait-quiet, 60 heavy|tok60|wait-quiet --max-active 4|0|2"
)
# The judged ratio's target: 1.2, and 1.5 for six and sixty heavy
# repositories.
target() { [[ $1 == "wait-quiet, 6"* ]] && echo 1.5 || echo 1.2; }
# The cases over TLS, and their round trips.
tlsCases=("${!cases[@]}")
((quick)) && tlsCases=(6)
tlsRtts=(0 50)

# The data for sixty heavy repositories: bench/slow_link.json and 54 more
# idle ones, heavy-01 to heavy-54, each answering as gpx-import does (its
# addresses naming it), with the body files found where they are.
data=$work/slow_link.json
{
  sed -n '1,/"routes": {/p' bench/slow_link.json
  for n in $(seq -w 1 54); do
    grep '^    "/api/v1/repos/hound/gpx-import/' bench/slow_link.json |
      sed "s#/hound/gpx-import/#/hound/heavy-$n/#g"
  done
  sed -n '/"routes": {/,$p' bench/slow_link.json | tail -n +2
} | sed "s#\"body_file\": \"\.\./#\"body_file\": \"$PWD/#g" >"$data"
"$forgeBin" "$data" >"$work/forge.url" &
forgePid=$!
for _ in $(seq 500); do [[ -s $work/forge.url ]] && break; sleep 0.01; done
forgeURL=$(head -n1 "$work/forge.url")
[[ $forgeURL == http://127.0.0.1:* ]] || { echo "bench: runhound-forge did not start" >&2; exit 1; }
forgePort=${forgeURL##*:}

# startNginx: nginx answering TLS and HTTP/2 on a free port in front of the
# forge, its pid in nginxPid and its port in nginxPort; fails (status 1)
# when it cannot start.
startNginx() {
  local dir=$work/nginx port
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || return 1
  for _ in 1 2 3 4 5; do
    # A port nothing answers on; should another take it first, the next try.
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
    cat >"$dir/nginx.conf" <<EOF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  log_format requests '\$connection \$server_protocol \$request_uri';
  access_log $dir/access.log requests;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $dir/cert.pem;
    ssl_certificate_key $dir/key.pem;
    # nginx 1.22 leaves TLS 1.3, whose handshake takes one round trip where
    # 1.2's takes two, out of its default.
    ssl_protocols TLSv1.2 TLSv1.3;
    # A connection to the forge for each request, closed after it: kept
    # open, idle ones would hold the forge's worker threads (one a
    # connection) from the requests still waiting for one.
    location / { proxy_pass http://127.0.0.1:$forgePort; }
  }
}
EOF
    "$nginxBin" -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>>"$dir/error.log" &
    nginxPid=$!
    for _ in $(seq 200); do
      kill -0 "$nginxPid" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        nginxPort=$port
        return 0
      fi
      sleep 0.01
    done
    kill "$nginxPid" 2>/dev/null && wait "$nginxPid" 2>/dev/null
    nginxPid=
  done
  return 1
}

# startProxy SCHEME DELAY_MS [STATS]: a proxy in front of the forge (http)
# or nginx (https); sets startedPid and startedPort.
startProxy() {
  local out to=$forgePort
  [[ $1 == https ]] && to=$nginxPort
  out=$(mktemp -p "$work" proxy.XXXXXX)
  "$proxyBin" 0 "$to" "$2" ${3:+"$3"} >"$out" &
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

# writeConfigs SCHEME PORT: the four configurations,
# $work/SCHEME.PORT.{tok2,anon,tok6,tok60}.json, reaching the forge at PORT.
writeConfigs() {
  local base=$work/$1.$2 two='"trailmap", "tile-server"' n
  local six="$two, \"osm-extract\", \"elevation-api\", \"gpx-import\", \"style-editor\""
  local sixty=$six
  for n in $(seq -w 1 54); do sixty+=", \"heavy-$n\""; done
  local common="\"url\": \"$1://127.0.0.1:$2\", \"owner\": \"hound\", \"log_ssh_host\": \"localhost\", \"log_dir\": \"$work/logs\""
  printf '{%s, "token": "demo-token", "heavy_repos": [%s]}\n' "$common" "$two" >"$base.tok2.json"
  printf '{%s, "token": "", "heavy_repos": [%s]}\n' "$common" "$two" >"$base.anon.json"
  printf '{%s, "token": "demo-token", "heavy_repos": [%s]}\n' "$common" "$six" >"$base.tok6.json"
  printf '{%s, "token": "demo-token", "heavy_repos": [%s]}\n' "$common" "$sixty" >"$base.tok60.json"
}

# curlLine SCHEME PORT CASE seq|par: a curl command line making the requests
# of CASE at PORT, as the command made them at the first round trip over
# plain HTTP, with the token where the command sends one and asking for
# gzip as it does: one after another on one connection, or all at once.
curlLine() {
  local label cfg args want fewest t
  IFS='|' read -r label cfg args want fewest <<<"${cases[$3]}"
  local line="curl -s --no-progress-meter --compressed"
  [[ $1 == https ]] && line+=" --cacert $work/nginx/cert.pem"
  if [[ $4 == par && $1 == https ]]; then
    # HTTP/2: all of them on one connection.
    line+=" --parallel"
  elif [[ $4 == par ]]; then
    # Each has a connection of its own, which curl closes after it: kept
    # open, the idle ones would hold the forge's worker threads (one a
    # connection) from the requests still waiting for one.
    line+=" --parallel --parallel-immediate -H 'Connection: close'"
  fi
  [[ $cfg != anon ]] && line+=" -H 'Authorization: token demo-token'"
  while read -r t; do line+=" -o /dev/null '$1://127.0.0.1:$2$t'"; done <"$work/http.c$3.${rtts[0]}.targets"
  echo "$line"
}

# The two kinds of run, given the scheme and port of a proxy: runhound's
# command of case $3, and curl's requests of case $3 ($4: seq or par).
runCommand() {
  local label cfg args want fewest
  IFS='|' read -r label cfg args want fewest <<<"${cases[$3]}"
  writeConfigs "$1" "$2"
  local env=(RUNHOUND_CONFIG="$work/$1.$2.$cfg.json")
  [[ $1 == https ]] && env+=(SSL_CERT_FILE="$work/nginx/cert.pem")
  # shellcheck disable=SC2086  # the arguments are words
  env "${env[@]}" "$rh" $args
}
curlRun() { eval "$(curlLine "$@")"; }

# once KEY SCHEME DELAY KIND ARGS...: runs KIND (runCommand or curlRun) once
# through a proxy of its own, handing it the scheme, the proxy's port and
# ARGS, and keeps its standard output and error (the address made neutral),
# exit status, requests, connections and (plain HTTP) request targets in
# $work/KEY.*.
once() {
  local key=$1 scheme=$2 delay=$3 kind=$4 status=0
  shift 4
  startProxy "$scheme" "$delay" "$work/$key.stats"
  local port=$startedPort
  oncePid=$startedPid
  [[ $scheme == https ]] && : >"$work/nginx/access.log"
  "$kind" "$scheme" "$port" "$@" >"$work/$key.out" 2>"$work/$key.err" || status=$?
  stopProxy "$oncePid"
  oncePid=
  echo "$status" >"$work/$key.status"
  sed -i -E "s#https?://127\.0\.0\.1:$port#URL#g" "$work/$key.out" "$work/$key.err"
  proxyStat "$work/$key.stats" connections >"$work/$key.connections"
  if [[ $scheme == https ]]; then
    # The proxy sees only ciphertext; nginx logs each request as it ends.
    wc -l <"$work/nginx/access.log" >"$work/$key.requests"
    : >"$work/$key.targets"
  else
    proxyStat "$work/$key.stats" requests >"$work/$key.requests"
    targets "$work/$key.stats" >"$work/$key.targets"
  fi
}

# measure SCHEME RTT CASE PORT: case CASE at round trip RTT through the
# proxy at PORT: one run of each command checked and counted, then all
# three timed by hyperfine into $work/SCHEME.cCASE.RTT.csv.
measure() {
  local scheme=$1 rtt=$2 i=$3 port=$4 label cfg args want fewest
  IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
  local key=$scheme.c$i.$rtt first=http.c$i.${rtts[0]} delay=$((rtt / 2)) variant
  once "$key" "$scheme" "$delay" runCommand "$i"
  if [[ $(cat "$work/$key.status") != "$want" ]]; then
    echo "bench: $label ($scheme) ended with status $(cat "$work/$key.status"), not $want:" >&2
    cat "$work/$key.err" >&2
    exit 1
  fi
  # Every run gives the output of the first, and over plain HTTP from the
  # same requests in some order.
  if [[ $key != "$first" ]]; then
    if ! cmp -s "$work/$key.out" "$work/$first.out" || ! cmp -s "$work/$key.err" "$work/$first.err"; then
      echo "bench: $label printed otherwise over $scheme at $rtt ms than at first" >&2
      exit 1
    fi
    if [[ $scheme == http && $(sort "$work/$key.targets") != "$(sort "$work/$first.targets")" ]]; then
      echo "bench: $label asked otherwise at $rtt ms than at ${rtts[0]} ms" >&2
      exit 1
    fi
  fi
  for variant in seq par; do
    once "$key.$variant" "$scheme" "$delay" curlRun "$i" "$variant"
    if [[ $(cat "$work/$key.$variant.status") != 0 ||
      $(cat "$work/$key.$variant.requests") != "$(cat "$work/$first.requests")" ]]; then
      echo "bench: curl's requests for $label ($scheme, $variant) failed" >&2
      exit 1
    fi
  done
  echo "-- $label: $(cat "$work/$key.requests") requests" >&2
  # wait ends with status 3 (timed out) on this data, as checked above.
  local ignore=() env=(RUNHOUND_CONFIG="$work/$scheme.$port.$cfg.json")
  [[ $want != 0 ]] && ignore=(--ignore-failure)
  [[ $scheme == https ]] && env+=(SSL_CERT_FILE="$work/nginx/cert.pem")
  env "${env[@]}" hyperfine -N "${ignore[@]}" --style basic --warmup "$warmup" --runs "$runs" \
    --export-csv "$work/$key.csv" -n runhound "$rh $args" \
    -n "curl one after another" "$(curlLine "$scheme" "$port" "$i" seq)" \
    -n "curl --parallel" "$(curlLine "$scheme" "$port" "$i" par)" >&2
}

# measureAll SCHEME CASES RTTS: every case of the list CASES (indices, space
# separated) at every round trip of RTTS, each round trip through one proxy.
measureAll() {
  local scheme=$1 rtt i port
  for rtt in $3; do
    echo "== $scheme over a link of $rtt ms round trip (delay_proxy $((rtt / 2)) ms each way)" >&2
    startProxy "$scheme" $((rtt / 2))
    proxyPid=$startedPid port=$startedPort
    writeConfigs "$scheme" "$port"
    for i in $2; do measure "$scheme" "$rtt" "$i" "$port"; done
    stopProxy "$proxyPid"
    proxyPid=
  done
}

measureAll http "${!cases[*]}" "${rtts[*]}"

# Later polls: wait-quiet over plain HTTP at 50 ms, polling back to back
# (--interval 1ms; this data is never quiet for --max-active 0) for two
# seconds, once. Its progress lines count the polls; the requests after
# the first poll's (those of its case) are the later polls'; a later
# poll's time is the wall time less the first poll's median, over the
# later polls. Reported, not judged. Sets steadyNotes.
steadyNotes=()
steady() {
  local i=$1 label cfg args want fewest key=http.steady$1 t0 t1 polls requests first
  IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
  startProxy http 25 "$work/$key.stats"
  writeConfigs http "$startedPort"
  t0=$(date +%s%N)
  RUNHOUND_CONFIG="$work/http.$startedPort.$cfg.json" "$rh" wait-quiet --max-active 0 \
    --interval 1ms --timeout 2s >/dev/null 2>"$work/$key.err" || true
  t1=$(date +%s%N)
  stopProxy "$startedPid"
  polls=$(grep -c 'active builds' "$work/$key.err" || true)
  requests=$(proxyStat "$work/$key.stats" requests)
  first=$(cat "$work/http.c$i.0.requests")
  if ((polls < 2)); then
    steadyNotes+=("$label, later polls: only $polls poll in 2 s")
    return
  fi
  steadyNotes+=("$(awk -v l="$label" -v p="$polls" -v r="$requests" -v f="$first" -v w="$(((t1 - t0) / 1000))" \
    -v m="$(median "$work/http.c$i.50.csv" 1)" 'BEGIN {
      printf "%s, later polls at 50 ms: %d polls in 2 s, %.1f requests and %.1f ms a poll (the first: %d requests, %.1f ms)",
        l, p, (r - f) / (p - 1), (w / 1000 - m * 1000) / (p - 1), f, m * 1000 }')")
}
tls=0
nginxBin=$(command -v nginx || echo /usr/sbin/nginx)
if [[ ! -x $nginxBin ]]; then
  echo "== no nginx (Debian: nginx): the figures over TLS are left out" >&2
elif ! startNginx; then
  echo "== nginx did not start ($(tail -n1 "$work/nginx/error.log" 2>/dev/null)): the figures over TLS are left out" >&2
else
  measureAll https "${tlsCases[*]}" "${tlsRtts[*]}"
  tls=1
fi

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
# The median (column 4) of command $2 (1 = the first) of hyperfine's CSV $1.
median() { awk -F, -v r="$2" 'NR == r + 1 { print $4 }' "$1"; }
# over A F RTT Z: A / (F x RTT + Z), RTT in ms, the others in seconds.
over() { awk -v a="$1" -v f="$2" -v r="$3" -v z="$4" 'BEGIN { printf "%.2f", a / (f * r / 1000 + z) }'; }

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

# A cell of the tables: the median (ms) of command $2 of the timed runs $1,
# and the requests and connections the proxy (or nginx) saw in the single
# run $3.
cell() {
  printf '%7s (%s/%s)' "$(ms "$(median "$work/$1.csv" "$2")")" "$(cat "$work/$3.requests")" \
    "$(cat "$work/$3.connections")"
}
# table SCHEME CASE EXTRA RTTS: the lines of case CASE over SCHEME, the
# fewest round trips counting EXTRA more.
table() {
  local scheme=$1 i=$2 extra=$3 label cfg args want fewest rtt k at0
  IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
  note "$label: runhound $args; requests $(cat "$work/http.c$i.0.requests"), fewest round trips $((fewest + extra))"
  note "$(printf '  %-4s %-17s %-24s %-17s %s' "RTT" runhound "curl one after another" "curl --parallel" \
    "runhound / (fewest x RTT + at 0)")"
  at0=$(median "$work/$scheme.c$i.0.csv" 1)
  for rtt in $4; do
    k=$scheme.c$i.$rtt
    note "$(printf '  %-4s %-17s %-24s %-17s %s' "$rtt" "$(cell "$k" 1 "$k")" "$(cell "$k" 2 "$k.seq")" \
      "$(cell "$k" 3 "$k.par")" "$(over "$(median "$work/$k.csv" 1)" $((fewest + extra)) "$rtt" "$at0")")"
  done
}

# The figures: the judged ratio at 50 ms, then each command's medians and
# counts at every round trip.
for i in "${!cases[@]}"; do
  IFS='|' read -r label cfg args want fewest <<<"${cases[$i]}"
  figure "$label: wall(50) / ($fewest x 50 ms + wall(0))" \
    "$(over "$(median "$work/http.c$i.50.csv" 1)" "$fewest" 50 "$(median "$work/http.c$i.0.csv" 1)")" \
    "$(target "$label")"
done
for i in "${!cases[@]}"; do
  [[ ${cases[$i]} == "wait-quiet, "* ]] && steady "$i"
done
for line in "${steadyNotes[@]}"; do note "$line"; done
note "plain HTTP; medians in ms (requests/connections)"
for i in "${!cases[@]}"; do table http "$i" 0 "${rtts[*]}"; done
# The link itself: curl's requests one after another cost one round trip
# each on top of their time without delay.
line="the link: curl one after another at 50 ms / (requests x 50 ms + at 0):"
for i in "${!cases[@]}"; do
  line+=" $(over "$(median "$work/http.c$i.50.csv" 2)" "$(cat "$work/http.c$i.0.requests")" 50 \
    "$(median "$work/http.c$i.0.csv" 2)")"
done
note "$line"
if ((tls)); then
  note "TLS and HTTP/2 through nginx, the handshake one round trip more; medians in ms (requests/connections)"
  for i in "${tlsCases[@]}"; do table https "$i" 1 "${tlsRtts[*]}"; done
fi

printf '%s\n' "${results[@]}"
if ((check && missed)); then
  echo "bench: a target of the slow link was missed" >&2
  exit 1
fi
exit 0
