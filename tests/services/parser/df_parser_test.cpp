/*
 * Checks that DfParser splits df output into a header list and rows of white-space-separated
 * fields. On the header line, "Mounted" directly followed by "on" becomes one title. On a data
 * line, fields beyond the header count are joined with single spaces into the last column. Inline
 * cases go through expectCases under the "df -h" command and a fixture file goes through rowsOf,
 * while the header pairing and the join are also checked on a DfParser directly through getHeaders
 * and parse.
 */
#include "parser_test_support.h"

#include "services/parser/df_parser.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::Cells;
using parser_test::fixture;
using parser_test::rows;
using parser_test::rowsOf;

using Headers = std::vector<std::string>;

// "Mounted on" counts as one title though it is two words.
const Headers kUsual = {"Filesystem", "Size", "Used", "Avail", "Use%", "Mounted on"};

// Fields are split on any white space, multi-byte spaces included. A line with more fields than
// headers has its extras joined into the last cell, so "/media/My   Disk  2" becomes "/media/My
// Disk 2". A line with fewer fields leaves the remaining cells empty, and a device name alone on
// its line stays a row of its own.
const Case cases[] = {
    {"file system type column gives seven",
     "Filesystem     Type 1K-blocks     Used Available Use% Mounted on\n"
     "/dev/nvme0n1p2 ext4 244568380 17015012 215037568   8% /\n",
     {"Filesystem", "Type", "1K-blocks", "Used", "Available", "Use%", "Mounted on"},
     {{"/dev/nvme0n1p2", "ext4", "244568380", "17015012", "215037568", "8%", "/"}}},
    {"inode variant keeps one mount column",
     "Filesystem       Inodes  IUsed    IFree IUse% Mounted on\n"
     "tmpfs           3085265      1  3085264    1% /dev/shm\n",
     {"Filesystem", "Inodes", "IUsed", "IFree", "IUse%", "Mounted on"},
     {{"tmpfs", "3085265", "1", "3085264", "1%", "/dev/shm"}}},
    {"mount point with spaces stays whole, runs reduced",
     "Filesystem Size Used Avail Use% Mounted on\n/dev/sdb1 1G 1M 1G 1% /media/My   Disk  2\n",
     kUsual, {{"/dev/sdb1", "1G", "1M", "1G", "1%", "/media/My Disk 2"}}},
    {"device name alone on its line, values on the next",
     "Filesystem 1K-blocks Used Available Use% Mounted on\n"
     "/dev/mapper/vg0-a-very-long-logical-volume\n"
     "                 1000  100   900  10% /home\n",
     {"Filesystem", "1K-blocks", "Used", "Available", "Use%", "Mounted on"},
     {{"/dev/mapper/vg0-a-very-long-logical-volume", "", "", "", "", ""},
      {"1000", "100", "900", "10%", "/home", ""}}},
    {"no line feed gives no rows", "Filesystem Size Used Avail Use% Mounted on", kUsual, {}},
    {"header and line feed only gives no rows", "Filesystem Size Used Avail Use% Mounted on\n", kUsual, {}},
    {"blank lines, white space too, are dropped",
     "Filesystem Size Used Avail Use% Mounted on\n\n  \t \ntmpfs 1 0 1 0% /run\n\n", kUsual,
     {{"tmpfs", "1", "0", "1", "0%", "/run"}}},
    {"short line is taken as it is", "Filesystem Size Used Avail Use% Mounted on\nnone 1\n", kUsual,
     {{"none", "1", "", "", "", ""}}},
    {"indentation and carriage returns are trimmed",
     "  Filesystem Size Mounted on\r\n   tmpfs 1G /run\r\n", {"Filesystem", "Size", "Mounted on"},
     {{"tmpfs", "1G", "/run"}}},
    {"Mounted without on stays one header", "Filesystem Size Mounted\nfs 1 /a b\n",
     {"Filesystem", "Size", "Mounted"}, {{"fs", "1", "/a b"}}},
    {"empty first line: one empty header takes each line joined", "\na  b\tc\n", {""}, {{"a b c"}}},
    {"multi-byte spaces separate, the join uses one space",
     "Filesystem\u00a0Size Mounted\u3000on\nfs 1G /mnt/a\u2003b\n", {"Filesystem", "Size", "Mounted on"},
     {{"fs", "1G", "/mnt/a b"}}},
};

TEST(DfParser, rows)
{
    expectCases("df -h", cases);
}

TEST(DfParser, usualSixColumnTable)
{
    EXPECT_EQ(rowsOf("df -h", fixture("df/usual-human-sizes.txt")),
              rows(kUsual, {{"/dev/nvme0n1p2", "234G", "17G", "205G", "8%", "/"},
                            {"tmpfs", "1.6G", "0", "1.6G", "0%", "/run/user/1000"}}));
}

TEST(DfParser, mountedOnPairing)
{
    struct HeaderCase {
        std::string_view firstLine;
        Headers headers;
    };
    // Pairing is case-sensitive and needs "on" right after "Mounted", with any white space between
    // them. Each word pairs once: in "Mounted Mounted on on" only the second "Mounted" takes the
    // first "on".
    const HeaderCase headerCases[] = {
        {"Mounted on Size", {"Mounted on", "Size"}},
        {"A Mounted  \t on", {"A", "Mounted on"}},
        {"mounted on", {"mounted", "on"}},
        {"Mounted On", {"Mounted", "On"}},
        {"Mounted Mounted on on", {"Mounted", "Mounted on", "on"}},
        {"Mounted on Mounted on", {"Mounted on", "Mounted on"}},
        {"on Mounted", {"on", "Mounted"}},
        {"Mountedon", {"Mountedon"}},
        {"", {""}},
    };
    const DfParser parser;
    for (const HeaderCase &c : headerCases) {
        SCOPED_TRACE(c.firstLine);
        // A line end and a data line are appended so that the input has the shape of real output;
        // the expected headers come from the first line alone.
        EXPECT_EQ(parser.getHeaders(std::string(c.firstLine) + "\nx"), c.headers);
    }
}

TEST(DfParser, joinCountsTheMergedHeaderAsOne)
{
    // Seven words but six headers: a line of seven fields joins its last two.
    const DfParser parser;
    // The second line has exactly six fields and passes through as it is.
    EXPECT_EQ(parser.parse("Filesystem Size Used Avail Use% Mounted on\na 1 2 3 4% /x y\nb 1 2 3 4% /z\n").toVectors(),
              (std::vector<std::vector<std::string>>{{"a", "1", "2", "3", "4%", "/x y"}, {"b", "1", "2", "3", "4%", "/z"}}));
}

} // namespace
