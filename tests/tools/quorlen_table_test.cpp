// Runs the quorlen-table program as a child process: arguments, standard input, exit status and
// both output streams, as a script sees them.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct ToolRun {
    int status = -1; // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Selects how the child gets its standard input: a pipe that runTool feeds while it drains the
// outputs, or a temporary regular file written in full before the spawn and opened as descriptor 0
// in the child.
enum class Stdin { pipe, file };

// stdoutPath: a file to write standard output to instead of a pipe (then out stays empty).
// atFirstOutput: called with the input file's name once standard output first has something to
// read, before any of it is read.
ToolRun runTool(const std::vector<std::string> &args, const std::string &input, Stdin kind = Stdin::pipe,
    const char *stdoutPath = nullptr, const std::function<void(const std::string &)> &atFirstOutput = {})
{
    // Ignoring the signal turns a write into a closed pipe into an EPIPE error, which the write
    // step below handles by closing its end, instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN); // the tool may exit without reading its input
    // Index 0 is each pipe's read end and index 1 its write end; the child gets in[0], out[1] and
    // err[1], and the parent keeps the other three.
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    // Stays empty for Stdin::pipe: the atFirstOutput hook then receives an empty name and the
    // unlink at the end is skipped.
    std::string inputFile;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (kind == Stdin::file) {
        // mkstemp replaces the XXXXXX in this array in place, so name holds the real path
        // afterwards.
        char name[] = "/tmp/quorlen-table-input-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fd);
        inputFile = name;
        // The child opens the file by name, so its descriptor 0 starts at offset 0 with the whole
        // input already written.
        posix_spawn_file_actions_addopen(&actions, 0, name, O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    // Opened without O_CREAT, so the path must already exist, as /dev/full does in the
    // write-failure test; the pipe's write end is then unused and out[0] reaches end-of-file at
    // once.
    if (stdoutPath)
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // These closes run after the dup2 actions, so the child keeps only 0, 1 and 2; a child still
    // holding in[1] would never read end-of-file on its own standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    // argv[0] is the program path, followed by pointers into the caller's strings, which outlive
    // the spawn; the trailing nullptr ends the list as posix_spawn requires.
    std::vector<char *> argv{const_cast<char *>(QUORLEN_TABLE_BINARY)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, QUORLEN_TABLE_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned).
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    // The parent drops the child's ends; while out[1] or err[1] stayed open here, reads on out[0]
    // and err[0] could not return 0 after the child exits and the loop would not end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With file input the stdin pipe is not used; -1 makes the loop condition and poll ignore it.
    if (kind == Stdin::file) {
        close(in[1]);
        in[1] = -1;
    }

    // Feed the input and drain both outputs together, so that no pipe fills up and blocks.
    std::function<void(const std::string &)> firstOutput = atFirstOutput;
    ToolRun run;
    std::size_t written = 0;
    // Output pipes still open, stdout and stderr; each drops out when a read returns 0 or fails.
    int open = 2;
    // Non-blocking, so a write stores only what the pipe can take and returns, letting the loop go
    // back to draining the outputs; in the file case the descriptor is -1 and the call has no
    // effect.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    // Ends only when both outputs reached end-of-file and the input end is closed.
    while (open > 0 || in[1] >= 0) {
        // Closing after the last byte gives the child end-of-file; with empty input this happens
        // on the first pass, before anything is written.
        if (in[1] >= 0 && written == input.size()) {
            close(in[1]);
            in[1] = -1;
        }
        // poll ignores entries whose fd is negative and reports no events for them, so closed
        // streams drop out without rebuilding the array.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // No timeout; an interrupted poll is just retried by the loop.
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        // The hook runs before the first read of stdout and at most once; while it runs nothing is
        // drained, so the child can fill the pipe and block.
        if (firstOutput && (fds[0].revents & POLLIN)) {
            firstOutput(inputFile);
            firstOutput = nullptr;
        }
        // k 0 is stdout and 1 is stderr; POLLHUP and POLLERR are included because a closed writer
        // may be reported only as hang-up, and read then returns 0.
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                // End-of-file or a read error: the descriptor is closed and its variable set to -1
                // through the ternary, so the next poll skips it.
                close(fds[k].fd);
                (k == 0 ? out[0] : err[0]) = -1;
                --open;
            }
        }
        // Hang-up and error events are included so that a reader that went away is noticed: the
        // write then fails with EPIPE and the end is closed.
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN) {
                close(in[1]); // the tool stopped reading
                in[1] = -1;
            }
        }
    }
    int status = 0;
    // Reaped only after both outputs were drained, so the child never waits on a full pipe while
    // the test waits on it.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Only the file case created a temporary file.
    if (!inputFile.empty())
        unlink(inputFile.c_str());
    return run;
}

// Appended to failed status checks so that the program's error text shows in the test log.
std::string showStatus(const ToolRun &run) { return "stderr: " + run.err; }

// A small output for the generic splitter with text every format treats in its own way.
const std::string sample = "NAME VALUE NOTE\n"
                           "\u540d\u524d \"q\" a,b\n"
                           "caf\u00e9 back\\slash x\n"
                           "short\n";

// A listing with a total line and one entry whose owner is non-ASCII and whose name holds a tab,
// double quotes and a comma.
const std::string listing = "total 8\n-rw-r--r-- 1 \u5c71\u7530 g 5 Jan  1 10:00 a\t\"b\",c.txt\n";

// One run with piped input: args follow the program name, and expected is the whole of standard
// output; status 0 and an empty stderr are also required.
struct FormatCase {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string expected;
};

const FormatCase formatCases[] = {
    {"table is the default", {"names"}, sample,
     "NAME   VALUE       NOTE\n"
     "\u540d\u524d   \"q\"         a,b\n"
     "caf\u00e9   back\\slash  x\n"
     "short\n"},
    {"json", {"--format", "json", "names"}, sample,
     "[\n"
     "{\"NAME\":\"\u540d\u524d\",\"VALUE\":\"\\\"q\\\"\",\"NOTE\":\"a,b\"},\n"
     "{\"NAME\":\"caf\u00e9\",\"VALUE\":\"back\\\\slash\",\"NOTE\":\"x\"},\n"
     "{\"NAME\":\"short\",\"VALUE\":\"\",\"NOTE\":\"\"}\n"
     "]\n"},
    {"csv", {"--format=csv", "names"}, sample,
     "NAME,VALUE,NOTE\r\n\u540d\u524d,\"\"\"q\"\"\",\"a,b\"\r\ncaf\u00e9,back\\slash,x\r\nshort,,\r\n"},
    {"tsv", {"--format", "tsv", "names"}, sample,
     "NAME\tVALUE\tNOTE\n\u540d\u524d\t\"q\"\ta,b\ncaf\u00e9\tback\\\\slash\tx\nshort\t\t\n"},
    {"the last --format counts", {"--format", "csv", "--format", "tsv", "names"}, "A B\n1 2\n", "A\tB\n1\t2\n"},
    // A listing whose names keep tabs, quotes and commas; the command word in capitals picks
    // the same parser.
    {"listing as json", {"--format", "json", "LS", "-la"}, listing,
     "[\n{\"Permissions\":\"-rw-r--r--\",\"Links\":\"1\",\"Owner\":\"\u5c71\u7530\",\"Group\":\"g\",\"Size\":\"5\","
     "\"Month\":\"Jan\",\"Day\":\"1\",\"TimeOrYear\":\"10:00\",\"Name\":\"a\\t\\\"b\\\",c.txt\"}\n]\n"},
    {"listing as csv", {"--format", "csv", "ls", "-la"}, listing,
     "Permissions,Links,Owner,Group,Size,Month,Day,TimeOrYear,Name\r\n"
     "-rw-r--r--,1,\u5c71\u7530,g,5,Jan,1,10:00,\"a\t\"\"b\"\",c.txt\"\r\n"},
    {"listing as tsv", {"--format", "tsv", "ls", "-la"}, listing,
     "Permissions\tLinks\tOwner\tGroup\tSize\tMonth\tDay\tTimeOrYear\tName\n"
     "-rw-r--r--\t1\t\u5c71\u7530\tg\t5\tJan\t1\t10:00\ta\\t\"b\",c.txt\n"},
    {"listing as a table", {"ls", "-la"}, listing,
     "Permissions  Links  Owner  Group  Size  Month  Day  TimeOrYear  Name\n"
     "-rw-r--r--   1      \u5c71\u7530   g      5     Jan    1    10:00       a\\t\"b\",c.txt\n"},
    {"empty input as json", {"--format", "json", "x"}, "", "[]\n"},
    {"empty input as table", {"x"}, "", ""},
    {"empty input as csv", {"--format", "csv", "x"}, "", ""},
    {"header only as tsv", {"--format", "tsv", "x"}, "A B\n", ""},
    {"words of the command line join", {"--format", "json", "some", "command"}, "A\n1\n", "[\n{\"A\":\"1\"}\n]\n"},
    {"options after the command word belong to the command", {"x", "--format", "json"}, "A\n1\n", "A\n1\n"},
    {"-- lets a command line begin with a dash", {"--format", "csv", "--", "-x"}, "A\n1\n", "A\r\n1\r\n"},
    {"-- before an option-like word", {"--", "--format", "json"}, "A\n1\n", "A\n1\n"},
    {"only the first -- ends the options", {"--", "x", "--"}, "A\n1\n", "A\n1\n"},
    {"command line is trimmed", {"--format", "json", "  x\t"}, "A\n1\n", "[\n{\"A\":\"1\"}\n]\n"},
    {"aligned columns keep a two-word header and a two-word value", {"--columns", "aligned", "--format", "tsv", "names"},
     "Size  Mounted on\n1G    /mnt/Backup Disk\n", "Size\tMounted on\n1G\t/mnt/Backup Disk\n"},
    {"--columns=aligned", {"--columns=aligned", "--format", "tsv", "ss"},
     "State  Local Address:Port\nLISTEN      0.0.0.0:22\n", "State\tLocal Address:Port\nLISTEN\t0.0.0.0:22\n"},
    {"standard columns are the command's parser", {"--columns", "standard", "--format", "tsv", "names"},
     "Size  Mounted on\n1G    /mnt/Backup Disk\n", "Size\tMounted\ton\n1G\t/mnt/Backup\tDisk\n"},
};

TEST(QuorlenTable, formats)
{
    for (const FormatCase &c : formatCases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args, c.input);
        EXPECT_EQ(run.status, 0) << showStatus(run);
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(run.err, "");
    }
}

// Widths count terminal columns, not bytes: web-01 (6 columns) gets six spaces to reach 12, so the
// first row's five-character NAME takes 10 columns; ID is 3 wide (333) plus 2.
TEST(QuorlenTable, alignsWideTextInTheTerminal)
{
    const ToolRun run = runTool({"x"}, "ID NAME STATE\n1 \u6771\u4eac\u30b5\u30fc\u30d0 up\n22 web-01 down\n"
                                   "333 \uff33\uff31\uff2c \u2705\n");
    EXPECT_EQ(run.status, 0) << showStatus(run);
    EXPECT_EQ(run.out, "ID   NAME        STATE\n"
                       "1    \u6771\u4eac\u30b5\u30fc\u30d0  up\n"
                       "22   web-01      down\n"
                       "333  \uff33\uff31\uff2c      \u2705\n");
}

// offset is a substring searched for in stderr, not the whole message.
struct InvalidCase {
    const char *name;
    std::string input;
    const char *offset;
};

// Worked offsets: A B and its line feed are 4 bytes and caf 3 more, so the Latin-1 byte is at 7;
// in the truncated case A B, line feed, 1 and a space are 6 bytes, so the cut sequence is reported
// where it starts, not at its last byte.
const InvalidCase invalidCases[] = {
    {"Latin-1 byte", "A B\ncaf\xe9 1\n", "offset 7"},
    {"overlong slash", "\xc0\xaf", "offset 0"},
    {"surrogate", "A B\n\xed\xa0\x80\n", "offset 4"},
    {"above U+10FFFF", "ok \xf4\x90\x80\x80", "offset 3"},
    {"truncated at the end", "A B\n1 \xe4\xb8", "offset 6"},
    {"bad byte after valid multi-byte text", "\u540d\u524d \xff", "offset 7"},
};

// Each case runs in two formats; invalid input must give exit 2, no standard output and a single
// line naming the offset.
TEST(QuorlenTable, rejectsInvalidUtf8)
{
    for (const InvalidCase &c : invalidCases) {
        for (const char *format : {"table", "json"}) {
            SCOPED_TRACE(std::string(c.name) + " " + format);
            const ToolRun run = runTool({"--format", format, "x"}, c.input);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.offset), std::string::npos) << run.err;
            // The first line feed must be the last character, so the message is one line.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        }
    }
}

// A large input is checked in parts, for streamed rows on the writing threads: the first bad
// byte is the one reported, wherever it lies, and nothing is written, from a pipe or a file.
TEST(QuorlenTable, rejectsInvalidUtf8InLargeInput)
{
    // 6 << 20 is 6291456 bytes: the rows are appended until at least that much valid input exists.
    std::string valid = "N TEXT\n";
    for (int i = 0; valid.size() < (std::size_t{6} << 20); ++i)
        valid += std::to_string(i) + " \u00e9l\u00e9ment-" + std::to_string(i) + "\n";
    const std::size_t size = valid.size();
    // The second case puts a bad byte in each half; only the earlier offset may be reported,
    // whichever part is checked first.
    const struct {
        const char *name;
        std::vector<std::size_t> bad; // offsets of bad bytes, the first first
    } cases[] = {
        {"near the start", {100}},
        {"in the middle, another later", {size / 2 + 1, size - 10}},
        {"the last byte", {size - 1}},
    };
    for (const auto &c : cases) {
        std::string input = valid;
        // 0xFF never occurs in UTF-8; overwriting one byte in place keeps every other offset where
        // it was.
        for (const std::size_t offset : c.bad)
            input[offset] = '\xff';
        // Two sources times three formats: six runs for each case.
        for (const Stdin kind : {Stdin::pipe, Stdin::file}) {
            for (const char *format : {"json", "csv", "table"}) {
                SCOPED_TRACE(std::string(c.name) + " " + format + (kind == Stdin::pipe ? " pipe" : " file"));
                const ToolRun run = runTool({"--format", format, "x"}, input, kind);
                EXPECT_EQ(run.status, 2);
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, "quorlen-table: standard input is not valid UTF-8: bad byte at offset "
                                       + std::to_string(c.bad.front()) + "\n");
            }
        }
    }
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
};

// Each must exit 2 with no standard output and the usage synopsis on stderr; options only has a
// --format value but no command line.
const UsageCase usageCases[] = {
    {"no command line", {}},
    {"only --", {"--"}},
    {"blank command line", {" \t "}},
    {"--format without a value", {"--format"}},
    {"unknown format", {"--format", "xml", "x"}},
    {"empty format", {"--format=", "x"}},
    {"unknown option", {"--verbose", "x"}},
    {"options only", {"--format", "json"}},
    {"--columns without a value", {"--columns"}},
    {"unknown columns mode", {"--columns", "guess", "x"}},
};

TEST(QuorlenTable, usageErrors)
{
    for (const UsageCase &c : usageCases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args, "A\n1\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: quorlen-table"), std::string::npos) << run.err;
    }
}

// The sources' options: one source, with a command line. Refused before anything is loaded or
// run, in every build.
TEST(QuorlenTable, sourceUsageErrors)
{
    // message must open stderr, prefixed by the program name, and be followed directly by the
    // usage line.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {"--run with --server", {"--run", "--server", "s", "echo"}, "--run and --server cannot be used together"},
        {"--server with --run", {"--server=s", "--format", "csv", "--run", "echo"},
         "--run and --server cannot be used together"},
        {"--server twice", {"--server", "a", "--server", "b", "echo"}, "--server can be given only once"},
        {"--server without a value", {"--server"}, "--server needs a value"},
        {"--run without a command line", {"--run"}, "no command line given"},
        {"--run with a blank command line", {"--run", "--", " \t"}, "the command line is empty"},
        {"--server with a blank command line", {"--server", "s", " "}, "the command line is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args, "A\n1\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // rfind starting at position 0 can only match at the start, so this is a prefix check.
        EXPECT_EQ(run.err.rfind(std::string("quorlen-table: ") + c.message + "\nusage: quorlen-table", 0), 0u)
            << run.err;
    }
}

// The watch's options: refused before anything runs, with what is wrong.
TEST(QuorlenTable, watchUsageErrors)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    };
    // The --watch value is quoted back exactly as given; 0.0004 is refused as below a millisecond
    // even though it is above 0.
    const Case cases[] = {
        {"--watch on standard input", {"--watch", "2", "echo"}, "--watch needs --run or --server: each tick runs the command"},
        {"--watch without a value", {"--run", "--watch"}, "--watch needs a value"},
        {"--watch 0", {"--run", "--watch", "0", "echo"},
         "--watch needs a number of seconds above 0, such as 2 or 0.5 (not \"0\")"},
        {"--watch below a millisecond", {"--run", "--watch=0.0004", "echo"},
         "--watch needs a number of seconds above 0, such as 2 or 0.5 (not \"0.0004\")"},
        {"--watch not a number", {"--run", "--watch", "2s", "echo"},
         "--watch needs a number of seconds above 0, such as 2 or 0.5 (not \"2s\")"},
        {"--watch negative", {"--run", "--watch", "-1", "echo"},
         "--watch needs a number of seconds above 0, such as 2 or 0.5 (not \"-1\")"},
        {"--watch without digits after the point", {"--run", "--watch", "1.", "echo"},
         "--watch needs a number of seconds above 0, such as 2 or 0.5 (not \"1.\")"},
        {"--watch twice", {"--run", "--watch", "1", "--watch", "2", "echo"}, "--watch can be given only once"},
        {"--count without --watch", {"--run", "--count", "3", "echo"}, "--count needs --watch"},
        {"--count 0", {"--run", "--watch", "1", "--count=0", "echo"}, "--count needs a whole number above 0 (not \"0\")"},
        {"--changes without --watch", {"--server", "s", "--changes", "echo"}, "--changes needs --watch"},
        {"--key without --changes", {"--run", "--watch", "1", "--key", "PID", "echo"}, "--key needs --changes"},
        {"--key without a column", {"--run", "--watch", "1", "--changes", "--key=", "echo"}, "--key needs a column"},
        {"--changes with --format", {"--run", "--watch", "1", "--changes", "--format", "json", "echo"},
         "--changes writes JSON lines of its own: leave out --format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The input is never read: each case must fail on its arguments alone.
        const ToolRun run = runTool(c.args, "A\n1\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(std::string("quorlen-table: ") + c.message + "\nusage: quorlen-table", 0), 0u)
            << run.err;
    }
}

// --sort and --where over a small table of values of every kind, written as TSV.
const std::string valueSample = "NAME CPU SIZE TIME LOCAL:PORT\n"
                                "a 99.8 3.7G 0:08 192.168.1.10:22\n"
                                "b 4.1 24M 12:34:56 192.168.1.9:8080\n"
                                "c 23.5 1.5Ki 1-02:03:04 [::1]:631\n"
                                "d - 512 3days 10.0.0.1\n"
                                "e 100 0B 59:59 *:*\n";

TEST(QuorlenTable, sortAndWhere)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string names; // the NAME cells written, in order
    };
    const Case cases[] = {
        {"text order by default", {"--sort", "CPU"}, "decba"}, // "-" < "100" < "23.5" < "4.1" < "99.8"
        {"value order, descending, text last", {"--sort", "CPU:value:desc"}, "eacbd"},
        {"sizes across suffixes", {"--sort=SIZE:value"}, "edcba"},
        {"durations", {"--sort", "TIME:value:desc"}, "dcbea"},
        {"addresses, in a column whose name holds a colon", {"--sort", "LOCAL:PORT:value"}, "edbac"},
        {"text order descending", {"--sort", "NAME:desc"}, "edcba"},
        {"greater than skips a text cell", {"--where", "CPU > 5"}, "ace"},
        {"not equal keeps it", {"--where", "CPU != 4.1"}, "acde"},
        {"conditions combine with AND", {"--where", "SIZE >= 1M", "--where", "CPU < 50"}, "b"},
        {"contains", {"--where", "LOCAL:PORT ~ 192.168"}, "ab"},
        {"equal on the value", {"--where", "SIZE = 0"}, "e"},
        {"without spaces", {"--where=SIZE<=512"}, "de"},
        {"filtered, then sorted", {"--where", "CPU > 5", "--sort", "CPU:value"}, "cae"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // The format and the command word x go last, so every option of the case comes before the
        // command line.
        args.insert(args.end(), {"--format", "tsv", "x"});
        const ToolRun run = runTool(args, valueSample);
        EXPECT_EQ(run.status, 0) << showStatus(run);
        // Takes the first byte after each line feed; each NAME cell is one letter, so this spells
        // the row order, and the header's own first byte is skipped because it precedes the first
        // line feed.
        std::string names;
        for (std::size_t line = run.out.find('\n'); line != std::string::npos && line + 1 < run.out.size();
             line = run.out.find('\n', line + 1))
            names += run.out[line + 1];
        EXPECT_EQ(names, c.names) << run.out;
        // The header must come first and unchanged, whatever the filter or order.
        EXPECT_EQ(run.out.rfind("NAME\tCPU\tSIZE\tTIME\tLOCAL:PORT\n", 0), 0u) << run.out;
    }

    // Whole rows move together; no row left gives no output, as an empty table does.
    ToolRun run = runTool({"--where", "CPU >= 100", "--format", "csv", "x"}, valueSample);
    // The one row left keeps all of its cells, not just the compared one.
    EXPECT_EQ(run.out, "NAME,CPU,SIZE,TIME,LOCAL:PORT\r\ne,100,0B,59:59,*:*\r\n");
    run = runTool({"--where", "CPU > 1000", "--format", "json", "x"}, valueSample);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "[]\n");
    // Without rows there are no columns to check a name against.
    run = runTool({"--sort", "NOPE", "x"}, "");
    // A sort on an unknown column is not an error when the input has no header to check it
    // against.
    EXPECT_EQ(run.status, 0) << showStatus(run);
}

// Column names are matched by case (cpu is unknown); an unknown column lists the columns but
// prints no synopsis, as the arguments themselves are well formed.
TEST(QuorlenTable, sortAndWhereErrors)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
        bool usage; // the synopsis follows: the arguments themselves are malformed
    };
    const Case cases[] = {
        {"unknown sort column", {"--sort", "NOPE:value", "x"},
         "unknown column \"NOPE\" (columns: \"NAME\", \"CPU\", \"SIZE\", \"TIME\", \"LOCAL:PORT\")", false},
        {"unknown where column", {"--where", "cpu > 5", "x"}, "unknown column \"cpu\"", false},
        {"bad operator", {"--where", "CPU => 5", "x"},
         "--where \"CPU => 5\": unknown operator \"=>\" (=, !=, <, <=, >, >= or ~)", true},
        {"no operator", {"--where", "CPU 5", "x"}, "--where \"CPU 5\" has no operator", true},
        {"no column", {"--where", " > 5", "x"}, "--where \" > 5\" names no column", true},
        {"--where without a value", {"--where"}, "--where needs a value", true},
        {"--sort twice", {"--sort", "CPU", "--sort", "SIZE", "x"}, "--sort can be given only once", true},
        {"empty sort column", {"--sort=", "x"}, "--sort needs a column", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args, valueSample);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // The message must open stderr; the second check requires the synopsis exactly when usage
        // is set.
        EXPECT_EQ(run.err.rfind(std::string("quorlen-table: ") + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find("usage: quorlen-table") != std::string::npos, c.usage) << run.err;
    }
}

TEST(QuorlenTable, help)
{
    for (const char *flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        // --help is answered on stdout with exit 0 even after --format json and with no command
        // line.
        const ToolRun run = runTool({"--format", "json", flag}, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("usage: quorlen-table"), std::string::npos);
        EXPECT_NE(run.out.find("--format"), std::string::npos);
        EXPECT_NE(run.out.find("--sort SPEC"), std::string::npos);
        EXPECT_NE(run.out.find("--where COND"), std::string::npos);
        EXPECT_NE(run.out.find("--watch SECONDS"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
}

// --version answers as --help does, wherever it comes among the options; after "--" or the
// first word of the command line it belongs to the command line.
TEST(QuorlenTable, version)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool answers;
    };
    // When the flag belongs to the command line, the tool reads the piped table and writes it back
    // as a table, which equals the input here.
    const Case cases[] = {
        {"alone", {"--version"}, true},
        {"after other options", {"--format", "json", "--version"}, true},
        {"before a command line, with --run", {"--run", "--version", "false"}, true},
        {"after --", {"--", "--version"}, false},
        {"inside the command line", {"echo", "--version"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTool(c.args, "A\n1\n");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (c.answers)
            EXPECT_EQ(run.out, "quorlen-table " QUORLEN_VERSION "\n");
        else
            EXPECT_EQ(run.out, "A\n1\n");
    }
}

// Many megabytes, through a pipe and from a file: the input is read whole and the output
// buffer is flushed many times without losing or repeating a byte.
TEST(QuorlenTable, largeInput)
{
    std::string input = "N TEXT\n";
    std::string expected = "N\tTEXT\n";
    // The expected TSV is built in step with the input: only the space between the two cells
    // becomes a tab.
    for (int i = 0; i < 300000; ++i) {
        const std::string n = std::to_string(i);
        input += n + " \u00e9l\u00e9ment-" + n + "\n";
        expected += n + "\t\u00e9l\u00e9ment-" + n + "\n";
    }
    for (const Stdin kind : {Stdin::pipe, Stdin::file}) {
        SCOPED_TRACE(kind == Stdin::pipe ? "pipe" : "file");
        const ToolRun run = runTool({"--format", "tsv", "x"}, input, kind);
        EXPECT_EQ(run.status, 0) << showStatus(run);
        // Compared with == so that a mismatch prints only sizes, not megabytes of text.
        EXPECT_TRUE(run.out == expected) << "output differs, " << run.out.size() << " bytes";
    }
}

// A mapped input file cut short while the program reads it ends the program with a read error,
// not a bus error: the output is held unread until the program has written a first part, then
// the file is emptied.
TEST(QuorlenTable, inputFileShrinkingWhileRead)
{
    // One header and 400000 rows; the sixteen copies repeat the header line, which is just another
    // row for the parser.
    std::string block = "N TEXT\n";
    for (int i = 0; i < 400000; ++i)
        block += std::to_string(i) + " line-" + std::to_string(i) + "\n";
    std::string input;
    for (int copy = 0; copy < 16; ++copy) // about 100 MB
        input += block;
    // The hook runs once stdout first has data and nothing has been read, so the tool blocks on
    // the full pipe; the input file is then truncated to zero under it.
    const ToolRun run = runTool({"--format", "tsv", "x"}, input, Stdin::file, nullptr, [](const std::string &file) {
        usleep(300000); // it fills the pipe and waits for the reader
        ASSERT_EQ(truncate(file.c_str(), 0), 0);
    });
    // A signal end, such as a bus error on the mapped file, fails here instead of reaching the
    // status checks.
    ASSERT_NE(run.status, -1) << "ended by a signal";
    // Whether the cut lands before the tool finishes reading depends on timing; a full read is
    // skipped, not failed.
    if (run.status == 0)
        GTEST_SKIP() << "the whole input was read before it was cut (" << run.out.size() << " bytes out)";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quorlen-table: cannot read standard input: the file shrank while it was read\n");
}

// A file on standard input is read from where its descriptor stands, as a script that has read
// a preamble itself leaves it (at an offset that is not a page start), and is left at its end
// for whatever reads it next; a descriptor already at the end gives no input.
TEST(QuorlenTable, fileReadFromItsDescriptorsOffset)
{
    // 5001 bytes: not a multiple of a page, so the tool must start reading inside a page.
    const std::string preamble(5001, '#');
    std::string table = "N TEXT\n";
    std::string expected = "N\tTEXT\n";
    for (int i = 0; i < 3000; ++i) {
        table += std::to_string(i) + " x" + std::to_string(i * 7) + "\n";
        expected += std::to_string(i) + "\tx" + std::to_string(i * 7) + "\n";
    }
    char name[] = "/tmp/quorlen-table-offset-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string content = preamble + table;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    const struct {
        const char *name;
        std::size_t skip;
        std::string expected;
    } cases[] = {
        {"after a preamble", preamble.size(), expected + "after"},
        {"at the end", content.size(), "after"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All commands in the braces share one redirected descriptor and its offset: dd reads
        // exactly skip bytes, the tool reads from there, cat prints what remains and echo marks
        // the end.
        const std::string script = "{ dd bs=" + std::to_string(c.skip) + " count=1 of=/dev/null status=none; '"
            + QUORLEN_TABLE_BINARY + "' --format tsv x; cat; echo after; } < '" + name + "'";
        FILE *pipe = popen(script.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
        // Drops echo's line feed, so that out ends in after as c.expected does.
        out.pop_back(); // echo's line feed
        EXPECT_TRUE(out == c.expected) << out.size() << " bytes: " << out.substr(0, 200);
    }
    unlink(name);
}

// Standard input on a terminal: the program says once, before it waits for the input, that it
// reads the command's output rather than running it, then reads up to Ctrl+D as from a pipe.
// Through a pipe or a file it says nothing (the formats cases check the pipe too).
TEST(QuorlenTable, notesATerminalOnStandardInput)
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; grantpt and
    // unlockpt must succeed before the slave side can be opened by name.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0) << std::strerror(errno);
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    // In canonical mode a Ctrl+D at the start of a line makes the reader's read return 0.
    mode.c_lflag |= ICANON; // lines as typed, Ctrl+D ends the input
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO); // the typed text does not come back on the master
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The master and all original pipe ends are closed in the child, which keeps only the slave as
    // stdin and the two pipes as stdout and stderr.
    for (int fd : {master, slave, out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    // The command words df and -h are not run; the note quotes them joined by a space.
    std::vector<char *> argv{const_cast<char *>(QUORLEN_TABLE_BINARY), const_cast<char *>("df"),
                             const_cast<char *>("-h"), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, QUORLEN_TABLE_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    // Closing the parent's copies of the child's ends lets the reads below reach end-of-file when
    // the child exits.
    close(slave);
    close(out[1]);
    close(err[1]);

    const std::string note =
        "quorlen-table: reading the output of `df -h` from standard input; to run it, add --run\n";
    // The note comes while the program waits for its input (it cannot end before the input does:
    // a missing note fails here, at the deadline, instead of hanging).
    std::string err1;
    char buffer[4096];
    // Reads only stderr, with a 20-second poll timeout per wait, until the note's length is
    // reached; no input has been typed yet, so the tool cannot have ended.
    while (err1.size() < note.size()) {
        pollfd ready{err[0], POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0)
            break;
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        err1.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(err1, note);

    const std::string typed = "Filesystem Size Used Avail Use% Mounted on\n"
                              "/dev/sda1 98G 45G 48G 49% /\n"
                              "\x04"; // Ctrl+D on an empty line: the end of the input
    // Written in one call; the line discipline hands the tool one line per read, then end-of-file
    // at the Ctrl+D.
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string stdoutText, rest;
    // Each output is read to end-of-file in turn; both end once the child exits.
    for (const auto &[fd, text] : {std::pair{out[0], &stdoutText}, std::pair{err[0], &rest}}) {
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text->append(buffer, static_cast<std::size_t>(n));
        close(fd);
    }
    int status = 0;
    // The master stays open until the child has been reaped, so its input is not hung up before it
    // reads the end-of-file.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ", stderr: " << rest;
    EXPECT_EQ(rest, "") << "the note comes once";
    // Aligned as the table format aligns piped input: widest cell plus two spaces.
    EXPECT_EQ(stdoutText, "Filesystem  Size  Used  Avail  Use%  Mounted on\n"
                          "/dev/sda1   98G   45G   48G    49%   /\n");

    for (const Stdin kind : {Stdin::pipe, Stdin::file}) {
        SCOPED_TRACE(kind == Stdin::pipe ? "pipe" : "file");
        // Same command words without a terminal: stderr must stay empty for both sources.
        const ToolRun run = runTool({"df", "-h"}, "Filesystem Size Used Avail Use% Mounted on\n", kind);
        EXPECT_EQ(run.status, 0) << showStatus(run);
        EXPECT_EQ(run.err, "");
    }
}

TEST(QuorlenTable, writeFailureIsReported)
{
    // Writes to /dev/full fail with ENOSPC; systems without it skip the test.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // Standard output is the device itself, so the tool's first real write fails and must give
    // exit 1 with a message.
    const ToolRun run = runTool({"x"}, "A\n1\n", Stdin::pipe, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
}

} // namespace
