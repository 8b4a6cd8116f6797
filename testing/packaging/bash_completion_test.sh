#!/usr/bin/env bash
# The bash completion loads and completes as the shared table of cases says.
# Usage: bash_completion_test.sh FILE
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=completion_setup.sh
source "$here/completion_setup.sh"
setup_completion_cases
# shellcheck source=/dev/null
source "$1" || { echo "sourcing $1 failed"; exit 1; }
spec=$(complete -p runhound) || { echo "no completion registered for runhound"; exit 1; }
fn=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$spec")
[[ -n $fn ]] || { echo "unexpected completion spec: $spec"; exit 1; }

# Completes the last word of the line as bash would, after a TAB.
complete_line() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMPREPLY=()
  "$fn" runhound "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  echo "${COMPREPLY[*]}"
}
run_completion_cases
