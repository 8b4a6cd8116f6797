#!/usr/bin/env bash
# The fish completion completes as the shared table of cases says, through
# fish's own complete -C. Usage: fish_completion_test.sh FILE. Skipped (77)
# without fish.
set -uo pipefail
command -v fish >/dev/null || { echo "fish is not installed"; exit 77; }
file=$1
here=$(dirname "$0")
# shellcheck source=completion_setup.sh
source "$here/completion_setup.sh"
setup_completion_cases

complete_line() {
  fish --no-config -c "source '$file'; complete -C '$1'" | cut -f1 | tr '\n' ' '
}
run_completion_cases
