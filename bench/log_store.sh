#!/usr/bin/env bash
# A log store over ssh for scripts/bench.sh: a loopback sshd for the current
# user, a client configuration reaching it as "logstore", an ssh wrapper that
# uses it, and a log compressed with zstd.
#
#   bench/log_store.sh DIR LOG_URL
#
# Makes DIR/bin/ssh (the wrapper: put DIR/bin first on PATH) and
# DIR/log.zst (the answer of LOG_URL, compressed), starts /usr/sbin/sshd in
# the background (its pid in DIR/sshd.pid; the caller stops it) and returns
# once a login through the wrapper works.
set -euo pipefail
[[ $# == 2 && $1 == /?* && -n $2 ]] || { echo "usage: bench/log_store.sh DIR LOG_URL (DIR absolute)" >&2; exit 2; }
dir=$1 logURL=$2
mkdir -p "$dir/bin"
# sshd refuses to start without its privilege separation dir, which only
# exists on a machine where the service has run.
mkdir -p /run/sshd 2>/dev/null || true

ssh-keygen -q -t ed25519 -N '' -C runhound-bench -f "$dir/host_key"
ssh-keygen -q -t ed25519 -N '' -C runhound-bench -f "$dir/user_key"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
printf '%s\n' "ListenAddress 127.0.0.1" "Port $port" "HostKey $dir/host_key" \
  "AuthorizedKeysFile $dir/user_key.pub" "PidFile $dir/sshd.pid" "StrictModes no" "UsePAM no" \
  "PermitRootLogin prohibit-password" "PasswordAuthentication no" \
  "KbdInteractiveAuthentication no" "PrintMotd no" "AllowUsers $user" >"$dir/sshd_config"
printf '%s\n' "Host logstore" "  HostName 127.0.0.1" "  Port $port" "  User $user" \
  "  IdentityFile $dir/user_key" "  IdentitiesOnly yes" "  StrictHostKeyChecking no" \
  "  UserKnownHostsFile /dev/null" "  GlobalKnownHostsFile /dev/null" "  BatchMode yes" \
  "  LogLevel ERROR" >"$dir/ssh_config"
printf '#!/bin/sh\nexec /usr/bin/ssh -F %s "$@"\n' "$dir/ssh_config" >"$dir/bin/ssh"
chmod 755 "$dir/bin/ssh"

/usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
curl -s "$logURL" | zstd -q -o "$dir/log.zst"
for _ in $(seq 100); do
  "$dir/bin/ssh" logstore true 2>/dev/null && exit 0
  sleep 0.1
done
echo "bench: the loopback sshd did not take a login (see $dir/sshd.log)" >&2
exit 1
