/*
 * Turns quorlen-table's arguments into ToolOptions plus an error message, and holds the short
 * usage text and the full help text. parseArguments reads options from left to right until "--",
 * the first word that is not an option, or the first error. Each option goes through a setter
 * lambda that checks its value, rejects repeats where one is allowed, and records any problem in
 * result.error, which ends the loop. The rules that tie options together are then checked in a
 * fixed order. The words left over are finally joined into the command line. -h, --help and
 * --version return as soon as they are read.
 */
#include "tool_options.h"

#include "services/parser/text_rules.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

constexpr std::string_view kUsage =
    "usage: quorlen-table [--format table|json|csv|tsv] [--columns standard|aligned]\n"
    "                     [--sort COLUMN[:value][:desc]] [--where 'COLUMN OP VALUE']...\n"
    "                     [--] COMMAND_LINE...\n"
    "       quorlen-table --run [--format ...] [--] COMMAND_LINE...\n"
    "       quorlen-table --server NAME [--format ...] [--] COMMAND_LINE...\n"
    "       quorlen-table --server NAME --server NAME... [--parallel N] [--format ...] [--] COMMAND_LINE...\n"
    "       quorlen-table --group NAME [--parallel N] [--format ...] [--] COMMAND_LINE...\n"
    "       quorlen-table --run|--server NAME --watch SECONDS [--count N]\n"
    "                     [--changes [--key COLUMN]...] [--format ...] [--] COMMAND_LINE...\n"
    "       quorlen-table --help | --version\n";

// A raw string literal, so backslash sequences such as \t print as written. Its opening lines
// repeat kUsage, so the two texts must be changed together.
constexpr std::string_view kHelp = R"(usage: quorlen-table [--format table|json|csv|tsv] [--columns standard|aligned]
                     [--sort COLUMN[:value][:desc]] [--where 'COLUMN OP VALUE']...
                     [--] COMMAND_LINE...
       quorlen-table --run [--format ...] [--] COMMAND_LINE...
       quorlen-table --server NAME [--format ...] [--] COMMAND_LINE...
       quorlen-table --server NAME --server NAME... [--parallel N] [--format ...] [--] COMMAND_LINE...
       quorlen-table --group NAME [--parallel N] [--format ...] [--] COMMAND_LINE...
       quorlen-table --run|--server NAME --watch SECONDS [--count N]
                     [--changes [--key COLUMN]...] [--format ...] [--] COMMAND_LINE...
       quorlen-table --help | --version

Prints the output of COMMAND_LINE as a table, with the parser that Quorlen picks for that
command line: by its first word (ls, ps, df, ip, free, docker, vmstat, netstat, ss, lscpu, dpkg,
systemctl, in any letter case); any other word gets the generic whitespace splitter. Several
COMMAND_LINE words are joined with single spaces and the result is trimmed. Options are read
only before the command line; "--" ends them, for a command line that begins with "-".

Without --run or --server, the output is read from standard input and the command is not run.

Options:
  --run             run COMMAND_LINE here, as Quorlen's local mode does: split at single
                    spaces (two spaces in a row give an empty argument), no shell (no
                    quoting, globbing, variables, pipes or redirection), the executable
                    searched in PATH, standard input closed. Its standard error is shown
                    only when it fails
  --server NAME     run COMMAND_LINE on the first SSH server saved in Quorlen under NAME
                    (exact name; the password from the credential store), as Quorlen's SSH
                    mode does: the server's shell reads the whole command line, so quote
                    for that shell. The remote exit status is not read; remote standard
                    error comes first, as "STDERR:" and the text, then "STDOUT:" and the
                    output. The host key is checked against ~/.ssh/known_hosts and
                    recorded there on the first connection
  --server=NAME     the same. Given more than once, the command line runs on each of those
                    servers (each name once), as Quorlen runs it on several servers
  --group NAME      run COMMAND_LINE on every server saved in the group NAME, in the order
                    of the saved list, as Quorlen runs it on a group
  --group=NAME      the same
  --parallel N      with several servers or a group: connect to at most N servers at
                    once (1 to 256; the default is 32)
  --parallel=N      the same
  --format FORMAT   table  columns aligned for a terminal (the default); wide East Asian
                           characters take two columns, combining marks none; control
                           characters show as \t, \n, \r, \xHH or \u00HH
                    json   one array of objects, one per row, members in column order,
                           every value a string, text as UTF-8
                    csv    RFC 4180: header line first, CRLF line ends, fields with a comma,
                           quote, CR or LF quoted and their quotes doubled
                    tsv    header line first, one line per row, cells separated by tabs;
                           tab, line feed, carriage return and backslash in a cell are
                           written \t, \n, \r and \\
  --format=FORMAT   the same
  --columns MODE    standard  the command's parser, as above (the default)
                    aligned   read any column-aligned output by the positions of its
                              header line, as Quorlen's "Aligned" view does: multi-word
                              headers stay whole, nothing of a row is dropped, titles,
                              legends, rules and repeated headers are no rows
  --columns=MODE    the same
  --sort SPEC       write the rows sorted by one column; SPEC is COLUMN, COLUMN:desc,
                    COLUMN:value or COLUMN:value:desc. Without ":value" cells sort as
                    text, byte by byte ("10" before "9"); with it in value order:
                    numbers, sizes, percentages and durations by magnitude on one scale
                    (a number, "4.0K", "1.2Gi", "512MB", "12.5%", "0:08", "12:34:56",
                    "1-02:03:04", "3 days"; K M G T P E are 1024-based with or without
                    "i" and "B", lower-case m is minutes), then IPv4 and IPv6 addresses
                    (with a /prefix or :port after the plain address), then all other
                    cells as text. ":desc" reverses the order but keeps the text cells
                    last. Equal cells keep their input order
  --sort=SPEC       the same
  --where COND      write only the rows where COND holds; COND is 'COLUMN OP VALUE' with
                    OP one of = != < <= > >= (value order, as --sort COLUMN:value) or ~
                    (the cell contains VALUE, letter case counting). A comparison holds
                    only between cells of one kind: '%CPU > 5' skips a cell "-", and
                    != holds for it. Repeat --where to require several conditions
  --where=COND      the same
  --watch SECONDS   run COMMAND_LINE at every tick, SECONDS apart (such as 2 or 0.5), until
                    a stop signal or --count; needs --run or --server (see Watching below)
  --watch=SECONDS   the same
  --count N         end the watch after N ticks
  --count=N         the same
  --changes         with --watch: print only what changed from tick to tick, as JSON lines
  --key COLUMN      with --changes: match rows by COLUMN instead of the command's own key;
                    repeat it for a key of several columns; "position" matches rows by
                    their place
  --key=COLUMN      the same
  -h, --help        print this help and exit
  --version         print the version and exit

An unknown column in --sort or --where is a usage error, once the output has rows to read
its columns from.

Without rows, json prints [] and the other formats print nothing.

Several servers (more than one --server, or --group): the table has a first column "Server"
with each row's server, then the columns of every server's output in the order they first
appear; a cell of a column a server's output lacks is empty. Only each server's standard
output is read as rows; its standard error goes to standard error as "NAME: line". A server
fails when it cannot be reached or logged in to ("NAME: ✗ SSH Error: ..." on standard error)
or when its command exits with a status other than 0 ("NAME: exit 3"); its rows are left out
and the others' are written. The rows are written once every server has ended, in the order of
the servers, whatever the order they end in: the columns are known only then, and the output
is the same from run to run. --sort and --where apply to all the rows, "Server" included.

A run stops on SIGINT (Ctrl+C), SIGTERM or SIGHUP: the command is killed or the connection
closed, and quorlen-table then ends by the same signal.

Watching:
Each tick runs the command once, as --run or --server does. The next tick starts SECONDS
after the previous one started, or at once when the run took longer: ticks never overlap.
--columns, --where and --sort apply to each tick. Ticks are numbered from 1, and TIME is the
local time at which a tick started, as 2025-03-04T10:15:02.123+01:00 (milliseconds and the
offset from UTC). The table format prints "--- tick N · TIME" above each tick's table, with a
blank line before it from tick 2 on; json prints each tick's array on one line (JSON Lines);
csv and tsv print each tick with its header line, as one run prints it.

With --changes, each line is the change of one row:
  {"tick":N,"time":"TIME","change":"added","key":{...},"row":{...}}
  {"tick":N,"time":"TIME","change":"removed","key":{...},"row":{...}}
  {"tick":N,"time":"TIME","change":"changed","key":{...},"row":{...},"before":{...}}
"row" is the whole row ("removed": as it was), "before" the row at the last good tick, "key"
the key columns and their cells. Rows are matched by key: ps PID, df "Mounted on", ss and
netstat the local address and the column after it (the peer address), systemctl UNIT, ls
Name, docker "CONTAINER ID", dpkg Name, ip Interface and "IP Address", vmstat the row's
position; any other command, or a table without the command's key columns, the first column.
Where a key is held by several rows of a tick, those rows are matched in the order they
appear, and "key" also holds "#": the row's place among them, from 1 (always, for position
keys); a note on standard error says when that starts or stops. A row that only moved is no
change, and a column that appears or goes counts as empty where it is missing. Tick 1 prints
every row as added, so that the lines alone rebuild the table at every tick (jq's
select(.tick > 1) leaves them out). Within a tick, removed rows come first, then added and
changed ones in the tick's row order. A tick without changes prints nothing.

A tick whose run fails prints the failure on standard error, as a run does, and nothing on
standard output; the watch goes on, and --changes compares the next good tick with the last
good one. A stop signal ends the watch by that signal, after the tick being written. After
--count ticks the exit status is the last tick's: 0, or 1 when its run failed.

Exit status: 0 when the table was written; 1 when a run failed (with several servers: when
any of them failed), or reading the input or writing the output failed (or memory ran out); 2
for a usage error (an unknown column in --sort or --where included), an unknown server name
(all of them are listed; or a ~/.ssh/config alias that ssh reaches through ProxyJump or
ProxyCommand) or group, or when the input is not valid UTF-8 (the message gives the byte
offset, from 0, of the first byte that does not begin a valid sequence). A failed run prints
nothing on standard output and its failure text on standard error, as Quorlen shows it:
"Process failed: " with the command's standard error (a non-zero exit, or a command that
cannot be started), the note that the output is not valid UTF-8, or "✗ SSH Error: " and the
reason.

Examples:
  ls -la | quorlen-table ls -la
  ps aux | quorlen-table --format json ps aux > processes.json
  ps aux | quorlen-table --sort '%CPU:value:desc' --where '%MEM > 5' ps aux
  quorlen-table --run --where 'Use% >= 90%' --sort Avail:value df -h
  df -h | quorlen-table --format csv -- df -h > disks.csv
  ss -tan | quorlen-table --columns aligned ss -tan
  quorlen-table --run df -h
  quorlen-table --run --format tsv df -h | cut -f 1,5
  quorlen-table --server web1 --format csv -- df -h > web1-disks.csv
  quorlen-table --server web1 "systemctl list-units --type=service | head -20"
  quorlen-table --group web --where 'Use% >= 90%' df -h
  quorlen-table --server web1 --server web2 --format csv uptime > load.csv
  quorlen-table --run --watch 2 --changes ps aux
  quorlen-table --server web1 --watch 60 --count 10 --format json df -h >> disks.jsonl
)";

} // namespace

// Both return views of static constexpr strings, which stay valid for the whole run.
std::string_view usageText() { return kUsage; }
std::string_view helpText() { return kHelp; }

ParsedArguments parseArguments(std::span<const char *const> args)
{
    // An empty result.error means success. Every failure below returns with the message set.
    ParsedArguments result;
    ToolOptions &options = result.options;
    // Declared outside the loop because after it, i marks the first word of the command line.
    std::size_t i = 0;
    const auto setFormat = [&](std::string_view name) {
        // A failed lookup leaves options.format as it was and only records the error.
        if (const std::optional<OutputFormat> format = parseOutputFormat(name))
            options.format = *format;
        else
            result.error = "unknown format \"" + std::string(name) + "\" (table, json, csv or tsv)";
    };
    // `option` names the source for the message when --run meets --server or --group.
    const auto setSource = [&](ToolOptions::Source source, const char *option) {
        if (options.source == ToolOptions::Source::standardInput)
            options.source = source;
        else if (options.source != source)
            result.error = std::string("--run and ") + (source == ToolOptions::Source::server ? option : options.group.empty() ? "--server" : "--group")
                + " cannot be used together";
    };
    // Repeated names are dropped and the first order is kept.
    const auto addServer = [&](std::string_view name) {
        setSource(ToolOptions::Source::server, "--server");
        if (!result.error.empty())
            return;
        if (!options.group.empty())
            result.error = "--server and --group cannot be used together";
        else if (std::find(options.serverNames.begin(), options.serverNames.end(), name) == options.serverNames.end())
            options.serverNames.emplace_back(name);
    };
    // --group shares Source::server with --server, so the two are told apart by group and
    // serverNames.
    const auto setGroup = [&](std::string_view name) {
        setSource(ToolOptions::Source::server, "--group");
        if (!result.error.empty())
            return;
        if (!options.serverNames.empty())
            result.error = "--server and --group cannot be used together";
        else if (!options.group.empty())
            result.error = "--group can be given only once";
        else if (name.empty())
            result.error = "--group needs a group name";
        else
            options.group = name;
    };
    // from_chars must use up the whole text, so "8x", "" and "+8" fail the range test too.
    // parallelGiven is set either way and is the flag the check after the loop reads.
    const auto setParallel = [&](std::string_view text) {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > ToolOptions::kMaxParallel)
            result.error = "--parallel takes a number from 1 to " + std::to_string(ToolOptions::kMaxParallel);
        options.parallel = value;
        options.parallelGiven = true;
    };
    // Only an empty spec or a second --sort is rejected here.
    const auto setSort = [&](std::string_view spec) {
        if (options.sort)
            result.error = "--sort can be given only once";
        else if (spec.empty())
            result.error = "--sort needs a column";
        else
            options.sort = SortSpec{std::string(spec)};
    };
    // Set even when the value turns out invalid. It feeds only the --changes check after the loop.
    bool formatGiven = false;
    // Example "1.25": the whole part gives 1000. The fraction then adds 2 × 100 and 5 × 10, so ms
    // is 1250.
    const auto setWatch = [&](std::string_view seconds) {
        // Seconds with an optional fraction, to the millisecond: "2", "0.5", "1.25".
        const std::size_t point = seconds.find('.');
        const std::string_view whole = seconds.substr(0, point);
        const std::string_view fraction = point == std::string_view::npos ? std::string_view() : seconds.substr(point + 1);
        const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
        std::int64_t ms = 0;
        // Rejects ".5" (no whole part), "2." (a point with no fraction) and any non-digit. ms then
        // stays 0 and the "above 0" message reports it. At most seven whole digits keep ms × 1000
        // well within int64.
        if (!whole.empty() && whole.size() <= 7 && digits(whole) && digits(fraction)
            && (point == std::string_view::npos || !fraction.empty())) {
            for (char c : whole)
                ms = ms * 10 + (c - '0');
            ms *= 1000;
            std::int64_t scale = 100;
            // Digits after the third are ignored, so "0.0004" comes to 0 ms and is rejected.
            for (std::size_t k = 0; k < fraction.size() && k < 3; ++k, scale /= 10)
                ms += (fraction[k] - '0') * scale;
        }
        // A repeat is reported before the value is judged, even when the second value is invalid.
        if (options.watchInterval)
            result.error = "--watch can be given only once";
        else if (ms <= 0)
            result.error = "--watch needs a number of seconds above 0, such as 2 or 0.5 (not \"" + std::string(seconds) + "\")";
        else
            options.watchInterval = std::chrono::milliseconds(ms);
    };
    const auto setCount = [&](std::string_view text) {
        std::uint64_t n = 0;
        // Twelve digits at most keep n far below the uint64 limit. Empty or non-digit text leaves
        // n at 0, so "0" and "abc" get the same message.
        if (!text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string_view::npos) {
            for (char c : text)
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // 0 stands for "not given", which is why the repeat test compares against 0.
        if (options.count != 0)
            result.error = "--count can be given only once";
        else if (n == 0)
            result.error = "--count needs a whole number above 0 (not \"" + std::string(text) + "\")";
        else
            options.count = n;
    };
    const auto addKey = [&](std::string_view column) {
        // The word "position" always selects matching by place, so a column actually named
        // position cannot be chosen by name.
        if (column == "position")
            options.keyPosition = true;
        else if (column.empty())
            result.error = "--key needs a column";
        else
            options.keyColumns.emplace_back(column);
    };
    const auto addWhere = [&](std::string_view condition) {
        // parseWhere returns either a condition or an error message.
        ParsedWhere parsed = parseWhere(condition);
        if (parsed.where)
            options.where.push_back(std::move(*parsed.where));
        else
            result.error = std::move(parsed.error);
    };
    // result.error is tested before each argument, so the first error stops the scan.
    for (; i < args.size() && result.error.empty(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            // "--" is consumed here. The break skips the loop's ++i, so i ends on the first
            // command word.
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            // Returns before any later argument and every check after the loop. An error from an
            // earlier argument has already ended the loop, so --help does not hide it.
            options.help = true;
            return result;
        }
        if (arg == "--version") {
            options.version = true;
            return result;
        }
        if (arg == "--format") {
            formatGiven = true;
            // The next word is taken as the value even when it starts with "-": --format --run
            // reports the unknown format "--run".
            if (i + 1 == args.size())
                result.error = "--format needs a value";
            else
                setFormat(args[++i]);
        } else if (arg.starts_with("--format=")) {
            formatGiven = true;
            // 9 is the length of "--format=". The same pattern gives 8, 6, 7, 10 and 11 below.
            setFormat(arg.substr(9));
        } else if (arg == "--watch" || arg == "--count" || arg == "--key") {
            if (i + 1 == args.size())
                result.error = std::string(arg) + " needs a value";
            else if (arg == "--watch")
                setWatch(args[++i]);
            else if (arg == "--count")
                setCount(args[++i]);
            else
                addKey(args[++i]);
        } else if (arg.starts_with("--watch=")) {
            setWatch(arg.substr(8));
        } else if (arg.starts_with("--count=")) {
            setCount(arg.substr(8));
        } else if (arg.starts_with("--key=")) {
            addKey(arg.substr(6));
        } else if (arg == "--changes") {
            options.changes = true;
        } else if (arg == "--sort" || arg == "--where") {
            if (i + 1 == args.size())
                result.error = std::string(arg) + " needs a value";
            else if (arg == "--sort")
                setSort(args[++i]);
            else
                addWhere(args[++i]);
        } else if (arg.starts_with("--sort=")) {
            setSort(arg.substr(7));
        } else if (arg.starts_with("--where=")) {
            addWhere(arg.substr(8));
        } else if (arg == "--columns" || arg.starts_with("--columns=")) {
            if (arg == "--columns" && i + 1 == args.size()) {
                result.error = "--columns needs a value";
            } else {
                // args[++i] is evaluated only in the separate-word form, so i moves past the value
                // only then.
                const std::string_view mode = arg == "--columns" ? std::string_view(args[++i]) : arg.substr(10);
                if (mode == "aligned" || mode == "standard")
                    options.alignedColumns = mode == "aligned";
                else
                    result.error = "unknown columns mode \"" + std::string(mode) + "\" (standard or aligned)";
            }
        } else if (arg == "--run") {
            setSource(ToolOptions::Source::localRun, "--run");
        } else if (arg == "--server" || arg == "--group" || arg == "--parallel") {
            if (i + 1 == args.size())
                result.error = std::string(arg) + " needs a value";
            else if (arg == "--server")
                addServer(args[++i]);
            else if (arg == "--group")
                setGroup(args[++i]);
            else
                setParallel(args[++i]);
        } else if (arg.starts_with("--server=")) {
            addServer(arg.substr(9));
        } else if (arg.starts_with("--group=")) {
            setGroup(arg.substr(8));
        } else if (arg.starts_with("--parallel=")) {
            setParallel(arg.substr(11));
        } else if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option \"" + std::string(arg) + "\"";
        } else {
            // i stays on this word, which becomes the first word joined below.
            break; // the command line begins
        }
    }
    // --parallel needs a server source. Giving it before or after --server is the same.
    if (result.error.empty() && options.parallelGiven && options.source != ToolOptions::Source::server)
        result.error = "--parallel needs --server or --group";
    // Only the first rule that fails is reported, in the order written.
    if (result.error.empty()) {
        const bool keyGiven = options.keyPosition || !options.keyColumns.empty();
        if (options.watchInterval && options.source == ToolOptions::Source::standardInput)
            result.error = "--watch needs --run or --server: each tick runs the command";
        else if (options.watchInterval && options.severalServers())
            result.error = "--watch runs on one server: leave out --group and all --server but one";
        else if (options.count != 0 && !options.watchInterval)
            result.error = "--count needs --watch";
        else if (options.changes && !options.watchInterval)
            result.error = "--changes needs --watch";
        else if (keyGiven && !options.changes)
            result.error = "--key needs --changes";
        else if (options.changes && formatGiven)
            result.error = "--changes writes JSON lines of its own: leave out --format";
    }
    if (!result.error.empty())
        return result;

    std::string words;
    // The remaining arguments are joined with single spaces: "df" and "-h" give "df -h".
    for (const std::size_t first = i; i < args.size(); ++i) {
        if (i > first)
            words += ' ';
        words += args[i];
    }
    options.commandLine = std::string(text::trim(words));
    // words.empty() tells apart no command words at all from words that trim to nothing.
    if (options.commandLine.empty())
        result.error = words.empty() ? "no command line given" : "the command line is empty";
    return result;
}
