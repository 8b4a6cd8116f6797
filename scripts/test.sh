#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is laid out as
# .clang-format says, then builds and runs every test twice: a plain
# build and an ASan+UBSan build. Between the two the demo runs against the
# plain build, every fuzz target runs for FUZZ_SECONDS (default 15), the
# benchmarks run once in their quick mode, and the unit tests and every
# command run once under valgrind memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
echo "== layout (.clang-format)"
bash scripts/format.sh --check
jobs=$(nproc)
for variant in plain sanitize; do
  dir=build/$variant
  opts=(-DBUILD_TESTING=ON -DRUNHOUND_WERROR=ON)
  [[ $variant == sanitize ]] && opts+=(-DRUNHOUND_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug)
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  # Every test passes on its first run, except that the few labelled sshd
  # (a real sshd and ssh logins) or realtime (time-outs and budgets on the
  # real clock) may be run once more: a loaded machine can make them stumble.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE 'sshd|realtime'
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L 'sshd|realtime' --repeat until-pass:2
  if [[ $variant == plain ]]; then
    echo "== demo"
    # Into a file, as a log or pipe takes it: plain text, no terminal escapes.
    bash scripts/demo.sh >"$dir/demo.txt"
    cat "$dir/demo.txt"
    if grep -q $'\033' "$dir/demo.txt"; then
      echo "test: the demo wrote terminal escapes into a file" >&2
      exit 1
    fi
    echo "== fuzzing (${FUZZ_SECONDS:-15}s a target)"
    bash scripts/fuzz.sh --seconds "${FUZZ_SECONDS:-15}" --jobs "$jobs"
    echo "== benchmarks (quick: figures are reported, not judged)"
    bash scripts/bench.sh --quick --build "$dir"
    echo "== valgrind memcheck"
    bash scripts/memcheck.sh --build "$dir"
  fi
done
