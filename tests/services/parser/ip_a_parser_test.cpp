/*
 * Tests the parser for ip a output, which keeps the current interface name while it walks the
 * lines. An interface line starts with ASCII digits, then ": ", then a name that runs to the next
 * colon. If that shape does not match or the name is empty, the previous name stays. Each line
 * whose trimmed text starts with "inet " gives one row: the current name and the text up to the
 * next space. "inet6", link lines and interface lines give no row.
 */
#include "parser_test_support.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::Cells;
using parser_test::fixture;
using parser_test::rows;
using parser_test::rowsOf;

// Fixed titles; the case with empty output still expects them.
const std::vector<std::string> kHeaders = {"Interface", "IP Address"};

const Case cases[] = {
    {"two addresses on one interface",
     "2: eth0: <UP> mtu 1500\n    inet 10.0.0.2/24 brd 10.0.0.255 scope global eth0\n"
     "    inet 10.0.1.2/16 scope global secondary eth0\n",
     kHeaders, {{"eth0", "10.0.0.2/24"}, {"eth0", "10.0.1.2/16"}}},
    {"peer suffix after an at sign stays in the name",
     "7: veth3f2a@if6: <BROADCAST,MULTICAST,UP> mtu 1500\n    inet 172.17.0.1/16 scope global veth3f2a\n",
     kHeaders, {{"veth3f2a@if6", "172.17.0.1/16"}}},
    {"address before any interface has no interface", "    inet 10.1.1.1/8 scope host\n", kHeaders, {{"", "10.1.1.1/8"}}},
    {"interface line without the space keeps the previous interface",
     "1: lo: <LOOPBACK>\n3:eth1: <UP>\n    inet 10.0.0.3/24\n", kHeaders, {{"lo", "10.0.0.3/24"}}},
    {"interface line without a second colon keeps the previous interface",
     "1: lo: <LOOPBACK>\n3: eth1 <UP>\n    inet 10.0.0.3/24\n", kHeaders, {{"lo", "10.0.0.3/24"}}},
    {"empty name keeps the previous interface", "1: lo: x\n2: : y\n inet 1.1.1.1/8\n", kHeaders, {{"lo", "1.1.1.1/8"}}},
    {"an interface line never gives a row, even with an address in it", "1: inet 1.2.3.4: x\n", kHeaders, {}},
    {"indented digits are not an interface line", "1: lo: x\n  2: eth0: y\n inet 1.1.1.1/8\n",
     kHeaders, {{"lo", "1.1.1.1/8"}}},
    {"only ASCII digits open an interface line", "1: lo: x\n\u0662: eth0: y\n inet 1.1.1.1/8\n",
     kHeaders, {{"lo", "1.1.1.1/8"}}},
    {"name runs to the next colon, spaces included", "12: a b@c: x\n inet 1.1.1.1/8\n", kHeaders, {{"a b@c", "1.1.1.1/8"}}},
    {"two spaces after the word give an empty address", "1: lo: x\n    inet  127.0.0.1/8 scope host\n",
     kHeaders, {{"lo", ""}}},
    {"tab after the word is no address line", "1: lo: x\n    inet\t127.0.0.1/8\n", kHeaders, {}},
    {"address alone on its line, carriage return trimmed", "1: lo: x\r\n    inet 127.0.0.1/8\r\n",
     kHeaders, {{"lo", "127.0.0.1/8"}}},
    {"IPv6 lines give no rows", "1: lo: x\n    inet6 ::1/128 scope host\n", kHeaders, {}},
    {"interface without an IPv4 address gives no row",
     "3: enp4s0: <BROADCAST,MULTICAST> mtu 1500\n    link/ether 3c:52:82:4a:1f:08 brd ff:ff:ff:ff:ff:ff\n", kHeaders, {}},
    {"empty output", "", kHeaders, {}},
};

TEST(IpAParser, rows)
{
    // Every case runs under the command line "ip a".
    expectCases("ip a", cases);
}

TEST(IpAParser, addressListing)
{
    // Only the IPv4 address lines give rows, one for each interface that has one.
    EXPECT_EQ(rowsOf("ip a", fixture("ip/addresses-with-ipv6.txt")),
              rows(kHeaders, {{"lo", "127.0.0.1/8"}, {"wlp2s0", "192.168.1.23/24"}}));
}

TEST(IpAParser, otherListingsGiveNoRows)
{
    // None of these three outputs gives a row under its command line.
    EXPECT_TRUE(rowsOf("ip r", fixture("ip/routes.txt")).empty());
    EXPECT_TRUE(rowsOf("ip -br a", fixture("ip/brief-addresses.txt")).empty());
    // This output has an interface line but no "inet " line, and an interface line alone never
    // makes a row.
    EXPECT_TRUE(rowsOf("ip link", "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n    link/loopback 00:00:00:00:00:00\n").empty());
}

} // namespace
