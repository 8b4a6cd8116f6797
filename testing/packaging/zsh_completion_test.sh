#!/usr/bin/env bash
# The zsh completion parses, is autoloadable, and completes as the shared
# table of cases says: its function runs with the line's words and the
# cursor's word as compsys gives them, and a compadd of the test's records
# what it offers. Usage: zsh_completion_test.sh FILE. Skipped (77) without zsh.
set -uo pipefail
command -v zsh >/dev/null || { echo "zsh is not installed"; exit 77; }
file=$1
zsh -n "$file" || { echo "zsh cannot parse $file"; exit 1; }
head -n1 "$file" | grep -qx '#compdef runhound' || { echo "first line is not '#compdef runhound'"; exit 1; }
here=$(dirname "$0")
# shellcheck source=completion_setup.sh
source "$here/completion_setup.sh"
setup_completion_cases

complete_line() {
  # shellcheck disable=SC2016
  zsh -f -c '
    compadd() {
      local a seen=0
      for a in "$@"; do (( seen )) && print -rn -- "$a "; [[ $a == -- ]] && seen=1; done
    }
    words=(${(z)1}); [[ $1 == *" " ]] && words+=("")
    CURRENT=${#words}
    source $2' zsh "$1" "$file"
}
run_completion_cases
