#!/usr/bin/env bash
# The man page renders without a warning and documents every command, option
# and environment variable, and names the project's version. Usage:
# man_test.sh PAGE VERSION (plain or gzipped roff).
set -euo pipefail
page=$1
version=$2
command -v man >/dev/null || { echo "man is not installed (scripts/deps.sh installs man-db)"; exit 1; }

err=$(mktemp)
trap 'rm -f "$err"' EXIT
text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$err")
if [[ -s $err ]]; then
  echo "man -l warned:"
  cat "$err"
  exit 1
fi

# The words of the page in one line: line breaks, fill spaces and the
# hyphenation of words at line ends undone.
flat=$(tr '\n' ' ' <<<"$text" | sed 's/\xe2\x80\x90 *//g; s/  */ /g')
fail=0
want() {
  grep -qF -- "$1" <<<"$flat" || { echo "rendered page lacks: $1"; fail=1; }
}
# The version stands in the page's footer as the binary says it.
want "runhound $version"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS "JSON OUTPUT" "EXIT STATUS" ENVIRONMENT \
  FILES CONFIGURATION EXAMPLES; do
  want "$section"
done
for word in "runhound runs repo" "runhound log repo run" "runhound wait repo" \
  "runhound wait-quiet" "runhound release repo [tag]" "runhound doctor [repo]" "runhound version" \
  "runhound help [command]"; do
  want "$word"
done
for option in "--limit N" "(default 10)" "--job N" "(default 0" "--timeout duration" \
  "(default 30m)" "--interval duration" "(default 15s)" "(default 20s)" "--max-active N" \
  "(default 1)" "--json"; do
  want "$option"
done
# Every key of the --json documents is documented.
for key in id run_number status conclusion verdict display_title head_branch head_sha event \
  html_url created_at started_at completed_at duration jobs task_id name state repository \
  commit runs quiet active max_active tag_name published_at assets size browser_download_url; do
  want "$key"
done
for variable in RUNHOUND_CONFIG RUNHOUND_TOKEN XDG_CONFIG_HOME HOME; do want "$variable"; done
for key in "url Base URL" "(default http://localhost:3000)" "(default hound)" token \
  "log_ssh_host" "(default gitea)" "(default /srv/storage1/gitea/actions_log)" heavy_repos \
  "firmware, kernel-build, toolchain, android-app, web-frontend, ml-pipeline, docs-site"; do
  want "$key"
done
for example in "runhound wait-quiet && git push" 'git push && runhound wait REPO --commit "$(git rev-parse HEAD)"' \
  "runhound log REPO RUN --job N | less"; do
  want "$example"
done
# The exit statuses as a table, one row each.
for status in 0 1 2 3; do
  grep -qE "^ +$status +[A-Z]" <<<"$text" || { echo "no row for exit status $status"; fail=1; }
done
exit $fail
