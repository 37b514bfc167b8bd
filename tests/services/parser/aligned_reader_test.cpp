// The aligned reader: real outputs with their rows written out by hand, the layouts that need
// one rule each, and two properties over random aligned text: no non-blank character of a row is
// lost or moved out of order, and reading in parts gives the rows of the whole.

#include "parser_test_support.h"

#include "services/parser/aligned_reader.h"
#include "services/parser/text_rules.h"

#include <algorithm>
#include <random>

namespace {

using parser_test::Cells;
using parser_test::Rows;
using Kind = AlignedReader::LineKind;

// Every expectation in this file is compared in Rows form, so the tests check header names and
// cell text through toRows rather than the table object itself.
Rows readRows(std::string_view output)
{
    return AlignedReader::read(output).toRows();
}

// One captured output. The file name is looked up under the aligned fixture folder, and the
// headers and cells are turned into Rows by parser_test::rows only when compared.
struct FixtureCase {
    const char *file;
    std::vector<std::string> headers;
    Cells cells;
};

// The notes beside the file names mark the layouts that need a rule. These include titles glued
// together, outputs with no header line whose first line names the columns, a repeated word
// getting " (2)" as in mount.txt, an empty title over a mark column, and empty trailing cells
// where a line stops early.
const FixtureCase fixtureCases[] = {
    {"ss_tan.txt",
     // "Process" is glued to "Port" in the header and has no values here, so it stays one header.
     {"State", "Recv-Q", "Send-Q", "Local Address:Port", "Peer Address:PortProcess"},
     {{"LISTEN", "0", "128", "0.0.0.0:22", "0.0.0.0:*"},
      {"LISTEN", "0", "4096", "127.0.0.1:631", "0.0.0.0:*"},
      {"ESTAB", "0", "0", "192.168.1.10:22", "192.168.1.20:51514"},
      {"TIME-WAIT", "0", "0", "192.168.1.10:41236", "192.168.1.30:80"},
      {"LISTEN", "0", "128", "[::]:22", "[::]:*"}}},
    {"ss_tan_spaced_process.txt", // a five-digit peer port puts a blank before "Process", which has no values here
     {"State", "Recv-Q", "Send-Q", "Local Address:Port", "Peer Address:Port", "Process"},
     {{"LISTEN", "0", "128", "0.0.0.0:22", "0.0.0.0:*", ""},
      {"LISTEN", "0", "4096", "127.0.0.1:631", "0.0.0.0:*", ""},
      {"LISTEN", "0", "511", "0.0.0.0:80", "0.0.0.0:*", ""},
      {"ESTAB", "0", "0", "192.0.2.10:22", "198.51.100.23:51514", ""},
      {"ESTAB", "0", "36", "192.0.2.10:22", "198.51.100.41:60122", ""},
      {"TIME-WAIT", "0", "0", "192.0.2.10:41236", "198.51.100.7:443", ""},
      {"LISTEN", "0", "128", "[::]:22", "[::]:*", ""}}},
    {"ss_tunap.txt",
     {"Netid", "State", "Recv-Q", "Send-Q", "Local Address:Port", "Peer Address:Port", "Process"},
     {{"udp", "UNCONN", "0", "0", "127.0.0.1:323", "0.0.0.0:*", R"(users:(("chronyd",pid=645,fd=5)))"},
      {"tcp", "LISTEN", "0", "128", "0.0.0.0:22", "0.0.0.0:*", R"(users:(("sshd",pid=812,fd=3)))"},
      {"tcp", "ESTAB", "0", "0", "192.168.1.10:22", "192.168.1.20:51514",
       R"(users:(("sshd",pid=2301,fd=4),("sshd",pid=2288,fd=4)))"},
      {"tcp", "LISTEN", "0", "128", "[::]:22", "[::]:*", R"(users:(("sshd",pid=812,fd=4)))"}}},
    {"netstat_tan.txt",
     {"Proto", "Recv-Q", "Send-Q", "Local Address", "Foreign Address", "State"},
     {{"tcp", "0", "0", "0.0.0.0:22", "0.0.0.0:*", "LISTEN"},
      {"tcp", "0", "0", "127.0.0.1:631", "0.0.0.0:*", "LISTEN"},
      {"tcp", "0", "36", "192.168.1.10:22", "192.168.1.20:51514", "ESTABLISHED"},
      {"tcp6", "0", "0", ":::22", ":::*", "LISTEN"}}},
    {"lsblk.txt",
     {"NAME", "MAJ:MIN", "RM", "SIZE", "RO", "TYPE", "MOUNTPOINTS"},
     {{"sda", "8:0", "0", "238.5G", "0", "disk", ""},
      {"├─sda1", "8:1", "0", "512M", "0", "part", "/boot/efi"},
      {"├─sda2", "8:2", "0", "237.1G", "0", "part", "/"},
      {"└─sda3", "8:3", "0", "976M", "0", "part", "[SWAP]"},
      {"sr0", "11:0", "1", "1024M", "0", "rom", ""}}},
    {"who.txt", // no header line: the first session names the columns
     {"admin", "tty1", "2025-03-11", "06:58"},
     {{"admin", "pts/0", "2025-03-11", "07:02 (192.168.1.20)"},
      {"backup", "pts/1", "2025-03-11", "07:10 (192.168.1.21)"}}},
    {"mount.txt", // nothing lines up, but every line has as many words as the first: word by word
     {"sysfs", "on", "/sys", "type", "sysfs (2)", "(rw,nosuid,nodev,noexec,relatime)"},
     {{"proc", "on", "/proc", "type", "proc", "(rw,nosuid,nodev,noexec,relatime)"},
      {"/dev/sda2", "on", "/", "type", "ext4", "(rw,relatime,errors=remount-ro)"},
      {"/dev/sda1", "on", "/boot/efi", "type", "vfat", "(rw,relatime,fmask=0077,dmask=0077)"}}},
    {"df_h.txt",
     {"Filesystem", "Size", "Used", "Avail", "Use%", "Mounted on"},
     {{"udev", "3.9G", "0", "3.9G", "0%", "/dev"},
      {"tmpfs", "793M", "1.6M", "792M", "1%", "/run"},
      {"/dev/sda2", "233G", "41G", "181G", "19%", "/"},
      {"/dev/sda1", "511M", "5.9M", "506M", "2%", "/boot/efi"},
      {"/dev/sdb1", "1.8T", "1.2T", "604G", "67%", "/mnt/Backup Disk"}}},
    {"docker_ps.txt",
     {"CONTAINER ID", "IMAGE", "COMMAND", "CREATED", "STATUS", "PORTS", "NAMES"},
     {{"4f1c2a9b7d3e", "nginx:1.25", "\"/docker-entrypoint.…\"", "2 hours ago", "Up 2 hours",
       "0.0.0.0:8080->80/tcp, :::8080->80/tcp", "web"},
      {"9a8b7c6d5e4f", "postgres:16", "\"docker-entrypoint.s…\"", "3 days ago", "Up 3 days (healthy)", "5432/tcp",
       "db"},
      {"1b2c3d4e5f60", "redis:7", "\"docker-entrypoint.s…\"", "About a minute", "Exited (0) 5 seconds ago", "",
       "cache"}}},
    {"systemctl_list_units.txt", // the failure mark stands left of the unit names: a column of its own
     {"", "UNIT", "LOAD", "ACTIVE", "SUB", "DESCRIPTION"},
     {{"", "cron.service", "loaded", "active", "running", "Regular background program processing daemon"},
      {"", "dbus.service", "loaded", "active", "running", "D-Bus System Message Bus"},
      {"●", "nginx.service", "loaded", "failed", "failed", "A high performance web server and a reverse proxy server"},
      {"", "ssh.service", "loaded", "active", "running", "OpenBSD Secure Shell server"},
      {"", "systemd-journald.service", "loaded", "active", "running", "Journal Service"}}},
    {"dpkg_l.txt",
     {"||/", "Name", "Version", "Architecture", "Description"},
     {{"ii", "adduser", "3.134", "all", "add and remove users and groups"},
      {"ii", "apt", "2.6.1", "amd64", "commandline package manager"},
      {"rc", "libssl1.1:amd64", "1.1.1n-0", "amd64", "Secure Sockets Layer toolkit - shared libraries"}}},
    {"vmstat_1_3.txt", // wide counters push values right of their headers
     {"r", "b", "swpd", "free", "buff", "cache", "si", "so", "bi", "bo", "in", "cs", "us", "sy", "id", "wa", "st"},
     {{"2", "0", "0", "19186872", "35708", "4104424", "0", "0", "48", "584", "236", "202", "55", "17", "28", "0", "0"},
      {"1", "0", "0", "19186104", "35708", "4104432", "0", "0", "4", "364", "2272", "1919", "4", "2", "94", "0", "0"},
      {"0", "0", "0", "19185980", "35716", "4104440", "0", "0", "24", "1140", "2232", "1874", "3", "1", "96", "0",
       "0"}}},
    {"free_h.txt",
     {"", "total", "used", "free", "shared", "buff/cache", "available"},
     {{"Mem:", "7.7Gi", "2.1Gi", "3.2Gi", "210Mi", "2.4Gi", "5.3Gi"}, {"Swap:", "975Mi", "0B", "975Mi", "", "", ""}}},
    {"ps_aux.txt",
     {"USER", "PID", "%CPU", "%MEM", "VSZ", "RSS", "TTY", "STAT", "START", "TIME", "COMMAND"},
     {{"root", "1", "0.0", "0.1", "167752", "11924", "?", "Ss", "06:40", "0:02", "/sbin/init splash"},
      {"root", "612", "0.0", "0.0", "15424", "9012", "?", "Ss", "06:40", "0:00",
       "sshd: /usr/sbin/sshd -D [listener] 0 of 10-100 startups"},
      {"www-data", "1204", "1.5", "0.4", "55320", "36100", "?", "S", "06:41", "0:12", "nginx: worker process"},
      {"admin", "2301", "0.0", "0.0", "8964", "5420", "pts/0", "Ss", "07:02", "0:00", "-bash"}}},
    {"ps_aux_six_digit_rss.txt", // a six-digit RSS crosses the blank before "TTY" and pushes the terminal right
     {"USER", "PID", "%CPU", "%MEM", "VSZ", "RSS", "TTY", "STAT", "START", "TIME", "COMMAND"},
     {{"root", "1", "0.0", "0.1", "167752", "11924", "?", "Ss", "06:40", "0:02", "/sbin/init splash"},
      {"root", "2", "0.0", "0.0", "0", "0", "?", "S", "06:40", "0:00", "[kthreadd]"},
      {"root", "3", "0.0", "0.0", "0", "0", "?", "I<", "06:40", "0:00", "[rcu_gp]"},
      {"root", "14", "0.0", "0.0", "0", "0", "?", "S", "06:40", "0:01", "[ksoftirqd/0]"},
      {"root", "284", "0.0", "0.2", "57312", "17420", "?", "Ss", "06:40", "0:01", "/lib/systemd/systemd-journald"},
      {"root", "612", "0.0", "0.0", "15424", "9012", "?", "Ss", "06:40", "0:00", "sshd: /usr/sbin/sshd -D [listener] 0 of 10-100 startups"},
      {"postgres", "931", "0.1", "1.8", "215820", "143720", "?", "Ss", "06:41", "0:09", "/usr/lib/postgresql/15/bin/postgres -D /var/lib/postgresql/15/main"},
      {"postgres", "958", "0.0", "0.3", "215952", "25864", "?", "Ss", "06:41", "0:00", "postgres: 15/main: checkpointer"},
      {"www-data", "1204", "1.5", "0.4", "55320", "36100", "?", "S", "06:41", "0:12", "nginx: worker process"},
      {"alice", "2301", "0.0", "0.0", "8964", "5420", "pts/0", "Ss", "07:02", "0:00", "-bash"},
      {"alice", "2458", "4.2", "5.3", "2911436", "412088", "?", "Sl", "07:05", "3:41", "/usr/lib/firefox-esr/firefox-esr"},
      {"alice", "2533", "0.3", "0.9", "412316", "72840", "pts/1", "Sl+", "07:06", "0:04", "/usr/bin/python3 -m http.server 8000"},
      {"bob", "2790", "0.0", "0.0", "8964", "5312", "pts/2", "Ss+", "07:10", "0:00", "-bash"},
      {"alice", "3105", "0.0", "0.0", "11204", "4096", "pts/0", "R+", "07:21", "0:00", "ps aux"}}},
    {"ip_br_a.txt", // no header line: the loopback line names the columns
     {"lo", "UNKNOWN", "127.0.0.1/8 ::1/128"},
     {{"enp1s0", "UP", "192.168.1.10/24 fe80::5054:ff:fe12:3456/64"},
      {"wlp2s0", "DOWN", ""},
      {"docker0", "DOWN", "172.17.0.1/16"}}},
    {"last.txt", // no header line; the "wtmp begins" footer after the blank line is no row
     {"admin", "pts/0", "192.168.1.20", "Tue", "Mar", "11", "07:02", "still", "logged in"},
     {{"admin", "tty1", "", "Tue", "Mar", "11", "06:58", "still", "logged in"},
      {"reboot", "system boot", "6.1.0-28-amd64", "Tue", "Mar", "11", "06:40", "still", "running"},
      {"backup", "pts/1", "192.168.1.21", "Mon", "Mar", "10", "22:15 -", "22:40", "(00:25)"}}},
};

// All fixtures run in one test, so SCOPED_TRACE tags any failure with the file it came from.
TEST(AlignedReader, realOutputs)
{
    for (const FixtureCase &c : fixtureCases) {
        SCOPED_TRACE(c.file);
        const std::string output = parser_test::fixture(std::string("aligned/") + c.file);
        // ASSERT returns from the whole test body, so an empty or missing fixture also skips every
        // later file instead of producing a confusing row mismatch.
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(readRows(output), parser_test::rows(c.headers, c.cells));
    }
}

// Layouts that each need one rule, small enough to read at a glance.
const parser_test::Case layoutCases[] = {
    {"left- and right-aligned columns",
     "NAME      SIZE  OWNER\n"
     "a.txt        1  root\n"
     "big.iso  12345  www-data\n",
     {"NAME", "SIZE", "OWNER"}, {{"a.txt", "1", "root"}, {"big.iso", "12345", "www-data"}}},
    {"a value overflowing into the gutter stays in the column it starts in",
     "NAME   TYPE  STATE\n"
     "short  a     up\n"
     "averyverylongname b up\n",
     {"NAME", "TYPE", "STATE"}, {{"short", "a", "up"}, {"averyverylongname", "b", "up"}}},
    {"the last column takes the rest of the line, also far right of its header",
     "ID  NOTE\n1   one two    three\n2   x\n",
     {"ID", "NOTE"}, {{"1", "one two    three"}, {"2", "x"}}},
    {"tabs expand to the next multiple of 8",
     "NAME\tSIZE\tKIND\nab\t1\tfile\nabcdefghij\t22\tdir\n",
     // "abcdefghij" runs to column 10, so its tab reaches column 16: the size column.
     {"NAME", "SIZE", "KIND"}, {{"ab", "1", "file"}, {"abcdefghij", "22", "dir"}}},
    {"wide characters take two columns",
     "NAME    SIZE\n日本語  1\nabc     2\n",
     {"NAME", "SIZE"}, {{"日本語", "1"}, {"abc", "2"}}},
    {"repeated header and title lines are no rows",
     "group -- stats --\n a   b   c\n 1   2   3\ngroup -- stats --\n a   b   c\n 4   5   6\n",
     {"a", "b", "c"}, {{"1", "2", "3"}, {"4", "5", "6"}}},
    {"a rule under the header is no row",
     "NAME  SIZE\n----  ----\nx     1\n",
     {"NAME", "SIZE"}, {{"x", "1"}}},
    {"a section after a blank line that follows the columns stays",
     "NAME  SIZE\nx     1\n\ny     2\n",
     {"NAME", "SIZE"}, {{"x", "1"}, {"y", "2"}}},
    {"a prose section after a blank line is left out",
     "NAME     SIZE  KIND\nalpha    1     file\nbeta     22    dir\n\nThese are all the entries that we found here.\n",
     {"NAME", "SIZE", "KIND"}, {{"alpha", "1", "file"}, {"beta", "22", "dir"}}},
    {"a header word named twice keeps both columns",
     "NAME  NAME\na     b\n",
     {"NAME", "NAME (2)"}, {{"a", "b"}}},
    {"carriage-return line ends change nothing",
     "NAME  SIZE\r\nx     1\r\n",
     {"NAME", "SIZE"}, {{"x", "1"}}},
    {"a line with fewer values leaves the rest empty",
     "A    B    C\n1    2    3\n4\n",
     {"A", "B", "C"}, {{"1", "2", "3"}, {"4", "", ""}}},
    {"values hugging both words around a single blank part them, also where a wider one pushes past it",
     "ID   RSS TTY    CMD\n"
     "1    924 ?      init splash\n"
     "2    1437 ?     nginx: worker\n"
     "3    512 pts/0  bash\n",
     {"ID", "RSS", "TTY", "CMD"},
     {{"1", "924", "?", "init splash"}, {"2", "1437", "?", "nginx: worker"}, {"3", "512", "pts/0", "bash"}}},
    {"values crossing a single blank without hugging the words keep one title",
     "Use%  Mounted on\n"
     "1%    /\n"
     "2%    /dev/shm\n",
     {"Use%", "Mounted on"}, {{"1%", "/"}, {"2%", "/dev/shm"}}},
    {"a last header word over nothing, with every line padded to its end, is a column of its own",
     "NAME  PEER PROC\n"
     "x     1.2       \n"
     "y     3.4       \n",
     {"NAME", "PEER", "PROC"}, {{"x", "1.2", ""}, {"y", "3.4", ""}}},
    {"a last header word over nothing, with lines that stop short of it, stays in the title",
     "NAME  PEER PROC\n"
     "x     1.2\n"
     "y     3.4       \n",
     {"NAME", "PEER PROC"}, {{"x", "1.2"}, {"y", "3.4"}}},
    {"one data line: a two-word value under a two-word header stays whole",
     "Size  Mounted on\n1G    /mnt/Backup Disk\n",
     {"Size", "Mounted on"}, {{"1G", "/mnt/Backup Disk"}}},
    {"header only gives no rows", "NAME  SIZE\n", Rows{}},
    {"empty output gives no rows", "", Rows{}},
    {"blank output gives no rows", "  \n\n \n", Rows{}},
};

// Each inline layout carries its own description as the trace, which names the failing rule among
// the loop's cases.
TEST(AlignedReader, layouts)
{
    for (const parser_test::Case &c : layoutCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readRows(c.output), c.expected);
    }
}

TEST(AlignedReader, lineKindsNameEveryLine)
{
    // Kinds are only checked here; the rows of the same file are pinned in fixtureCases.
    const std::string output = parser_test::fixture("aligned/systemctl_list_units.txt");
    const std::vector<Kind> kinds = AlignedReader::lineKinds(output);
    // Thirteen kinds for thirteen lines: the header, five unit rows, a blank line, five legend
    // lines under the table and a last blank entry. The explanation under the table is thus
    // classified and never read as rows.
    const std::vector<Kind> expected = {Kind::header, Kind::row, Kind::row, Kind::row, Kind::row, Kind::row,
                                        Kind::blank, Kind::legend, Kind::legend, Kind::legend, Kind::legend,
                                        Kind::legend, Kind::blank};
    EXPECT_EQ(kinds, expected);

    const std::vector<Kind> dpkg = AlignedReader::lineKinds(parser_test::fixture("aligned/dpkg_l.txt"));
    // Three lines above the header and a rule under it are told apart from rows, which is why the
    // dpkg rows in fixtureCases start with the first package.
    const std::vector<Kind> dpkgExpected = {Kind::aboveHeader, Kind::aboveHeader, Kind::aboveHeader, Kind::header,
                                            Kind::rule, Kind::row, Kind::row, Kind::row, Kind::blank};
    EXPECT_EQ(dpkg, dpkgExpected);
}

// Random column-aligned text: a header of words (some multi-word), rows of values padded left
// or right, now and then a value that overflows, a blank line, a tab, a wide character, a line
// of prose, a repeated header.
std::string randomTable(std::mt19937 &rng)
{
    // Returns a value in [0, n); n must be at least 1, or the modulo divides by zero.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Values chosen to hit the rules above: a blank inside a value, multi-byte and wide
    // characters, a tab, punctuation-only tokens and a long number.
    static const char *const pieces[] = {"a", "bb", "ccc", "日本", "x y", "/mnt/Backup Disk", "0.0.0.0:22", "-",
                                         "é", "\t", "Up 2 hours", "||", "==", "1234567"};
    // One to six columns, each given a width of 2 to 11 bytes.
    const int columns = 1 + pick(6);
    std::vector<int> widths;
    std::string header;
    for (int c = 0; c < columns; ++c) {
        const int w = 2 + pick(10);
        widths.push_back(w);
        // About a quarter of the titles are two words, so multi-word titles occur. The rest are a
        // letter from 'A' onward plus "COL", which stay distinct because there are at most six
        // columns.
        std::string name = pick(4) == 0 ? "Local Address" : std::string(1, static_cast<char>('A' + c)) + "COL";
        // Pads but never cuts. "Local Address" is 13 bytes, so in a column of width 5 it keeps all
        // 13 and the header runs wider than the values below it.
        name.resize(static_cast<std::size_t>(std::max<int>(w, static_cast<int>(name.size()))), ' ');
        // One to three blanks between titles; a single blank is the tight case the reader must
        // still split.
        header += name + std::string(static_cast<std::size_t>(1 + pick(3)), ' ');
    }
    // About one table in five gets a title line above its header.
    std::string out = pick(5) == 0 ? "Some title over the table\n" : "";
    out += header + "\n";
    // Zero to eleven lines, so header-only tables also occur.
    const int rows = pick(12);
    for (int r = 0; r < rows; ++r) {
        // Three of the twelve choices replace a data line with a blank line, a repeated header or
        // a prose line.
        switch (pick(12)) {
        case 0: out += "\n"; continue;
        case 1: out += header + "\n"; continue;
        case 2: out += "A line of prose that runs across all of the columns.\n"; continue;
        default: break;
        }
        std::string line;
        for (int c = 0; c < columns; ++c) {
            // About one value in six is empty, leaving only padding in that column.
            std::string value = pick(6) == 0 ? "" : pieces[pick(static_cast<int>(std::size(pieces)))];
            const std::size_t w = static_cast<std::size_t>(widths[static_cast<std::size_t>(c)]);
            // Padding is counted in bytes and put on a random side, for left- or right-aligned
            // columns. "日本" is 6 bytes but 4 columns wide, so in a width-8 column it gets 2 blanks
            // and ends two columns short. Values longer than the width, such as "/mnt/Backup
            // Disk", get no padding and overflow into the gutter, shifting the rest of the line.
            if (value.size() < w)
                value = pick(2) ? value + std::string(w - value.size(), ' ') : std::string(w - value.size(), ' ') + value;
            // One to three blanks also follow the last value, so lines often end in blanks.
            line += value + std::string(static_cast<std::size_t>(1 + pick(3)), ' ');
        }
        out += line + "\n";
    }
    // The text always ends in a line feed at this point; about a third of the outputs lose it, so
    // an unterminated last line is covered too.
    if (pick(3) == 0)
        out.pop_back();
    return out;
}

// The non-blank bytes of a text, in order (white space of the text rules taken out).
std::string nonBlank(std::string_view s)
{
    // text::spaceAt gives the byte length of a space at i, or 0 if there is none, so a multi-byte
    // space is skipped as a unit. Every other byte is copied one at a time, which still rebuilds
    // multi-byte characters in order.
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = text::spaceAt(s, i);
        if (n != 0) {
            i += n;
            continue;
        }
        out += s[i++];
    }
    return out;
}

TEST(AlignedReader, everyNonBlankCharacterOfARowLandsInOneCell)
{
    // A fixed seed makes the 3000 tables the same on every run, and the trace prints the whole
    // table, so a failure can be reproduced.
    std::mt19937 rng(13);
    for (int round = 0; round < 3000; ++round) {
        const std::string output = randomTable(rng);
        SCOPED_TRACE(output);
        const ParsedTable table = AlignedReader::read(output);
        const std::vector<Kind> kinds = AlignedReader::lineKinds(output);
        const std::vector<std::string_view> lines = text::splitLines(output);
        // The walk below steps through kinds and lines together, so lineKinds must give exactly
        // one kind per line as text::splitLines splits the text.
        ASSERT_EQ(kinds.size(), lines.size());
        std::size_t row = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (kinds[i] != Kind::row) {
                // A line marked blank must really be blank; the other kinds that are not rows are
                // only skipped here.
                EXPECT_TRUE(kinds[i] != Kind::blank || text::isBlank(lines[i]));
                continue;
            }
            // Table rows are expected in the order their lines appear, so the counter maps each
            // row line to the next table row.
            ASSERT_LT(row, table.rowCount());
            std::string cells;
            // Joining the non-blank bytes of all cells in column order must rebuild the line's own
            // non-blank bytes. This proves nothing is dropped, repeated or moved out of order,
            // while ignoring how blanks were trimmed or collapsed inside cells.
            for (std::size_t c = 0; c < table.columnCount(); ++c)
                cells += nonBlank(table.cell(row, c));
            EXPECT_EQ(cells, nonBlank(lines[i]));
            ++row;
        }
        // Also catches table rows that no row line accounts for.
        EXPECT_EQ(row, table.rowCount());
    }
}

TEST(AlignedReader, partsJoinToTheWhole)
{
    // A seed of its own, so these tables differ from those of the test above.
    std::mt19937 rng(31);
    for (int round = 0; round < 120; ++round) {
        std::string output = randomTable(rng);
        // Longer bodies, so that there is something to cut.
        for (int k = 0; k < 3; ++k)
            output += randomTable(rng);
        SCOPED_TRACE(output);
        const Rows whole = readRows(output);
        // A minimum part of 1 allows the smallest parts and 40 forces larger ones; the 5 stays the
        // same in both runs.
        for (std::size_t minPart : {std::size_t{1}, std::size_t{40}}) {
            Rows joined;
            // Each part's rows are moved out of the value toRows returns. Their concatenation must
            // equal one read of the whole text, so cutting never splits, repeats or drops a row,
            // even where a part starts after a repeated header or prose.
            for (const ParsedTable &part : AlignedReader::readInParts(output, 5, minPart))
                for (ParsedTable::Row &r : part.toRows())
                    joined.push_back(std::move(r));
            EXPECT_EQ(joined, whole) << "minimum part " << minPart;
            // The one table the grid shows: the parts' lines appended to the first part's.
            EXPECT_EQ(ParsedTable::joined(AlignedReader::readInParts(output, 5, minPart)).toRows(), whole)
                << "joined, minimum part " << minPart;
        }
    }
}

} // namespace
