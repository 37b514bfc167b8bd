// quorlen-table: parses a command's output the way Quorlen does and prints the rows as an aligned
// table, JSON, CSV or TSV. The output comes from standard input, or from a run of the command
// (see run_modes.h).

#include "output_buffer.h"
#include "row_selection.h"
#include "run_modes.h"
#include "table_writers.h"
#include "tool_options.h"
#include "watch_mode.h"

#include "services/parser/aligned_reader.h"
#include "services/parser_factory.h"
#include "utils/mapped_buffer.h"
#include "utils/unicode.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitIoError = 1;
constexpr int kExitUsage = 2;

void printError(const std::string &message)
{
    std::fprintf(stderr, "quorlen-table: %s\n", message.c_str());
}

// The mapped input file. If it shrinks while it is read, its pages past the new end fault with
// SIGBUS: the program then ends with a read error instead of dying of the signal.
std::atomic<const char *> g_mappedBegin{nullptr};
std::atomic<const char *> g_mappedEnd{nullptr};

void onBusError(int signal, siginfo_t *info, void *)
{
    const auto *at = static_cast<const char *>(info->si_addr);
    if (at >= g_mappedBegin.load() && at < g_mappedEnd.load()) {
        // Several threads may fault at once: the first one tells and ends the program.
        static std::atomic_flag told = ATOMIC_FLAG_INIT;
        if (told.test_and_set())
            for (;;)
                ::pause();
        static constexpr char text[] = "quorlen-table: cannot read standard input: the file shrank while it was read\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
        ::_exit(kExitIoError);
    }
    // Any other bus error ends the program as it would have: the access faults again.
    ::signal(signal, SIG_DFL);
}

void guardMappedInput(const char *data, std::size_t size)
{
    g_mappedBegin = data;
    g_mappedEnd = data + size;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

// All of a file descriptor's bytes in one buffer. A regular file is mapped in place; anything
// else is read in large blocks into a buffer that grows by remapping (no copy), on huge pages
// (utils/mapped_buffer.h), which saves most of the page faults of filling tens of megabytes.
class InputText {
public:
    InputText() = default;
    InputText(const InputText &) = delete;
    InputText &operator=(const InputText &) = delete;
    ~InputText()
    {
        g_mappedBegin = nullptr;
        g_mappedEnd = nullptr;
        if (m_file)
            ::munmap(m_file, m_fileLength);
    }

    bool readAll(int fd)
    {
        struct stat st {};
        std::size_t capacity = kBlock;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            if (mapFile(fd, static_cast<std::size_t>(st.st_size)))
                return true;
            capacity = static_cast<std::size_t>(st.st_size) + 1; // + 1: the read that sees the end
            m_sizeKnown = true;
        } else if (S_ISFIFO(st.st_mode)) {
            // A larger pipe: fewer, larger reads, and fewer turns between the writer and this
            // process. A hint: where it is refused, the pipe stays as it is.
            ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
        }
        if (!grow(capacity))
            return false;
        for (;;) {
            if (m_size == m_buffer.size() && !grow(m_buffer.size() * 2))
                return false;
            const ssize_t n = ::read(fd, m_buffer.data() + m_size, m_buffer.size() - m_size);
            if (n == 0)
                return true;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_error = errno;
                return false;
            }
            m_size += static_cast<std::size_t>(n);
        }
    }
    std::string_view text() const noexcept { return m_file ? m_view : std::string_view{m_buffer.data(), m_size}; }
    int error() const noexcept { return m_error; }

private:
    static constexpr std::size_t kBlock = std::size_t{4} << 20;
    static constexpr int kPipeBytes = 1 << 20; // what an ordinary user may ask for by default

    // A regular file is read in place: its cached pages mapped, from the descriptor's offset to
    // the end, which the descriptor is then moved to, as reading it would. No copy, and no fresh
    // pages to fill. Not populated here: the first reads of its pages (the UTF-8 check) come on
    // all the writing threads, where populating would be one thread's work before any of them
    // starts. False (nothing changed) where it cannot be mapped: it is read instead.
    bool mapFile(int fd, std::size_t fileSize)
    {
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        if (offset < 0 || static_cast<std::size_t>(offset) >= fileSize)
            return false;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t start = static_cast<std::size_t>(offset) / page * page;
        const std::size_t length = fileSize - start;
        void *p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
        if (p == MAP_FAILED)
            return false;
        if (::lseek(fd, 0, SEEK_END) < 0) {
            ::munmap(p, length);
            return false;
        }
        m_file = static_cast<char *>(p);
        m_fileLength = length;
        guardMappedInput(m_file, m_fileLength);
        m_view = {m_file + (static_cast<std::size_t>(offset) - start), fileSize - static_cast<std::size_t>(offset)};
        return true;
    }

    // Whole huge pages, every one of which the input fills; for a file of known size, the new
    // room is faulted in at once rather than one fault a page.
    bool grow(std::size_t capacity)
    {
        const std::size_t before = m_buffer.size();
        if (const int error = m_buffer.resize(MappedBuffer::wholeHugePages(capacity))) {
            m_error = error;
            return false;
        }
        if (m_sizeKnown)
            pages::prefaultForWrite(m_buffer.data() + before, m_buffer.size() - before);
        return true;
    }

    MappedBuffer m_buffer{FirstTouch::background};
    std::size_t m_size = 0;
    bool m_sizeKnown = false;
    int m_error = 0;
    char *m_file = nullptr; // a mapped file
    std::size_t m_fileLength = 0;
    std::string_view m_view; // a mapped file's text
};

// Runs of about this size are parsed and written one by one when the rows go out as they come
// (JSON, CSV, TSV): large enough that a run's fixed costs vanish, small enough that the few held
// at once stay in the caches and reuse the same memory.
constexpr std::size_t kStreamRunBytes = std::size_t{1} << 16;

// The exit status for input that is not valid UTF-8 (bad: the first bad byte's offset), after
// saying so.
int invalidInput(std::size_t bad)
{
    printError("standard input is not valid UTF-8: bad byte at offset " + std::to_string(bad));
    return kExitUsage;
}

// Parses the output and writes the rows; the exit status when that fails. With checkInput, the
// output is checked for valid UTF-8 first: for rows that are streamed, on the writing threads
// ahead of the rows, so that no second set of threads is started for it.
int printRows(const ToolOptions &options, std::string_view output, unsigned cores, bool checkInput)
{
    OutputBuffer out(STDOUT_FILENO);
    // Where writing fails before the check has been made, a bad input is the error to report
    // (checked here on one thread: no allocation on the way to an error).
    const auto inputError = [&]() noexcept { return checkInput ? utf8::firstInvalid(output) : utf8::npos; };
    try {
        // The same rows as ParserFactory::parse; a large output is parsed in runs on all cores
        // where the parser allows it. Rows that go out as they come are streamed run by run.
        const bool selecting = options.sort || !options.where.empty();
        const bool streams = options.format != OutputFormat::table && !options.alignedColumns && !selecting;
        if (checkInput && !streams) {
            if (const std::size_t bad = utf8::firstInvalidInParts(output, cores); bad != utf8::npos)
                return invalidInput(bad);
            checkInput = false;
        }
        bool streamed = false;
        if (streams) {
            InputCheck check;
            std::vector<std::size_t> found;
            if (checkInput) {
                // Parts of 1 MiB or more, a few per thread, so that they end together; each
                // finds its own ends, on the thread that checks it.
                found.assign(std::clamp<std::size_t>(output.size() >> 20, 1, 4 * std::size_t{cores}), utf8::npos);
                check.parts = found.size();
                check.passes = [&](std::size_t part) {
                    const std::size_t start = utf8::pieceStart(output, found.size(), part);
                    const std::size_t end = utf8::pieceStart(output, found.size(), part + 1);
                    const std::size_t bad = utf8::firstInvalid(output.substr(start, end - start));
                    if (bad != utf8::npos)
                        found[part] = start + bad;
                    return bad == utf8::npos;
                };
            }
            const StreamResult result =
                writeStreamed(options.commandLine, output, kStreamRunBytes, options.format, out, check);
            if (result == StreamResult::rejected) // the parts before a failed one were all checked
                return invalidInput(*std::min_element(found.begin(), found.end()));
            checkInput = false;
            streamed = result == StreamResult::written;
        }
        if (!streamed) {
            // The table reads its parts in place: no joined copy.
            std::vector<ParsedTable> parts;
            try {
                parts = options.alignedColumns ? AlignedReader::readInParts(output, cores)
                                               : ParserFactory::parseInParts(options.commandLine, output, cores);
            } catch (const std::bad_alloc &) {
                printError("not enough memory to parse the input");
                return kExitIoError;
            } catch (const std::exception &e) {
                printError(std::string("cannot parse the input: ") + e.what());
                return kExitIoError;
            }
            if (selecting) {
                const TableParts whole(parts);
                const RowSelection selection = selectRows(whole, options.sort, options.where);
                if (!selection.error.empty()) {
                    printError(selection.error);
                    return kExitUsage;
                }
                writeTable(tableOfRows(whole, selection.rows), options.format, out);
            } else {
                writeTable(TableParts(parts), options.format, out);
            }
        }
    } catch (const std::bad_alloc &) {
        if (const std::size_t bad = inputError(); bad != utf8::npos)
            return invalidInput(bad);
        out.flush();
        printError("not enough memory to write the output");
        return kExitIoError;
    } catch (const std::exception &e) {
        if (const std::size_t bad = inputError(); bad != utf8::npos)
            return invalidInput(bad);
        out.flush();
        printError(std::string("cannot parse the input: ") + e.what());
        return kExitIoError;
    }
    if (!out.flush()) {
        printError(std::string("cannot write the output: ") + std::strerror(out.error()));
        return kExitIoError;
    }
    // Done: end here rather than free the input and the table piece by piece, which for a large
    // output takes longer than the exit that returns it all at once.
    std::_Exit(0);
}

// --run and --server. Every end is an _Exit: Qt and its threads stay loaded, and their
// destructors would only cost time.
[[noreturn]] void runMode(const ToolOptions &options, unsigned cores)
{
    FetchRequest request;
    request.remote = options.source == ToolOptions::Source::server;
    request.serverName = options.serverName;
    request.commandLine = options.commandLine;
    const FetchResult result = fetchOutput(request);
    switch (result.kind) {
    case FetchResult::Kind::output:
        std::_Exit(printRows(options, result.text, cores, false));
    case FetchResult::Kind::failed:
        // The failure's own text, as the desktop shows it; it names its kind.
        std::fwrite(result.text.data(), 1, result.text.size(), stderr);
        if (!result.text.ends_with('\n'))
            std::fputc('\n', stderr);
        std::_Exit(kExitIoError);
    case FetchResult::Kind::interrupted:
        // What the run may have left behind, as the window says it.
        if (!result.text.empty())
            std::fprintf(stderr, "%s\n", result.text.c_str());
        // End by the same signal, so that a shell running this in a script stops too.
        std::signal(result.signal, SIG_DFL);
        std::raise(result.signal);
        std::_Exit(128 + result.signal);
    case FetchResult::Kind::outOfMemory:
        printError("not enough memory to run the command");
        std::_Exit(kExitIoError);
    case FetchResult::Kind::unknownServer:
    case FetchResult::Kind::unavailable:
        break;
    }
    printError(result.text);
    std::_Exit(kExitUsage);
}

} // namespace

int main(int argc, char **argv)
{
    const ParsedArguments arguments =
        parseArguments(std::span<const char *const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    if (!arguments.error.empty()) {
        printError(arguments.error);
        std::fwrite(usageText().data(), 1, usageText().size(), stderr);
        return kExitUsage;
    }
    const ToolOptions &options = arguments.options;
    if (options.help) {
        OutputBuffer out(STDOUT_FILENO);
        out.append(helpText());
        return out.flush() ? 0 : kExitIoError;
    }
    if (options.version) {
        OutputBuffer out(STDOUT_FILENO);
        out.append("quorlen-table " QUORLEN_VERSION "\n");
        return out.flush() ? 0 : kExitIoError;
    }
    const unsigned cores = std::clamp(usableCpus(), 1u, 16u);
    if (options.watchInterval)
        watchMode(options, cores);
    if (options.source != ToolOptions::Source::standardInput)
        runMode(options, cores);

    // Typed at a prompt without a pipe, the command line reads like a request to run it: say
    // what happens instead, once, before waiting for the input.
    if (::isatty(STDIN_FILENO))
        printError("reading the output of `" + options.commandLine + "` from standard input; to run it, add --run");
    InputText input;
    if (!input.readAll(STDIN_FILENO)) {
        printError(std::string("cannot read standard input: ") + std::strerror(input.error()));
        return kExitIoError;
    }
    return printRows(options, input.text(), cores, true);
}
