# Sourced by the completion tests: a configuration whose heavy_repos hold
# two repositories and two names that are no repository's (one that would
# run a command if anything ran it), and `cases`, the shared table.
setup_completion_cases() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  printf '{"url": "http://127.0.0.1:9",\n "Heavy_Repos": ["app", "tile-server",\n "two words", "$(touch %s/ran)"]}\n' \
    "$tmp" >"$tmp/config.json"
  export RUNHOUND_CONFIG=$tmp/config.json
  cases=$(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/completion_cases.txt")
}

# The words of $1 sorted, one line.
sorted_words() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort | tr '\n' ' '; }

# Compares each case's completion, got by the function `complete_line`,
# with the table's, whatever the order; then checks nothing ran.
run_completion_cases() {
  local line want got fail=0
  while IFS='|' read -r line want; do
    got=$(complete_line "$line")
    if [[ $(sorted_words "$got") != "$(sorted_words "$want")" ]]; then
      echo "completing '$line': got '$got', want '$want'"
      fail=1
    fi
  done <<<"$cases"
  [[ ! -e $tmp/ran ]] || { echo "a name in the configuration was run"; fail=1; }
  return $fail
}
