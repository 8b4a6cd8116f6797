#!/usr/bin/env bash
# cmake --install lays runhound out as a command-line tool: the binary in
# bin/, the man page and the three completions below share/, and the
# installed binary runs. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
fail=0
for f in bin/runhound share/man/man1/runhound.1.gz \
  share/bash-completion/completions/runhound share/zsh/vendor-completions/_runhound \
  share/fish/vendor_completions.d/runhound.fish; do
  [[ -f $tmp/prefix/$f ]] || { echo "not installed: $f"; fail=1; }
done
[[ -x $tmp/prefix/bin/runhound ]] || { echo "bin/runhound is not executable"; exit 1; }

out=$(RUNHOUND_CONFIG=$tmp/config.json "$tmp/prefix/bin/runhound" version 2>/dev/null)
[[ $out =~ ^runhound\ latest-[0-9a-f]{7}$ ]] || { echo "installed binary said: $out"; fail=1; }
# The installed page is the gzipped one man reads.
gzip -t "$tmp/prefix/share/man/man1/runhound.1.gz" || fail=1
gzip -dc "$tmp/prefix/share/man/man1/runhound.1.gz" | grep -q '^\.TH RUNHOUND 1 ' || {
  echo "installed man page has no .TH line"
  fail=1
}
exit $fail
