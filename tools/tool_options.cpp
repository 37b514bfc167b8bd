#include "tool_options.h"

#include "services/parser/text_rules.h"

namespace {

constexpr std::string_view kUsage =
    "usage: quorlen-table [--format table|json|csv|tsv] [--] COMMAND_LINE...\n"
    "       quorlen-table --help\n";

constexpr std::string_view kHelp = R"(usage: quorlen-table [--format table|json|csv|tsv] [--] COMMAND_LINE...
       quorlen-table --help

Reads the output of COMMAND_LINE from standard input and prints it as a table, with the parser
that Quorlen picks for that command line: by its first word (ls, ps, df, ip, free, docker,
vmstat, netstat, ss, lscpu, dpkg, systemctl, in any letter case); any other word gets the
generic whitespace splitter. The command is not run. Several COMMAND_LINE words are joined
with single spaces and the result is trimmed. Options are read only before the command line;
"--" ends them, for a command line that begins with "-".

Options:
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
  -h, --help        print this help and exit

Without rows, json prints [] and the other formats print nothing.

Exit status: 0 when the table was written; 1 when reading the input or writing the output
failed (or memory ran out); 2 for a usage error, or when the input is not valid UTF-8 (the message gives the
byte offset, from 0, of the first byte that does not begin a valid sequence).

Examples:
  ls -la | quorlen-table ls -la
  ps aux | quorlen-table --format json ps aux > processes.json
  df -h | quorlen-table --format csv -- df -h > disks.csv
)";

} // namespace

std::string_view usageText() { return kUsage; }
std::string_view helpText() { return kHelp; }

ParsedArguments parseArguments(std::span<const char *const> args)
{
    ParsedArguments result;
    ToolOptions &options = result.options;
    std::size_t i = 0;
    const auto setFormat = [&](std::string_view name) {
        if (!parseOutputFormat(name, options.format))
            result.error = "unknown format \"" + std::string(name) + "\" (table, json, csv or tsv)";
    };
    for (; i < args.size() && result.error.empty(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return result;
        }
        if (arg == "--format") {
            if (i + 1 == args.size())
                result.error = "--format needs a value";
            else
                setFormat(args[++i]);
        } else if (arg.starts_with("--format=")) {
            setFormat(arg.substr(9));
        } else if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option \"" + std::string(arg) + "\"";
        } else {
            break; // the command line begins
        }
    }
    if (!result.error.empty())
        return result;

    std::string words;
    for (const std::size_t first = i; i < args.size(); ++i) {
        if (i > first)
            words += ' ';
        words += args[i];
    }
    options.commandLine = std::string(text::trim(words));
    if (options.commandLine.empty())
        result.error = words.empty() ? "no command line given" : "the command line is empty";
    return result;
}
