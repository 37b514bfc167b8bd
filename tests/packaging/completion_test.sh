#!/usr/bin/env bash
# The bash completion of quorlen-table, driven as bash drives it (COMP_WORDS split at "=" as
# bash does), with a saved server list in a temporary HOME. A name that looks like shell code
# must come back quoted and never run.
# usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath -- "$1")
[ -n "${HOME:-}" ] && [ "$HOME" != / ] || { echo "needs a temporary HOME"; exit 1; }
cd "$HOME" || exit 1
source "$completion" || { echo "cannot read $completion"; exit 1; }
failures=0

# complete EXPECTED WORD...: the last word is the one being completed.
complete_words()
{
    local expected=$1
    shift
    COMP_WORDS=(quorlen-table "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _quorlen_table 2>"$HOME/completion.err"
    if [ -s "$HOME/completion.err" ]; then
        echo "FAIL: quorlen-table $*|  wrote to the terminal: $(cat "$HOME/completion.err")"
        failures=$((failures + 1))
    fi
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: quorlen-table $*|  expected [$expected], got [$got]"
        failures=$((failures + 1))
    fi
}

# Completions that contain WORD (for lists that depend on the machine, such as commands).
complete_includes()
{
    local word=$1
    shift
    COMP_WORDS=(quorlen-table "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _quorlen_table
    local candidate found=0
    for candidate in "${COMPREPLY[@]}"; do
        [ "$candidate" = "$word" ] && found=1
    done
    # Not `printf | grep -q`: grep leaving early breaks the pipe, and pipefail counts that.
    if [ "$found" -eq 0 ]; then
        echo "FAIL: quorlen-table $*|  expected $word among [${COMPREPLY[*]}]"
        failures=$((failures + 1))
    fi
}

servers=.quorlen_history/ssh_config.json
mkdir -p .quorlen_history

# Options, from the program's help text, only before the command line.
complete_words "--changes --columns --count --format --help --key --run --server --sort --version --watch --where" --
complete_words "--server" --format json --se
complete_words "--format" --run --f
complete_words "" --run --format csv ls --f
complete_words "" ls --ver
complete_includes ls --run l
complete_includes ls -- l
complete_includes ls --format tsv --run ''

# Formats, after --format and after --format= (which bash splits into three words).
complete_words "csv json table tsv" --format ''
complete_words "csv" --format c
complete_words "csv json table tsv" --format =
complete_words "table tsv" --run --format = t

# Column modes, listed in the help text like the formats.
complete_words "aligned standard" --columns ''
complete_words "aligned" --format json --columns = a
complete_words "" --columns x

# Server names from the file Quorlen writes (compact), quoted for the shell.
printf '%s' '[{"name":"web01","host":"192.168.1.10","username":"admin","port":22},{"name":"db \"main\"","host":"db","username":"root","port":2222},{"name":"$(touch pwned)","host":"x","username":"u","port":22},{"name":"caf\u00e9 \\ back","host":"h","username":"u","port":22},{"name":"web01","host":"192.168.1.11","username":"admin","port":22}]' >"$servers"
complete_words '\$\(touch\ pwned\) café\ \\\ back db\ \"main\" web01' --server ''
complete_words "web01" --server w
complete_words "web01" --format json --server = w
complete_words "db\\ \\\"main\\\"" --server = d
[ ! -e pwned ] || { echo "FAIL: a server name ran as a command"; failures=$((failures + 1)); }

# A hand-edited file with white space; a host value that mentions "name" is not a name.
printf '[\n  { "name" : "edited",\n    "host" : "has \\"name\\":\\"not-a-name\\" in it", "port": 22 }\n]\n' >"$servers"
complete_words "edited" --server ''

# Host aliases of ~/.ssh/config join the saved names (once each): several on a line, "Host=",
# any letter case, quoted, in files it Includes (a glob relative to ~/.ssh, a path from ~,
# nested, one Including itself); not wildcard or negated patterns, not Match blocks, not
# comments. Nothing in the files runs.
mkdir -p -m 700 .ssh/config.d
printf '[{"name":"edited"},{"name":"shared"}]' >"$servers"
cat >.ssh/config <<'EOF'
# Host commented-out
Host web1 web2 *.internal !bastion-old
    HostName 192.0.2.10
    User alice
host=db1
  HOST "quoted alias" shared # a trailing comment
Host ?ne-char
Match host build exec "touch pwned"
    User build
Include config.d/*.conf
Include ~/.ssh/extra "~/.ssh/no such file"
Host $(touch${IFS}pwned)
EOF
printf 'Host from-glob\nInclude config.d/nested.conf\n' >.ssh/config.d/a.conf
printf 'Host nested\nInclude config.d/nested.conf\n' >.ssh/config.d/nested.conf
printf 'Host from-extra\n' >.ssh/extra
printf 'Host not-included\n' >.ssh/config.d/b.txt
complete_words '\$\(touch\$\{IFS\}pwned\) db1 edited from-extra from-glob nested quoted\ alias shared web1 web2' --server ''
complete_words "web1 web2" --server web
complete_words "from-extra from-glob" --run --server = fr
[ ! -e pwned ] || { echo "FAIL: the ssh config ran a command"; failures=$((failures + 1)); }
printf 'Include config\nHost self\n' >.ssh/config
complete_words "edited self shared" --server ''
rm -rf .ssh

# Broken, missing and oversized files give no names and no error.
printf '\x00\xff{"name":' >"$servers"
complete_words "" --server ''
rm -f "$servers"
complete_words "" --server ''
head -c 2000000 /dev/zero | tr '\0' ' ' >"$servers"
printf '[{"name":"late"}]' >>"$servers"
complete_words "" --server ''

if [ "$failures" -ne 0 ]; then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
