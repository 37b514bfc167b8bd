#!/usr/bin/env bash
# Starts or stops a throw-away OpenSSH server on 127.0.0.1 for the SSH tests.
#   sshd_fixture.sh start DIR   creates a test user with a random password, a temporary ed25519
#                               host key and sshd on free high ports; writes what the tests need
#                               into DIR (the password in a 0600 file)
#   sshd_fixture.sh stop DIR    stops that sshd, ends the test user's processes, removes the user
# Without root (or without sshd) "start" only writes DIR/skip with the reason, and the tests skip.
# Ports: "port" accepts passwords; "port_nopassword" offers public keys only; "port_nosession"
# refuses every session channel.
# Client keys in DIR/keys: id_ed25519, id_ecdsa, id_rsa (passphrase in DIR/key_passphrase) and
# agent_ed25519 are in the user's authorized_keys, stranger_ed25519 is not; an ssh-agent holding
# agent_ed25519 listens on DIR/agent.sock (its pid in DIR/agent.pid).
set -euo pipefail

action=${1:?start or stop}
dir=$(realpath -m "${2:?directory}")

stop() {
  [ -d "$dir" ] || return 0
  if [ -f "$dir/sshd.pid" ]; then
    kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
  fi
  if [ -f "$dir/agent.pid" ]; then
    kill "$(cat "$dir/agent.pid")" 2>/dev/null || true
  fi
  if [ -f "$dir/user" ]; then
    user=$(cat "$dir/user")
    if id "$user" >/dev/null 2>&1; then
      # Commands that outlived a cancelled run, and the user's own sshd processes.
      for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
      userdel -r -f "$user" 2>/dev/null || userdel -f "$user" || true
    fi
  fi
  if [ -f "$dir/homebase" ]; then
    rm -rf "$(cat "$dir/homebase")"
  fi
  rm -rf "$dir"
}

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
}

start() {
  stop
  mkdir -p "$dir"
  if [ "$(id -u)" -ne 0 ]; then
    echo "the SSH tests need root: they start sshd and create a test user" > "$dir/skip"
    return 0
  fi
  local sshd
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  if [ ! -x "$sshd" ]; then
    echo "sshd is not installed (openssh-server)" > "$dir/skip"
    return 0
  fi

  local user password
  user="qssh$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=\n')
  # The home lies under /tmp so that the user can reach it whatever the modes of DIR's parents.
  local homebase
  homebase=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-sshd-home.XXXXXX")
  chmod 0755 "$homebase"
  echo "$homebase" > "$dir/homebase"
  useradd -m -d "$homebase/home" -s /bin/sh "$user"
  echo "$user" > "$dir/user"
  printf '%s:%s\n' "$user" "$password" | chpasswd
  (umask 077; printf '%s' "$password" > "$dir/password")
  id -u "$user" > "$dir/uid"

  ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/host_ed25519"

  mkdir -m 0700 "$dir/keys"
  local passphrase
  passphrase=$(head -c 18 /dev/urandom | base64 | tr -d '/+=\n')
  (umask 077; printf '%s' "$passphrase" > "$dir/key_passphrase")
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/keys/id_ed25519"
  ssh-keygen -q -t ecdsa -b 256 -N '' -C '' -f "$dir/keys/id_ecdsa"
  ssh-keygen -q -t rsa -b 3072 -N "$passphrase" -C '' -f "$dir/keys/id_rsa"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/keys/agent_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/keys/stranger_ed25519"
  local sshhome="$homebase/home/.ssh"
  mkdir -p -m 0700 "$sshhome"
  cat "$dir/keys/id_ed25519.pub" "$dir/keys/id_ecdsa.pub" "$dir/keys/id_rsa.pub" \
    "$dir/keys/agent_ed25519.pub" > "$sshhome/authorized_keys"
  chmod 0600 "$sshhome/authorized_keys"
  chown -R "$user:" "$sshhome"

  # The agent forks and prints its pid; it is stopped by that pid.
  ssh-agent -a "$dir/agent.sock" -s | sed -n 's/^SSH_AGENT_PID=\([0-9]*\);.*/\1/p' > "$dir/agent.pid"
  SSH_AUTH_SOCK="$dir/agent.sock" ssh-add -q "$dir/keys/agent_ed25519"
  mkdir -p -m 0755 /run/sshd

  local attempt port p2 p3
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$(free_port); p2=$(free_port); p3=$(free_port)
    [ "$port" != "$p2" ] && [ "$port" != "$p3" ] && [ "$p2" != "$p3" ] || continue
    cat > "$dir/sshd_config" <<CONF
Port $port
Port $p2
Port $p3
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $user
LogLevel VERBOSE
MaxStartups 100
MaxAuthTries 6
UseDNS no
PrintMotd no
Match LocalPort $p2
  PasswordAuthentication no
Match LocalPort $p3
  MaxSessions 0
CONF
    # Without -D sshd returns once its ports are bound; a taken port makes it fail at once.
    if "$sshd" -f "$dir/sshd_config" -E "$dir/sshd.log"; then
      echo "$port" > "$dir/port"
      echo "$p2" > "$dir/port_nopassword"
      echo "$p3" > "$dir/port_nosession"
      touch "$dir/ready"
      return 0
    fi
  done
  echo "sshd did not start; see $dir/sshd.log" >&2
  return 1
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
