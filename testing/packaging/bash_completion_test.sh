#!/usr/bin/env bash
# The bash completion loads and completes command words and each command's
# options. Usage: bash_completion_test.sh FILE
set -uo pipefail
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

fail=0
check() {
  local got
  got=$(complete_line "$1")
  if [[ $got != "$2" ]]; then
    echo "completing '$1': got '$got', want '$2'"
    fail=1
  fi
}
check "runhound wa" "wait wait-quiet"
check "runhound r" "runs release"
check "runhound " "runs log wait wait-quiet release version help"
check "runhound runs x --l" "--limit"
check "runhound runs --" "--limit --json --help"
check "runhound log x 4 --" "--job --help"
check "runhound wait x --" "--timeout --interval --commit --json --help"
check "runhound wait x --commit 3b" ""
check "runhound wait x --i" "--interval"
check "runhound wait-quiet --" "--max-active --timeout --interval --json --help"
check "runhound runs x --j" "--json"
check "runhound wait-quiet --m" "--max-active"
# A value is left to the user, and so are repository names.
check "runhound runs x --limit " ""
check "runhound wait --timeout 1" ""
check "runhound runs x" ""
# release takes --json alone (-h there is a tag); version and help take no
# options.
check "runhound release x -" "--json"
check "runhound release x --json " ""
check "runhound version -" ""
check "runhound help -" ""
exit $fail
