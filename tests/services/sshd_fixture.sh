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
#   sshd_fixture.sh many DIR [N]   after "start": the same user and host key answering on
#                               127.0.0.1 to 127.0.0.N (200 unless given) at one free port, written
#                               to DIR/many/port; DIR/many/skip holds the reason when it cannot.
#                               OpenSSH binds at most 16 sockets per process, so N addresses take
#                               ceil(N/16) sshd processes of one configuration (pids in DIR/many).
#   sshd_fixture.sh stop-many DIR  stops those alone; "stop" stops them too.
set -euo pipefail

action=${1:?start or stop}
dir=$(realpath -m "${2:?directory}")

stop_many() {
  local pidfile
  for pidfile in "$dir"/many/sshd-*.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  rm -rf "$dir/many"
}

stop() {
  [ -d "$dir" ] || return 0
  stop_many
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

many() {
  local count=${1:-200}
  stop_many
  mkdir -p "$dir/many"
  if [ ! -f "$dir/ready" ]; then
    cp "$dir/skip" "$dir/many/skip" 2>/dev/null || echo "the test sshd is not running" > "$dir/many/skip"
    return 0
  fi
  if [ "$count" -lt 1 ] || [ "$count" -gt 254 ]; then
    echo "from 1 to 254 loopback addresses" >&2
    return 2
  fi
  # Every 127.0.0.0/8 address is this machine's when lo holds 127.0.0.1/8, as Linux sets it up.
  if ! ip -4 -o addr show dev lo 2>/dev/null | grep -q ' 127\.0\.0\.1/8 '; then
    echo "the loopback interface does not hold 127.0.0.0/8, so 127.0.0.2 to 127.0.0.$count are not this machine" \
      > "$dir/many/skip"
    return 0
  fi
  local user sshd attempt port first last n
  user=$(cat "$dir/user")
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$(free_port)
    local started=1
    for ((first = 1; first <= count; first += 16)); do
      last=$((first + 15 > count ? count : first + 15))
      {
        echo "Port $port"
        for ((n = first; n <= last; n++)); do echo "ListenAddress 127.0.0.$n"; done
        cat <<CONF
HostKey $dir/host_ed25519
PidFile $dir/many/sshd-$first.pid
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $user
LogLevel INFO
Subsystem sftp internal-sftp
MaxStartups 300:30:400
MaxSessions 10
MaxAuthTries 6
UseDNS no
PrintMotd no
CONF
      } > "$dir/many/sshd_config-$first"
      # Without -D it returns once its addresses are bound (or fails at once when one is taken).
      if ! "$sshd" -f "$dir/many/sshd_config-$first" -E "$dir/many/sshd.log"; then
        started=0
        break
      fi
    done
    if [ "$started" = 1 ]; then
      # The daemons write their pid files after the parents returned; stop_many needs them.
      for ((n = 0; n < 50; n++)); do
        [ "$(ls "$dir"/many/sshd-*.pid 2>/dev/null | wc -l)" -eq $(((count + 15) / 16)) ] && break
        sleep 0.1
      done
      echo "$port" > "$dir/many/port"
      echo "$count" > "$dir/many/count"
      touch "$dir/many/ready"
      return 0
    fi
    stop_many
    mkdir -p "$dir/many"
  done
  echo "sshd did not start on 127.0.0.1 to 127.0.0.$count; see $dir/many/sshd.log" >&2
  return 1
}

case "$action" in
  start) start ;;
  stop) stop ;;
  many) many "${3:-200}" ;;
  stop-many) stop_many ;;
  *) echo "usage: $0 start|stop|many|stop-many DIR [N]" >&2; exit 2 ;;
esac
