#!/usr/bin/env bash
# One command on 200 servers: `df -h /` on 127.0.0.1 to 127.0.0.200 (the test sshd on every
# address, key login through an ssh-agent), timed for quorlen-table against parallel-ssh, pdsh and
# ansible at the same parallelism, then the window's figures (many_servers_app_benchmark).
# Needs root (the sshd fixture creates a test user). pssh, pdsh and ansible-core are installed here
# when missing, for this comparison only.
#   scripts/run-many-servers-benchmark.sh [build-dir] [repetitions] [parallelism]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
reps=${2:-7}
parallel=${3:-32}
servers=200
command="df -h /"
results="$build/bench-results"
mkdir -p "$results"

missing=()
command -v parallel-ssh >/dev/null || missing+=(pssh)
command -v pdsh >/dev/null || missing+=(pdsh)
command -v ansible >/dev/null || missing+=(ansible-core)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing for the comparison: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-manybench.XXXXXX")
cleanup() {
  # ssh connection masters that ansible left behind.
  for socket in "$work"/home/.ansible/cp/*; do
    [ -S "$socket" ] && ssh -o ControlPath="$socket" -O exit x >/dev/null 2>&1 || true
  done
  "$root/tests/services/sshd_fixture.sh" stop "$work/sshd"
  rm -rf "$work"
}
trap cleanup EXIT
fixture="$root/tests/services/sshd_fixture.sh"
"$fixture" start "$work/sshd"
[ -f "$work/sshd/ready" ] || { cat "$work/sshd/skip" >&2; exit 1; }
"$fixture" many "$work/sshd" "$servers"
[ -f "$work/sshd/many/ready" ] || { cat "$work/sshd/many/skip" >&2; exit 1; }
user=$(cat "$work/sshd/user")
port=$(cat "$work/sshd/many/port")
hostkey=$(cut -d' ' -f1,2 "$work/sshd/host_ed25519.pub")

# A home of its own for every tool: the server list, known_hosts already holding every host (as
# after a first run), one ssh configuration that all the ssh-based tools are given with -F.
home="$work/home"
mkdir -p -m 0700 "$home/.ssh" "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" SSH_AUTH_SOCK="$work/sshd/agent.sock"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS SSH_AGENT_PID
for ((n = 1; n <= servers; n++)); do echo "127.0.0.$n"; done > "$work/hosts"
sed "s|.*|[&]:$port $hostkey|" "$work/hosts" > "$home/.ssh/known_hosts"
cat > "$work/ssh_config" <<CONF
Host *
  User $user
  Port $port
  BatchMode yes
  PasswordAuthentication no
  StrictHostKeyChecking yes
  UserKnownHostsFile $home/.ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  LogLevel ERROR
CONF
mkdir -p "$home/.quorlen_history"
awk -v user="$user" -v port="$port" 'BEGIN { printf "[" }
  { printf "%s{\"name\":\"host%03d\",\"host\":\"%s\",\"username\":\"%s\",\"port\":%d,\"login\":\"keys\",\"groups\":[\"bench\"]}",
      (NR > 1 ? "," : ""), NR, $1, user, port }
  END { printf "]" }' "$work/hosts" > "$home/.quorlen_history/ssh_config.json"
# Ansible: its own ssh options as they are by default (one connection master per host for the
# module's transfers), with the master kept for 2 s instead of 60 s so that no repetition reuses
# the connections of the one before; the remote Python named, as inventories usually do.
{
  echo "[bench]"
  cat "$work/hosts"
  echo "[bench:vars]"
  echo "ansible_user=$user"
  echo "ansible_port=$port"
  echo "ansible_python_interpreter=/usr/bin/python3"
} > "$work/inventory"
cat > "$work/ansible.cfg" <<CONF
[defaults]
inventory = $work/inventory
host_key_checking = True
deprecation_warnings = False
[ssh_connection]
ssh_args = -F $work/ssh_config -C -o ControlMaster=auto -o ControlPersist=2s
CONF
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp"
export PDSH_SSH_ARGS_APPEND="-F $work/ssh_config"

table="$build/tools/quorlen-table"
names=(quorlen-table parallel-ssh pdsh ansible)
run_tool() {
  case "$1" in
    quorlen-table) "$table" --group bench --parallel "$parallel" -- "$command" ;;
    parallel-ssh) parallel-ssh -h "$work/hosts" -p "$parallel" -t 0 -i -x "-F $work/ssh_config" "$command" ;;
    pdsh) pdsh -R ssh -f "$parallel" -l "$user" -w "^$work/hosts" "$command" ;;
    ansible) ansible all -f "$parallel" -m command -a "$command" ;;
  esac
}
# Every host answered: its root file system's line is in the output (once per host).
check() {
  local got
  got=$(grep -c ' /$' "$2" || true)
  if [ "$got" -ne "$servers" ]; then
    echo "$1: $got of $servers hosts answered; see $2" >&2
    return 1
  fi
}

echo "== df -h / on $servers loopback servers, $parallel connections at once, key login through ssh-agent"
for name in "${names[@]}"; do # warm-up: caches, and a first check of each tool's output
  run_tool "$name" > "$results/many-$name.out" 2> "$results/many-$name.err" || true
  check "$name" "$results/many-$name.out"
  sleep 3
done
declare -A times
for ((rep = 1; rep <= reps; rep++)); do
  for name in "${names[@]}"; do # alternating, so that a busy moment of the machine hits them all
    start=$(date +%s%N)
    run_tool "$name" > "$results/many-$name.out" 2> "$results/many-$name.err" || true
    end=$(date +%s%N)
    check "$name" "$results/many-$name.out"
    times[$name]+="$(((end - start) / 1000000)) "
    sleep 3
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
{
  printf '| tool | median | min | max | runs (ms) |\n|---|---:|---:|---:|---|\n'
  for name in "${names[@]}"; do
    sorted=$(tr ' ' '\n' <<< "${times[$name]}" | grep . | sort -n)
    printf '| %s | %s ms | %s ms | %s ms | %s |\n' "$name" "$(median <<< "${times[$name]}")" \
      "$(head -1 <<< "$sorted")" "$(tail -1 <<< "$sorted")" "${times[$name]% }"
  done
} | tee "$results/many-servers.md"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ -x "$build/benchmarks/many_servers_app_benchmark" ]; then
  echo
  echo "== The window: Enter to the first rows painted, to all $servers done; longest UI stall; memory per server"
  QUORLEN_SSHD_DIR="$work/sshd" QUORLEN_MANY_CONNECTIONS="$parallel" "$build/benchmarks/many_servers_app_benchmark" \
    --benchmark_counters_tabular=true --benchmark_out="$results/many_servers_app.json" --benchmark_out_format=json
fi
echo "Results: $results/"
