#!/usr/bin/env bash
# cmake --install lays runhound out as a command-line tool: the binary in
# bin/, the man page and the three completions below share/, each completion
# where its shell looks for it under that prefix, and the installed binary
# runs and says the project's version. Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The files below the prefix for each kind of prefix: Debian's zsh reads
# vendor-completions for the system's own packages (/usr) and site-functions
# under /usr/local; bash-completion and fish read the same folders under any
# prefix.
common="bin/runhound share/man/man1/runhound.1.gz share/bash-completion/completions/runhound
  share/fish/vendor_completions.d/runhound.fish"
declare -A want=(
  [/usr]="$common share/zsh/vendor-completions/_runhound"
  [/usr/local]="$common share/zsh/site-functions/_runhound"
  [/opt/runhound]="$common share/zsh/site-functions/_runhound"
)
fail=0
for prefix in /usr /usr/local /opt/runhound; do
  root=$tmp/root$(tr / _ <<<"$prefix")
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
  expected=$(for f in ${want[$prefix]}; do echo "$root$prefix/$f"; done | sort)
  got=$(find "$root" -type f | sort)
  [[ $got == "$expected" ]] || {
    echo "prefix $prefix installed:"
    echo "$got"
    echo "want:"
    echo "$expected"
    fail=1
  }
done

# Installed straight into a prefix (no DESTDIR), the binary runs.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[[ -f $tmp/prefix/share/zsh/site-functions/_runhound ]] || { echo "no zsh completion in $tmp/prefix"; fail=1; }
[[ -x $tmp/prefix/bin/runhound ]] || { echo "bin/runhound is not executable"; exit 1; }
out=$(RUNHOUND_CONFIG=$tmp/config.json "$tmp/prefix/bin/runhound" version 2>/dev/null)
[[ $out =~ ^runhound\ ${version//./\\.}(\ \([0-9a-f]{7}\))?$ ]] || {
  echo "installed binary said: $out, want runhound $version"
  fail=1
}
# The installed page is the gzipped one man reads.
gzip -t "$tmp/prefix/share/man/man1/runhound.1.gz" || fail=1
# grep reads to the end (no -q): with pipefail, gzip cut short by a grep
# that stopped at its first match would fail the pipeline.
gzip -dc "$tmp/prefix/share/man/man1/runhound.1.gz" | grep '^\.TH RUNHOUND 1 ' >/dev/null || {
  echo "installed man page has no .TH line"
  fail=1
}
exit $fail
