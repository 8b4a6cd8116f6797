#!/usr/bin/env bash
# Installs the Debian packages runhound needs to build, test and demo,
# skipping what is already present. Safe to run again: on a ready machine
# it only asks dpkg and returns. `deps.sh fuzz` adds what scripts/fuzz.sh
# needs: clang and its libFuzzer runtime.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build git pkg-config ca-certificates
  # libraries
  libcurl4-openssl-dev nlohmann-json3-dev libutf8proc-dev libcpp-httplib-dev libssl-dev zlib1g-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev zstd openssh-server openssh-client openssl tzdata
  valgrind
  # man page, shell completions and the Debian package
  man-db groff-base dpkg-dev file zsh fish
  # the layout check of the C++ files
  clang-format-14
  # benchmarks
  hyperfine curl time
)

[[ "${1:-}" == fuzz ]] && packages+=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "deps: installing ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
