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
complete_words "--columns --format --help --run --server --sort --version --where" --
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
