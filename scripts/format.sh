#!/usr/bin/env bash
# Applies .clang-format (clang-format 14, Debian: clang-format-14) in place.
#
#   scripts/format.sh [file...]
#   scripts/format.sh --check
#
# With --check, changes nothing: lists every C++ file git tracks that
# differs from its formatted self, and fails if there is one.
# Given files, formats each of them whole. Given none, formats what you have
# changed: the lines of C++ files (.cc, .h) that differ from the merge base
# with main, committed or not, and new files not yet added to git. Code
# nobody changed keeps its layout.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

clangFormat=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    clangFormat=$(command -v "$candidate")
    break
  fi
done
[[ -n $clangFormat ]] || { echo "format: clang-format 14 is missing (Debian: clang-format-14)" >&2; exit 1; }

if [[ ${1:-} == --check ]]; then
  cd "$top"
  differ=()
  while IFS= read -r -d '' f; do
    "$clangFormat" --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
  done < <(git ls-files -z -- '*.cc' '*.h')
  if [[ ${#differ[@]} -gt 0 ]]; then
    echo "format: these files differ from .clang-format's layout (scripts/format.sh FILE...):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
  fi
  exit 0
fi

# Named files are formatted whole; each finds .clang-format in its folder or
# above.
if [[ $# -gt 0 ]]; then
  exec "$clangFormat" -i --style=file "$@"
fi
cd "$top"

gitClangFormat=
for candidate in git-clang-format-14 git-clang-format; do
  if command -v "$candidate" >/dev/null; then
    gitClangFormat=$candidate
    break
  fi
done
[[ -n $gitClangFormat ]] || { echo "format: git-clang-format is missing (Debian: clang-format-14)" >&2; exit 1; }

# The merge base with main; on a clone without a local main, origin's; with
# neither, only what is not committed yet.
base=HEAD
for branch in main origin/main; do
  if git rev-parse -q --verify "$branch^{commit}" >/dev/null; then
    base=$(git merge-base "$branch" HEAD)
    break
  fi
done
[[ $base == HEAD ]] && echo "format: no main branch; formatting uncommitted changes only" >&2

# --force: the changed lines are mostly not staged, and those are the ones
# to format.
"$gitClangFormat" --binary "$clangFormat" --extensions cc,h --force --quiet "$base"

# New files are changed in every line.
mapfile -t untracked < <(git ls-files --others --exclude-standard -- '*.cc' '*.h')
if [[ ${#untracked[@]} -gt 0 ]]; then
  "$clangFormat" -i --style=file "${untracked[@]}"
fi
