#!/usr/bin/env bash
# CPack builds a Debian package holding the binary, the man page and the
# completions, with its description, dependencies and recommendations;
# unpacked (not installed: that needs root and changes the machine), its
# binary answers version. Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"
  exit 1
}
debs=("$tmp"/out/runhound_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no single runhound_*.deb:"; ls "$tmp/out"; exit 1; }
deb=${debs[0]}

fail=0
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == runhound ]] || { echo "Package: $(field Package)"; fail=1; }
[[ $(field Version) == "$version" ]] || { echo "Version: $(field Version), want $version"; fail=1; }
[[ -n $(field Maintainer) ]] || { echo "no Maintainer"; fail=1; }
for dep in libcurl4 libutf8proc2; do
  grep -q "\b$dep\b" <<<"$(field Depends)" || { echo "Depends lacks $dep: $(field Depends)"; fail=1; }
done
# ssh and zstd for the log store; bash reads completions only through
# bash-completion.
for rec in openssh-client zstd bash-completion; do
  grep -q "\b$rec\b" <<<"$(field Recommends)" || {
    echo "Recommends lacks $rec: $(field Recommends)"
    fail=1
  }
done
# The summary, then the text in lines of at most 80 columns, as written.
description=$(field Description)
want="Gitea Actions runs, CI logs and releases for agents
 runhound lists a Gitea repository's newest Actions jobs, prints job logs,
 waits for the newest run to finish (exit 0 green, 2 red, 3 timeout), waits
 until the build machine is quiet enough to push, and shows releases with
 their assets and download addresses."
[[ $description == "$want" ]] || { printf 'Description:\n%s\nwant:\n%s\n' "$description" "$want"; fail=1; }

listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/runhound ./usr/share/man/man1/runhound.1.gz \
  ./usr/share/bash-completion/completions/runhound ./usr/share/zsh/vendor-completions/_runhound \
  ./usr/share/fish/vendor_completions.d/runhound.fish; do
  grep -qE " $f\$" <<<"$listing" || { echo "package lacks $f"; fail=1; }
done
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/runhound$' <<<"$listing" || {
  echo "usr/bin/runhound is not an executable owned by root:"
  grep runhound <<<"$listing"
  fail=1
}

dpkg -x "$deb" "$tmp/root"
out=$(RUNHOUND_CONFIG=$tmp/config.json "$tmp/root/usr/bin/runhound" version 2>/dev/null)
# The package's version is the binary's, with the revision beside it where
# the build knew one.
[[ $out =~ ^runhound\ ${version//./\\.}(\ \([0-9a-f]{7}\))?$ ]] || {
  echo "unpacked binary said: $out, want runhound $version"
  fail=1
}
# And the man page's.
# grep reads to the end (no -q): with pipefail, gzip cut short by a grep
# that stopped at its first match would fail the pipeline.
gzip -dc "$tmp/root/usr/share/man/man1/runhound.1.gz" | grep "^\.TH RUNHOUND 1 .* \"runhound $version\"" >/dev/null || {
  echo "the packaged man page does not say runhound $version"
  fail=1
}
exit $fail
