#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan in build-fuzz
# and runs each for a bounded time, starting from its seed corpus. Every
# target runs; the script fails if any had a finding, whose input stays in
# build-fuzz/findings/<target>/ (the log in build-fuzz/<target>.log).
#
#   scripts/fuzz.sh [--seconds N] [--max-len BYTES] [--jobs N] [target...]
#
# Defaults: 30 seconds a target, inputs up to 4096 bytes, one target at a
# time (--jobs runs that many side by side), every target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
max_len=4096
njobs=1
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#*=}; shift ;;
    --max-len) max_len=$2; shift 2 ;;
    --max-len=*) max_len=${1#*=}; shift ;;
    --jobs) njobs=$2; shift 2 ;;
    --jobs=*) njobs=${1#*=}; shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "fuzz: --seconds wants a positive number" >&2; exit 2; }
[[ $max_len =~ ^[0-9]+$ && $max_len -gt 0 ]] || { echo "fuzz: --max-len wants a positive number" >&2; exit 2; }
[[ $njobs =~ ^[0-9]+$ && $njobs -gt 0 ]] || { echo "fuzz: --jobs wants a positive number" >&2; exit 2; }

# clang and its libFuzzer runtime come from Debian's packages.
bash scripts/deps.sh fuzz

dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUNHOUND_FUZZ=ON -DBUILD_TESTING=OFF -DRUNHOUND_WERROR=ON >/dev/null
cmake --build "$dir" --target fuzzers -j "$(nproc)"

if [[ ${#targets[@]} -eq 0 ]]; then
  for src in fuzz/*_fuzz.cc; do
    t=$(basename "$src" .cc)
    targets+=("$t")
  done
fi

# A smaller quarantine keeps memory low and the allocation-heavy JSON targets
# fast; use-after-free within one input is still caught.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1:quarantine_size_mb=32}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  [[ -x $dir/fuzz/$t ]] || { echo "fuzz: no target $t" >&2; exit 2; }
done

# Runs one target; its log is $dir/<target>.log, and $dir/<target>.found
# exists afterwards when it had a finding.
runTarget() {
  local t=$1 bin=$dir/fuzz/$1
  # The seed corpus is read only; what the run learns goes to build-fuzz.
  local work=$dir/corpus/$t findings=$dir/findings/$t
  mkdir -p "$work" "$findings"
  rm -f "$dir/$t.found"
  local dict=()
  case $t in config_fuzz|releases_fuzz|task_list_fuzz) dict=(-dict=fuzz/json.dict) ;; esac
  "$bin" "${dict[@]}" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "fuzz/corpus/$t" \
    >"$dir/$t.log" 2>&1 || touch "$dir/$t.found"
}

for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= njobs)); do wait -n || true; done
  echo "== $t (${seconds}s)"
  runTarget "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  if [[ -e $dir/$t.found ]]; then
    tail -n 60 "$dir/$t.log" >&2
    echo "fuzz: $t found a problem; input in $dir/findings/$t/, log in $dir/$t.log" >&2
    failed+=("$t")
    continue
  fi
  echo "$t: $(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$dir/$t.log" | tr '\n' ' ')"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
