/*
 * Builds large, repeatable text that mimics the output of common command-line tools, so benchmarks
 * can parse the same bytes on every run. A Writer holds one counter-based random state, and every
 * draw advances it, so the text depends only on the seed, the charset and the exact order of
 * calls. Per-tool line builders in the anonymous namespace take that Writer and append fixed-width
 * columns to a shared string. generateOutput picks a builder by kind name and repeats it until the
 * requested size is reached. cachedOutput keeps one result per kind and charset for the life of
 * the process.
 */
#include "output_generator.h"

#include <array>
#include <cstdint>
#include <map>

namespace {

// A small deterministic generator: the same bytes on every machine and library version.
class Writer {
public:
    // multiBytePercent: the share of a word's characters that are not ASCII, multi-byte charset only.
    Writer(Charset charset, std::uint64_t seed, std::size_t multiBytePercent)
        : m_charset(charset), m_state(seed), m_multiBytePercent(multiBytePercent) {}

    // The state only ever grows by a fixed constant before being scrambled by shifts and
    // multiplies, so each value depends only on the seed and on how many draws came before; adding
    // or removing any draw changes everything generated after it.
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Reduces a draw modulo n to give 0..n-1; n must be non-zero, since n == 0 would divide by
    // zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // True for about `percent` draws in 100; chance(0) is never true and chance(100) is always
    // true.
    bool chance(std::size_t percent) { return below(100) < percent; }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N> &items) { return items[below(N)]; }

    // A word of letters; with the multi-byte charset one character in ten is not ASCII.
    std::string word(std::size_t minLength, std::size_t maxLength)
    {
        // Each entry is a single escaped non-ASCII character, so picking one adds one non-ASCII
        // code point to the word.
        static constexpr std::array<std::string_view, 16> kMultiByte = {"\u00e9", "\u00fc", "\u00f6", "\u00f1",
            "\u00df", "\u00e7", "\u00f8", "\u0436", "\u043b", "\u03c9", "\u4e2d", "\u6587", "\u30a2", "\ud55c",
            "\u00e5", "\u0161"};
        std::string w;
        // Gives a length from minLength to maxLength inclusive, e.g. word(2, 9) is 2 + below(8),
        // so 2 to 9 characters; maxLength must not be smaller than minLength.
        const std::size_t length = minLength + below(maxLength - minLength + 1);
        for (std::size_t i = 0; i < length; ++i) {
            // The percentage is drawn only in multi-byte mode, so the ASCII and multi-byte outputs
            // use different numbers of draws and diverge after their first word.
            if (m_charset == Charset::multiByte && chance(m_multiBytePercent))
                w += pick(kMultiByte);
            else
                w += static_cast<char>('a' + below(26));
        }
        return w;
    }
    std::string words(std::size_t minCount, std::size_t maxCount, char separator = ' ')
    {
        std::string w;
        // As in word, the count is inclusive of both bounds; a separator goes only between words,
        // so none leads or trails.
        const std::size_t count = minCount + below(maxCount - minCount + 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                w += separator;
            w += word(2, 9);
        }
        return w;
    }
    // Decimal text of a value from 0 to below_ - 1, e.g. number(256) gives "0" to "255".
    std::string number(std::uint64_t below_) { return std::to_string(below(below_)); }
    std::string hex(std::size_t digits)
    {
        std::string h;
        for (std::size_t i = 0; i < digits; ++i)
            h += "0123456789abcdef"[below(16)];
        return h;
    }
    // Lets line builders switch to translated headers and non-ASCII markers in multi-byte mode.
    bool multiByte() const { return m_charset == Charset::multiByte; }

private:
    Charset m_charset;
    std::uint64_t m_state;
    std::size_t m_multiBytePercent;
};

// Columns the way the tools print them: padded with spaces to a fixed width.
void left(std::string &out, std::string_view text, std::size_t width)
{
    // Text longer than width is kept whole and not padded, so that row's later columns shift
    // right.
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}
void right(std::string &out, std::string_view text, std::size_t width)
{
    // Right-aligns by padding in front; as with left, over-long text is never cut.
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

constexpr std::array<std::string_view, 12> kMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string clock(Writer &w)
{
    // The hour is 0..23 and the minutes are 10..59, so only the hour can have one digit.
    std::string t = std::to_string(w.below(24)) + ":" + std::to_string(10 + w.below(50));
    // A one-digit hour makes four characters, e.g. "7:35", which gets a leading zero to become
    // "07:35".
    return t.size() == 4 ? "0" + t : t;
}

std::string ipv4(Writer &w)
{
    // The first octet is fixed at 10 and the last is 1..254, so 0 and 255 never appear there.
    return "10." + w.number(256) + "." + w.number(256) + "." + std::to_string(1 + w.below(254));
}

void lsLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 5> kModes = {
        "rw-r--r--", "rwxr-xr-x", "rw-------", "rwxrwxrwx", "rw-rw-r--"};
    // Values 0..6 give a file, 7..8 a directory and 9 a link, roughly 70/20/10 percent.
    const std::size_t type = w.below(10);
    out += type < 7 ? '-' : type < 9 ? 'd' : 'l';
    // Links always show full permissions; other entries draw one of the listed modes.
    out += type == 9 ? std::string_view("rwxrwxrwx") : w.pick(kModes);
    out += ' ';
    right(out, std::to_string(1 + w.below(30)), 3);
    out += ' ';
    left(out, w.word(3, 8), 8);
    out += ' ';
    left(out, w.word(3, 8), 8);
    out += ' ';
    // Half the sizes stay below 100000 and the rest range up to ten digits, which exactly fills
    // the column.
    right(out, w.number(w.chance(50) ? 100000 : 10000000000ULL), 10);
    out += ' ';
    out += w.pick(kMonths);
    out += ' ';
    right(out, std::to_string(1 + w.below(31)), 2);
    out += ' ';
    // About 70% of entries show a time of day, and the rest show a year from 2015 to 2024.
    right(out, w.chance(70) ? clock(w) : std::to_string(2015 + w.below(10)), 5);
    out += ' ';
    // About 15% of names have up to three words, joined by '-' or '_' with equal odds.
    out += w.words(1, w.chance(15) ? 3 : 1, w.chance(50) ? '-' : '_');
    // Links get a target path and files a suffix, while directories keep the bare name.
    if (type == 9)
        out += " -> /usr/lib/" + w.words(1, 3, '/');
    else if (type < 7)
        out += w.chance(50) ? ".txt" : ".so.1";
    out += '\n';
}

void psLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 6> kStates = {"Ss", "S", "R+", "Sl", "I<", "S<s"};
    // About 40% of processes belong to root; other users get a random word.
    left(out, w.chance(40) ? std::string("root") : w.word(3, 8), 10);
    right(out, std::to_string(1 + w.below(4000000)), 8);
    out += ' ';
    // Draws the %CPU figure as a whole part 0..99 and one decimal digit, so it ranges from "0.0"
    // to "99.9".
    right(out, w.number(100) + "." + w.number(10), 4);
    out += ' ';
    right(out, w.number(100) + "." + w.number(10), 4);
    out += ' ';
    right(out, w.number(30000000), 8);
    out += ' ';
    right(out, w.number(4000000), 7);
    out += ' ';
    left(out, w.chance(80) ? std::string("?") : "pts/" + w.number(20), 8);
    out += ' ';
    left(out, w.pick(kStates), 4);
    out += ' ';
    // The start column is either a month with a day from 10 to 27 or a clock time, with equal
    // odds.
    left(out, w.chance(50) ? std::string(kMonths[w.below(12)]) + std::to_string(10 + w.below(18)) : clock(w), 5);
    out += ' ';
    right(out, w.number(600) + ":" + std::to_string(10 + w.below(50)), 6);
    out += ' ';
    // About 20% of rows are bracketed kernel-thread names; the rest are a binary path with 0 to 4
    // arguments.
    if (w.chance(20)) {
        out += "[kworker/" + w.number(64) + ":" + w.number(4) + "-" + w.word(4, 8) + "]";
    } else {
        out += "/usr/bin/" + w.word(3, 10);
        for (std::size_t i = w.below(5); i > 0; --i)
            out += (w.chance(50) ? " --" : "  ") + w.word(2, 10);
    }
    out += '\n';
}

void dfLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 4> kUnits = {"K", "M", "G", "T"};
    // About 30% of filesystems are tmpfs, and the rest are a device path made of a short word and
    // a number 0..15.
    const std::string fs = w.chance(30) ? std::string("tmpfs") : "/dev/" + w.word(3, 5) + w.number(16);
    left(out, fs, 15);
    // Three size columns, each 0..999 with a unit letter, in header order Size, Used and Avail.
    for (int i = 0; i < 3; ++i) {
        out += ' ';
        right(out, w.number(1000) + std::string(w.pick(kUnits)), 5);
    }
    out += ' ';
    // The use figure ranges from 0% to 100% inclusive.
    right(out, w.number(101) + "%", 4);
    out += " /";
    out += w.words(1, 3, '/');
    // About 10% of mount points carry extra words after a space.
    if (w.chance(10))
        out += " " + w.words(1, 2);
    out += '\n';
}

void freeBlock(Writer &w, std::string &out)
{
    const bool mb = w.multiByte();
    // Each block repeats the header, and every fill step appends one whole block.
    out += mb ? "               total     utilis\u00e9       libre    partag\u00e9 tamp/cache disponible\n"
              : "               total        used        free      shared  buff/cache   available\n";
    left(out, mb ? "M\u00e9m.:" : "Mem:", 8);
    // Six memory columns match the six headings, while the swap row has three, as in the real
    // tool.
    for (int i = 0; i < 6; ++i)
        right(out, w.number(64000000000ULL), 12);
    out += '\n';
    left(out, mb ? "\u00c9change:" : "Swap:", 8);
    for (int i = 0; i < 3; ++i)
        right(out, w.number(8000000000ULL), 12);
    // The blank line separates consecutive blocks.
    out += "\n\n";
}

void ipBlock(Writer &w, std::string &out, std::size_t index)
{
    const std::string name = (w.chance(50) ? "veth" : "br-") + w.word(4, 8);
    // The index comes from fill and starts at 1, so interfaces are numbered 1, 2, 3 and so on.
    out += std::to_string(index) + ": " + name + (w.chance(20) ? "@if" + w.number(999) : std::string())
        + ": <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000\n";
    out += "    link/ether " + w.hex(2) + ":" + w.hex(2) + ":" + w.hex(2) + ":" + w.hex(2) + ":" + w.hex(2) + ":"
        + w.hex(2) + " brd ff:ff:ff:ff:ff:ff link-netnsid 0\n";
    // Each interface has 0 to 2 IPv4 addresses, each written as two lines.
    for (std::size_t i = w.below(3); i > 0; --i) {
        out += "    inet " + ipv4(w) + "/24 brd 10.0.0.255 scope global dynamic " + name + "\n";
        out += "       valid_lft " + w.number(90000) + "sec preferred_lft " + w.number(90000) + "sec\n";
    }
    out += "    inet6 fe80::" + w.hex(4) + ":" + w.hex(4) + ":" + w.hex(4) + ":" + w.hex(4) + "/64 scope link\n";
    out += "       valid_lft forever preferred_lft forever\n";
}

void lscpuLine(Writer &w, std::string &out, std::size_t index)
{
    static constexpr std::array<std::string_view, 6> kNames = {
        "NUMA node", "L3 cache", "Vulnerability", "CPU(s) list", "Model name", "Flags"};
    // Appending the index keeps every key distinct even when the same label is picked again.
    std::string name = std::string(w.pick(kNames)) + " " + std::to_string(index);
    // In multi-byte mode about half of the keys gain a word that may hold non-ASCII characters.
    if (w.multiByte() && w.chance(50))
        name += " " + w.word(3, 8);
    left(out, name + ":", 34);
    out += w.chance(30) ? w.words(3, 12) : "Mitigation; " + w.words(2, 5) + "; SMT: " + w.word(3, 8);
    out += '\n';
}

void dockerLine(Writer &w, std::string &out)
{
    left(out, w.hex(12), 15);
    left(out, w.word(3, 10) + "/" + w.word(3, 10) + ":" + w.number(20), 30);
    // The multi-byte charset truncates the command with a single ellipsis character instead of
    // three dots.
    left(out, "\"/" + w.word(4, 12) + (w.multiByte() ? "\u2026\"" : "...\""), 26);
    left(out, std::to_string(1 + w.below(23)) + (w.chance(50) ? " hours ago" : " days ago"), 16);
    left(out, w.chance(70) ? "Up " + std::to_string(1 + w.below(23)) + " hours"
                           : "Exited (" + w.number(3) + ") " + std::to_string(1 + w.below(9)) + " days ago",
        25);
    // About 40% of containers publish no port, leaving the column blank but still padded to 30.
    left(out, w.chance(60) ? "0.0.0.0:" + w.number(65536) + "->" + w.number(65536) + "/tcp" : std::string(), 30);
    out += w.word(3, 10) + "_" + w.word(3, 10);
    out += '\n';
}

void vmstatHeader(Writer &w, std::string &out)
{
    // Only the first header line is translated; the column line below is the same for both
    // charsets.
    out += w.multiByte() ? "procs ----------m\u00e9moire--------- ---\u00e9change-- -----e/s---- -syst\u00e8me-- ------cpu-----\n"
                         : "procs -----------memory---------- ---swap-- -----io---- -system-- ------cpu-----\n";
    out += " r  b   swpd   free   buff  cache   si   so    bi    bo   in   cs us sy id wa st\n";
}

void vmstatLine(Writer &w, std::string &out)
{
    // The 17 widths match the 17 column names on the second header line.
    static constexpr int kWidths[] = {2, 2, 6, 6, 6, 6, 4, 4, 5, 5, 4, 4, 2, 2, 2, 2, 2};
    for (int width : kWidths) {
        out += ' ';
        // The range follows the width: 6 or wider draws below 9999999, 5 below 99999, 4 below
        // 9999, and narrower columns below 100.
        right(out, w.number(width >= 6 ? 9999999 : width == 5 ? 99999 : width == 4 ? 9999 : 100), static_cast<std::size_t>(width));
    }
    out += '\n';
}

std::string program(Writer &w) { return w.number(99999) + "/" + w.word(3, 12); }

void netstatLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 4> kStates = {"ESTABLISHED", "LISTEN", "TIME_WAIT", "CLOSE_WAIT"};
    // About 20% of sockets are UDP; these leave the State column empty but padded.
    const bool udp = w.chance(20);
    left(out, udp ? "udp" : "tcp", 6);
    right(out, w.number(1000), 6);
    out += ' ';
    right(out, w.number(1000), 6);
    out += ' ';
    // Addresses are left-aligned here, whereas ssLine right-aligns them.
    left(out, ipv4(w) + ":" + w.number(65536), 23);
    out += ' ';
    left(out, ipv4(w) + ":" + w.number(65536), 23);
    out += ' ';
    left(out, udp ? std::string_view() : w.pick(kStates), 11);
    out += ' ';
    out += program(w);
    out += '\n';
}

void ssLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 4> kStates = {"ESTAB", "LISTEN", "TIME-WAIT", "UNCONN"};
    left(out, w.chance(20) ? "udp" : "tcp", 6);
    left(out, w.pick(kStates), 10);
    left(out, w.number(1000), 7);
    left(out, w.number(1000), 7);
    right(out, ipv4(w) + ":" + w.number(65536), 22);
    out += ' ';
    right(out, ipv4(w) + ":" + w.number(65536), 22);
    out += " users:((\"" + w.word(3, 12) + "\",pid=" + w.number(99999) + ",fd=" + w.number(64) + "))\n";
}

void dpkgLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 3> kArchs = {"amd64", "all", "i386"};
    // About 95% of packages are marked installed, and the rest removed with config kept.
    out += w.chance(95) ? "ii  " : "rc  ";
    left(out, w.word(3, 12) + "-" + w.word(2, 8), 30);
    out += ' ';
    left(out, w.number(10) + "." + w.number(30) + "." + w.number(100) + "-" + std::to_string(1 + w.below(9)), 20);
    out += ' ';
    left(out, w.pick(kArchs), 12);
    out += ' ';
    out += w.words(3, 10);
    out += '\n';
}

void systemctlLine(Writer &w, std::string &out)
{
    static constexpr std::array<std::string_view, 4> kTypes = {".service", ".mount", ".socket", ".device"};
    // About 3% of units fail; their marker character appears only in multi-byte mode.
    const bool failed = w.chance(3);
    out += failed && w.multiByte() ? "\u25cf " : "  ";
    left(out, w.word(3, 12) + "-" + w.word(3, 12) + std::string(w.pick(kTypes)), 40);
    out += " loaded ";
    left(out, failed ? "failed" : "active", 6);
    out += ' ';
    // A failed unit shows "failed" in both state columns; otherwise the sub-state is "running" or
    // "exited" with equal odds.
    left(out, failed ? "failed" : w.chance(50) ? "running" : "exited", 7);
    out += ' ';
    out += w.words(2, 8);
    out += '\n';
}

void genericLine(Writer &w, std::string &out)
{
    // The host column joins a word and a number 0..999 with a hyphen, e.g. "abcd-42".
    left(out, w.word(4, 10) + "-" + w.number(1000), 16);
    out += ' ';
    left(out, w.word(3, 9), 10);
    out += ' ';
    left(out, w.word(4, 12), 13);
    out += ' ';
    left(out, w.word(3, 10), 11);
    out += ' ';
    out += w.words(1, 4);
    out += '\n';
}

} // namespace

const std::vector<OutputKind> &outputKinds()
{
    // Built once on first call; pointers into this vector stay valid for the whole process, which
    // the benchmarks rely on when they register &kind. Sizes are in mebibytes, e.g. 16u << 20 is
    // 16777216 bytes.
    static const std::vector<OutputKind> kinds = {
        {"ls", "ls -la", 16u << 20},
        {"ps", "ps aux", 24u << 20},
        {"df", "df -h", 16u << 20},
        {"free", "free -s 1", 16u << 20},
        {"ip", "ip a", 16u << 20},
        {"lscpu", "lscpu", 16u << 20},
        {"docker", "docker ps -a", 16u << 20},
        {"vmstat", "vmstat 1", 16u << 20},
        {"netstat", "netstat -tunap", 16u << 20},
        {"ss", "ss -tunap", 16u << 20},
        {"dpkg", "dpkg -l", 16u << 20},
        {"systemctl", "systemctl list-units", 16u << 20},
        {"generic", "inventory --all", 50u << 20},
    };
    return kinds;
}

const OutputKind *findOutputKind(std::string_view name)
{
    // A linear scan that returns the first kind whose name matches, or nullptr when no kind does.
    for (const OutputKind &kind : outputKinds())
        if (kind.name == name)
            return &kind;
    return nullptr;
}

std::string generateOutput(const OutputKind &kind, std::size_t bytes, Charset charset)
{
    // Words are a share of each output; in the generic table this makes one character in ten
    // multi-byte.
    Writer w(charset, 42, kind.name == "generic" ? 16 : 20);
    // The fixed seed makes equal arguments produce byte-identical output.
    std::string out;
    // The last line or block can pass `bytes`, and the systemctl footer is added after the loop,
    // so extra room is reserved to avoid a late reallocation.
    out.reserve(bytes + 4096);
    const std::string_view name = kind.name;
    std::size_t index = 0;
    // Checks the size before each line, so the output always ends on a whole line and is at least
    // `bytes` long; index counts appended lines starting at 1. With bytes 0, only a header is
    // written.
    const auto fill = [&](auto &&line) {
        while (out.size() < bytes)
            line(++index);
    };
    // Names are matched as text, so any name not listed below gets the generic table.
    if (name == "ls") {
        out += "total " + w.number(10000000) + "\n";
        fill([&](std::size_t) { lsLine(w, out); });
    } else if (name == "ps") {
        out += "USER         PID %CPU %MEM      VSZ     RSS TTY      STAT START   TIME COMMAND\n";
        fill([&](std::size_t) { psLine(w, out); });
    } else if (name == "df") {
        out += "Filesystem       Size  Used Avail Use% Mounted on\n";
        fill([&](std::size_t) { dfLine(w, out); });
    } else if (name == "free") {
        fill([&](std::size_t) { freeBlock(w, out); });
    } else if (name == "ip") {
        fill([&](std::size_t i) { ipBlock(w, out, i); });
    } else if (name == "lscpu") {
        out += "Architecture:                     x86_64\nCPU op-mode(s):                   32-bit, 64-bit\n";
        fill([&](std::size_t i) { lscpuLine(w, out, i); });
    } else if (name == "docker") {
        out += "CONTAINER ID   IMAGE                         COMMAND                   CREATED         "
               "STATUS                   PORTS                         NAMES\n";
        fill([&](std::size_t) { dockerLine(w, out); });
    } else if (name == "vmstat") {
        fill([&](std::size_t i) {
            if (i % 1000 == 1)
                vmstatHeader(w, out);
            vmstatLine(w, out);
        });
    } else if (name == "netstat") {
        out += "Active Internet connections (servers and established)\n"
               "Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name\n";
        fill([&](std::size_t) { netstatLine(w, out); });
    } else if (name == "ss") {
        out += "Netid State     Recv-Q Send-Q        Local Address:Port          Peer Address:Port Process\n";
        fill([&](std::size_t) { ssLine(w, out); });
    } else if (name == "dpkg") {
        out += "Desired=Unknown/Install/Remove/Purge/Hold\n"
               "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
               "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
               "||/ Name                           Version              Architecture Description\n"
               "+++-==============================-====================-============-==============================\n";
        fill([&](std::size_t) { dpkgLine(w, out); });
    } else if (name == "systemctl") {
        out += "  UNIT                                     LOAD   ACTIVE SUB     DESCRIPTION\n";
        fill([&](std::size_t) { systemctlLine(w, out); });
        // The footer reports index, which equals the number of unit lines written.
        out += "\nLOAD   = Reflects whether the unit definition was properly loaded.\n"
               "ACTIVE = The high-level unit activation state, i.e. generalization of SUB.\n"
               "SUB    = The low-level unit activation state, values depend on unit type.\n"
               "\n" + std::to_string(index) + " loaded units listed. Pass --all to see loaded but inactive units, too.\n"
               "To show all installed unit files use 'systemctl list-unit-files'.\n";
    } else {
        out += "HOST             OWNER      LOCATION      ROLE        NOTE\n";
        fill([&](std::size_t) { genericLine(w, out); });
    }
    return out;
}

double multiByteShare(std::string_view text)
{
    std::size_t chars = 0, multi = 0;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        // UTF-8 continuation bytes have the bit pattern 10xxxxxx and are skipped, so each code
        // point is counted once, by its lead byte.
        if ((b & 0xC0) == 0x80)
            continue;
        ++chars;
        // A lead byte of 0x80 or above starts a multi-byte character; e.g. "é" is two bytes,
        // giving chars 1 and multi 1, a share of 1.0.
        if (b >= 0x80)
            ++multi;
    }
    // Empty text gives 0 rather than dividing by zero.
    return chars == 0 ? 0.0 : static_cast<double>(multi) / static_cast<double>(chars);
}

const std::string &cachedOutput(const OutputKind &kind, Charset charset)
{
    // The key views point at the static kind names, which live for the whole process.
    static std::map<std::pair<std::string_view, Charset>, std::string> outputs;
    auto it = outputs.find({kind.name, charset});
    if (it == outputs.end())
        it = outputs.emplace(std::pair{kind.name, charset}, generateOutput(kind, kind.defaultBytes, charset)).first;
    return it->second;
}
