#!/usr/bin/env bash
# The fish completion completes command words and each command's options.
# Usage: fish_completion_test.sh FILE. Skipped (77) without fish.
set -uo pipefail
command -v fish >/dev/null || { echo "fish is not installed"; exit 77; }
file=$1

fail=0
check() {
  local got
  got=$(fish --no-config -c "source '$file'; complete -C '$1'" | cut -f1 | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$2" ]]; then
    echo "completing '$1': got '$got', want '$2'"
    fail=1
  fi
}
check "runhound wa" "wait wait-quiet"
check "runhound " "help log release runs version wait wait-quiet"
check "runhound runs x --l" "--limit"
check "runhound log x 4 --" "--job"
check "runhound runs x --" "--json --limit"
check "runhound wait x --" "--commit --interval --json --timeout"
check "runhound wait-quiet --" "--interval --json --max-active --timeout"
check "runhound release x -" "--json"
exit $fail
