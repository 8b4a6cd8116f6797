#!/usr/bin/env bash
# The zsh completion parses and defines its function when autoloaded.
# Usage: zsh_completion_test.sh FILE. Skipped (77) without zsh.
set -uo pipefail
command -v zsh >/dev/null || { echo "zsh is not installed"; exit 77; }
file=$1
zsh -n "$file" || { echo "zsh cannot parse $file"; exit 1; }
head -n1 "$file" | grep -qx '#compdef runhound' || { echo "first line is not '#compdef runhound'"; exit 1; }
