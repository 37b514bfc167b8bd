/*
 * Maps a cell to a ValueKey that orders cells by what they mean, and tests cells against
 * conditions with those keys. valueKey trims the cell and tries each reading in turn. First comes
 * a quantity: a clock time, or a number with an optional percent, byte-size or duration unit,
 * scaled to bytes or seconds and encoded so its words compare like the number. Next comes a
 * network address (wildcard, IPv4 or IPv6, with an optional port or prefix), laid out by family
 * and suffix; anything else becomes a text key. ValueCondition keeps its operands as trimmed
 * strings, keys them once in bindKeys and matches cell keys against them.
 */
#include "services/value_order.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

using Group = ValueKey::Group;

// The group sits in bits 24 and up of extra, above every address field.
constexpr std::uint32_t groupBits(Group g) noexcept { return std::uint32_t(g) << 24; }

// Address layout of `extra` below the group: family, then what follows the address.
enum Family : std::uint32_t { Wildcard = 0, IPv4 = 1, IPv6 = 2 };
enum Suffix : std::uint32_t { NoSuffix = 0, PrefixSuffix = 1, PortSuffix = 2 };
// Lays out extra as the group, the family at bit 20, the suffix at bit 17 and the value below it.
// The value is either a port code (at most 65,536, which needs all 17 bits) or a prefix length (at
// most 128).
constexpr std::uint32_t addressBits(std::uint32_t family, std::uint32_t suffix, std::uint32_t value) noexcept
{
    return groupBits(Group::address) | family << 20 | suffix << 17 | value;
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
// Accepts space and the ASCII controls from tab through carriage return.
bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) noexcept
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// ---- Quantities ------------------------------------------------------------------------------

// Up to 19 significant digits and a power of ten; digits beyond them only scale the number.
struct Decimal {
    // The significant digits as an integer; the number is digits times ten to the exponent, so
    // "12.5" is held as 125 with exponent -1.
    std::uint64_t digits = 0;
    int exponent = 0;
    bool negative = false;

    long double value() const noexcept
    {
        // Powers of ten up to 10^27 are exact in a 64-bit mantissa, so the one rounding of the
        // multiplication or division keeps equal numbers equal ("0.5" and "0.50").
        static const std::array<long double, 28> powers = [] {
            std::array<long double, 28> p{};
            p[0] = 1;
            for (std::size_t i = 1; i < p.size(); ++i)
                p[i] = p[i - 1] * 10;
            return p;
        }();
        // Exponents of 28 and above fall back to std::pow, which may round.
        const auto power = [](int e) {
            return e < static_cast<int>(powers.size()) ? powers[static_cast<std::size_t>(e)] : std::pow(10.0L, e);
        };
        long double v = static_cast<long double>(digits);
        v = exponent >= 0 ? v * power(exponent) : v / power(-exponent);
        return negative ? -v : v;
    }
};

// Reads a number at the start of s: a sign, digits (grouped by commas in threes, as outputs
// print thousands), a fraction. The length read, or 0 when s does not begin with one.
std::size_t readNumber(std::string_view s, Decimal &out) noexcept
{
    // The sign is read into out without resetting it, so out must start as a fresh Decimal.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        out.negative = s[i] == '-';
        ++i;
    }
    bool anyDigit = false;
    // Appends one digit while digits would not overflow 64 bits, and a kept fraction digit lowers
    // the exponent by one. Past that limit, an integer digit only raises the exponent, since the
    // number still grows tenfold, and a fraction digit is dropped.
    const auto take = [&out](char c, bool fraction) {
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (out.digits < max / 10 || (out.digits == max / 10 && d <= max % 10)) {
            out.digits = out.digits * 10 + d;
            if (fraction)
                --out.exponent;
        } else if (!fraction) {
            ++out.exponent;
        }
    };
    // A comma is skipped only after at most three digits and only before exactly three digits
    // followed by a non-digit or the end. "1,203" reads as 1203, while "1,2034" and "1234,567"
    // stop at the comma and read 1 and 1234.
    std::size_t groupLength = 0;
    for (; i < s.size(); ++i) {
        if (isDigit(s[i])) {
            take(s[i], false);
            anyDigit = true;
            ++groupLength;
        } else if (s[i] == ',' && anyDigit && groupLength <= 3 && i + 3 < s.size() && isDigit(s[i + 1])
                   && isDigit(s[i + 2]) && isDigit(s[i + 3]) && (i + 4 == s.size() || !isDigit(s[i + 4]))) {
            groupLength = 0; // the comma of a group of three
        } else {
            break;
        }
    }
    // A dot counts when digits follow it or precede it: ".5" and "5." are read in full, while a
    // lone "." reads nothing.
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        for (; j < s.size() && isDigit(s[j]); ++j)
            take(s[j], true);
        if (j > i + 1 || anyDigit) {
            anyDigit = anyDigit || j > i + 1;
            i = j;
        }
    }
    // A sign with no digit after it is not a number.
    return anyDigit ? i : 0;
}

// Size units: K, M, G, T, P, E (and k), each optionally followed by "i" and "B"; "B" alone.
bool sizeFactor(std::string_view unit, int &power) noexcept
{
    // Reads powers of 1024 with K as 1 and E as 6, so "MiB", "MB", "Mi" and "M" all give 2. Any
    // lowercase letter other than k fails, and so does any character after the optional "i" and
    // "B".
    if (unit == "B") {
        power = 0;
        return true;
    }
    static constexpr std::string_view letters = "KMGTPE";
    if (unit.empty())
        return false;
    const char first = unit.front() == 'k' ? 'K' : unit.front();
    const std::size_t at = letters.find(first);
    if (at == std::string_view::npos)
        return false;
    unit.remove_prefix(1);
    if (unit.starts_with('i'))
        unit.remove_prefix(1);
    if (unit.starts_with('B'))
        unit.remove_prefix(1);
    if (!unit.empty())
        return false;
    power = static_cast<int>(at + 1);
    return true;
}

bool durationFactor(std::string_view unit, long double &seconds) noexcept
{
    struct Unit {
        std::string_view name;
        long double seconds;
    };
    // Names must match exactly and are case-sensitive. "m" is minutes, a month is 30 days and a
    // year is 365 days.
    static constexpr Unit units[] = {
        {"ms", 0.001L},     {"s", 1},           {"sec", 1},          {"secs", 1},         {"second", 1},
        {"seconds", 1},     {"m", 60},          {"min", 60},         {"mins", 60},        {"minute", 60},
        {"minutes", 60},    {"h", 3600},        {"hour", 3600},      {"hours", 3600},     {"d", 86400},
        {"day", 86400},     {"days", 86400},    {"w", 604800},       {"week", 604800},    {"weeks", 604800},
        {"month", 2592000}, {"months", 2592000}, {"year", 31536000}, {"years", 31536000},
    };
    for (const Unit &u : units) {
        if (u.name == unit) {
            seconds = u.seconds;
            return true;
        }
    }
    return false;
}

// [D-]H:MM:SS[.f] or M:SS[.f]: the groups after the first have two digits each.
bool readClock(std::string_view s, long double &seconds) noexcept
{
    std::uint64_t days = 0;
    bool hasDays = false;
    // Days are up to nine digits before a dash, and are allowed only with all three clock groups.
    // "1-02:03:04.5" is 86,400 + 7,384 + 0.5 = 93,784.5 seconds.
    if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
        if (dash == 0 || dash > 9)
            return false;
        for (std::size_t i = 0; i < dash; ++i) {
            if (!isDigit(s[i]))
                return false;
            days = days * 10 + static_cast<std::uint64_t>(s[i] - '0');
        }
        hasDays = true;
        s.remove_prefix(dash + 1);
    }
    std::uint64_t whole = 0;
    std::size_t i = 0;
    // The first group takes up to twelve digits, and each later ":NN" multiplies the total by 60
    // and adds its two digits, so "12:30" is 750 seconds.
    for (; i < s.size() && isDigit(s[i]) && i < 12; ++i)
        whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (i == 0)
        return false;
    int groups = 1;
    while (i < s.size() && s[i] == ':') {
        if (i + 2 >= s.size() || !isDigit(s[i + 1]) || !isDigit(s[i + 2]))
            return false;
        whole = whole * 60 + static_cast<std::uint64_t>((s[i + 1] - '0') * 10 + (s[i + 2] - '0'));
        ++groups;
        i += 3;
    }
    // One group alone is not a clock, so "12" falls through to readNumber in readQuantity.
    if (groups < 2 || groups > 3 || (hasDays && groups != 3))
        return false;
    Decimal fraction;
    // Anything after the groups must be a dot and at least one digit, and nothing else up to the
    // end.
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size())
            return false;
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            if (!isDigit(s[j]))
                return false;
        }
        if (readNumber(s.substr(i), fraction) != s.size() - i)
            return false;
    }
    seconds = static_cast<long double>(days * 86400 + whole) + fraction.value();
    return true;
}

bool readQuantity(std::string_view s, long double &value, Quantity::Kind &kind) noexcept
{
    // A clock reading is already in seconds, so kind is set before it is tried; clocks are tried
    // before plain numbers.
    kind = Quantity::Kind::seconds;
    if (readClock(s, value))
        return true;
    Decimal number;
    const std::size_t length = readNumber(s, number);
    if (length == 0)
        return false;
    std::string_view unit = s.substr(length);
    value = number.value();
    kind = Quantity::Kind::plain;
    if (unit.empty())
        return true;
    if (unit.front() == ' ') // one space between a number and its unit: "3 days", "12 %"
        unit.remove_prefix(1);
    if (unit == "%") {
        kind = Quantity::Kind::percent;
        return true;
    }
    int power = 0;
    if (sizeFactor(unit, power)) {
        value = std::ldexp(value, 10 * power);
        kind = Quantity::Kind::bytes;
        return true;
    }
    long double seconds = 0;
    if (durationFactor(unit, seconds)) {
        value *= seconds;
        kind = Quantity::Kind::seconds;
        return true;
    }
    return false;
}

// Whether the trimmed cell may begin a quantity at all: the cheap test before reading one.
bool mayBeNumeric(std::string_view s) noexcept
{
    if (s.empty())
        return false;
    const char c = s.front();
    // A leading dot or sign can begin a number, as in ".5" or "-3".
    return isDigit(c) || c == '+' || c == '-' || c == '.';
}

// The magnitude as two words that compare like the number: sign, exponent, then mantissa.
void encodeQuantity(long double v, ValueKey &key) noexcept
{
    // -0 compares equal to 0 and the assignment stores +0, so both get the same key.
    if (v == 0)
        v = 0; // -0 is 0
    // Handles an extended long double with a 64-bit mantissa: the mantissa sits in the first eight
    // bytes, then the sign bit and the 15-bit exponent in the next two.
    if constexpr (std::numeric_limits<long double>::digits == 64) {
        unsigned char bytes[sizeof(long double)] = {};
        std::memcpy(bytes, &v, sizeof v);
        std::uint64_t mantissa;
        std::uint16_t signExponent;
        std::memcpy(&mantissa, bytes, 8);
        std::memcpy(&signExponent, bytes + 8, 2);
        const std::uint64_t exponent = signExponent & 0x7FFFu;
        // Negatives have both words flipped, so a larger magnitude ranks lower: -1 gets hi 0x4000
        // and -2 gets 0x3FFF. Positives start at 0x8000 for zero, with 1 at 0xBFFF and 2 at
        // 0xC000.
        if (signExponent & 0x8000u) {
            key.hi = 0x7FFFu - exponent;
            key.lo = ~mantissa;
        } else {
            key.hi = 0x8000u + exponent;
            key.lo = mantissa;
        }
    } else {
        // Otherwise the double's bits are used: a negative has every bit flipped and a positive
        // gets its sign bit set, so the unsigned word follows the number's order.
        const double d = static_cast<double>(v);
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        key.hi = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
        key.lo = 0;
    }
    key.extra = groupBits(Group::quantity);
}

// ---- Addresses -------------------------------------------------------------------------------

bool readIPv4(std::string_view s, std::uint32_t &address) noexcept
{
    address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < s.size() && isDigit(s[i]) && i - start < 3)
            value = value * 10 + static_cast<unsigned>(s[i++] - '0');
        // A fourth digit in a row makes the parse fail.
        if (i == start || value > 255 || (i < s.size() && isDigit(s[i])))
            return false;
        address = address << 8 | value;
        if (++parts < 4) {
            if (i == s.size() || s[i] != '.')
                return false;
            ++i;
        }
    }
    return i == s.size();
}

bool readIPv6(std::string_view s, std::array<std::uint8_t, 16> &out) noexcept
{
    std::array<std::uint16_t, 8> words{};
    int count = 0;
    int gap = -1; // where "::" stands
    std::size_t i = 0;
    // A leading "::" on its own is the all-zero address; a single leading colon is rejected.
    if (s.starts_with("::")) {
        gap = 0;
        i = 2;
        if (i == s.size()) {
            out.fill(0);
            return true;
        }
    } else if (s.starts_with(':')) {
        return false;
    }
    while (i < s.size()) {
        if (count == 8)
            return false;
        // An IPv4 tail takes the last two words.
        const std::size_t end = s.find(':', i);
        const std::string_view part = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (end == std::string_view::npos && part.find('.') != std::string_view::npos) {
            std::uint32_t v4;
            // The tail needs room for two words, so at most six words may come before it.
            if (count > 6 || !readIPv4(part, v4))
                return false;
            words[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4 >> 16);
            words[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4 & 0xFFFF);
            i = s.size();
            break;
        }
        // Every other group is one to four hex digits, in either case.
        if (part.empty() || part.size() > 4)
            return false;
        unsigned value = 0;
        for (char c : part) {
            unsigned d;
            if (isDigit(c))
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            value = value * 16 + d;
        }
        words[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) {
            i = s.size();
        } else if (s.substr(end).starts_with("::")) {
            // A second "::" is rejected.
            if (gap >= 0)
                return false;
            gap = count;
            i = end + 2;
        } else {
            i = end + 1;
            if (i == s.size())
                return false; // a trailing single colon
        }
    }
    // Without "::" there must be exactly eight words; with it there may be at most seven, since
    // the gap stands for at least one zero word.
    if (gap < 0 ? count != 8 : count > 7)
        return false;
    std::array<std::uint16_t, 8> full{};
    if (gap < 0) {
        full = words;
    } else {
        // The words after the gap move to the end. "fe80::1" has the words fe80 and 1 with the gap
        // after the first, so fe80 stays first and 1 becomes the eighth word.
        const int tail = count - gap;
        for (int k = 0; k < gap; ++k)
            full[static_cast<std::size_t>(k)] = words[static_cast<std::size_t>(k)];
        for (int k = 0; k < tail; ++k)
            full[static_cast<std::size_t>(8 - tail + k)] = words[static_cast<std::size_t>(gap + k)];
    }
    // Each word is stored big-endian as two bytes.
    for (std::size_t k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
        out[2 * k + 1] = static_cast<std::uint8_t>(full[k] & 0xFF);
    }
    return true;
}

// A port ("*" or 0..65535) as its place in the order: "*" first.
bool readPort(std::string_view s, std::uint32_t &code) noexcept
{
    // Codes are port + 1, so "*" takes code 0, ahead of port 0 at code 1.
    if (s == "*") {
        code = 0;
        return true;
    }
    if (s.empty() || s.size() > 5)
        return false;
    std::uint32_t port = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535)
        return false;
    code = port + 1;
    return true;
}

bool readPrefix(std::string_view s, std::uint32_t max, std::uint32_t &prefix) noexcept
{
    // Accepts one to three decimal digits, at most max: 32 for IPv4 and 128 for IPv6.
    if (s.empty() || s.size() > 3)
        return false;
    prefix = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        prefix = prefix * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return prefix <= max;
}

void setIPv4(std::uint32_t v4, std::uint32_t suffix, std::uint32_t value, ValueKey &key) noexcept
{
    // An IPv4 key holds the address in lo and zero in hi.
    key.hi = 0;
    key.lo = v4;
    key.extra = addressBits(IPv4, suffix, value);
}

// An IPv6 address with an optional "%scope" (not part of the order).
bool readScopedIPv6(std::string_view s, std::uint32_t suffix, std::uint32_t value, ValueKey &key) noexcept
{
    // The scope after "%" must not be empty, and it is dropped.
    if (const std::size_t percent = s.find('%'); percent != std::string_view::npos) {
        if (percent + 1 == s.size())
            return false;
        s = s.substr(0, percent);
    }
    std::array<std::uint8_t, 16> bytes;
    if (!readIPv6(s, bytes))
        return false;
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes.data(), mapped, 12) == 0) {
        setIPv4(std::uint32_t(bytes[12]) << 24 | std::uint32_t(bytes[13]) << 16 | std::uint32_t(bytes[14]) << 8 | bytes[15],
                suffix, value, key);
        return true;
    }
    key.hi = 0;
    key.lo = 0;
    // The first eight bytes form hi and the last eight form lo, most significant first.
    for (std::size_t k = 0; k < 8; ++k) {
        key.hi = key.hi << 8 | bytes[k];
        key.lo = key.lo << 8 | bytes[k + 8];
    }
    key.extra = addressBits(IPv6, suffix, value);
    return true;
}

bool readAddress(std::string_view s, ValueKey &key) noexcept
{
    // Forms are tried in this order: wildcard with an optional port, bracketed IPv6 with an
    // optional port, IPv4 with an optional prefix, and IPv4 with a port. Then come IPv6 with a
    // prefix, plain IPv6, and finally unbracketed IPv6 with a port after its last colon.
    if (s.empty())
        return false;
    std::uint32_t value = 0;
    // A wildcard's key words are zero, and "*:80" carries port code 81.
    if (s == "*" || (s.starts_with("*:") && readPort(s.substr(2), value))) {
        key.hi = key.lo = 0;
        key.extra = addressBits(Wildcard, s.size() > 1 ? PortSuffix : NoSuffix, value);
        return true;
    }
    if (s.front() == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view rest = s.substr(close + 1);
        if (rest.empty())
            return readScopedIPv6(s.substr(1, close - 1), NoSuffix, 0, key);
        // After "]" only a ":" and a port may follow.
        return rest.front() == ':' && readPort(rest.substr(1), value)
            && readScopedIPv6(s.substr(1, close - 1), PortSuffix, value, key);
    }
    std::uint32_t v4;
    // A digit-led string with no colon can only be IPv4, either bare or with a "/prefix".
    if (isDigit(s.front()) && s.find(':') == std::string_view::npos) {
        const std::size_t slash = s.find('/');
        if (slash == std::string_view::npos) {
            if (!readIPv4(s, v4))
                return false;
            setIPv4(v4, NoSuffix, 0, key);
            return true;
        }
        if (!readIPv4(s.substr(0, slash), v4) || !readPrefix(s.substr(slash + 1), 32, value))
            return false;
        setIPv4(v4, PrefixSuffix, value, key);
        return true;
    }
    const std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    // IPv4 with a port.
    if (s.find(':') == colon && readIPv4(s.substr(0, colon), v4)) {
        // With a single colon and a valid IPv4 address before it, a bad port fails the whole
        // address instead of letting it be tried as IPv6.
        if (!readPort(s.substr(colon + 1), value))
            return false;
        setIPv4(v4, PortSuffix, value, key);
        return true;
    }
    if (const std::size_t slash = s.find('/'); slash != std::string_view::npos)
        return readPrefix(s.substr(slash + 1), 128, value) && readScopedIPv6(s.substr(0, slash), PrefixSuffix, value, key);
    // The whole string is tried as IPv6 before a trailing port is split off, so "::1" is the
    // loopback address, not "::" with port 1.
    if (readScopedIPv6(s, NoSuffix, 0, key))
        return true;
    // A port after an IPv6 address without brackets, as some tools print it (":::22").
    return readPort(s.substr(colon + 1), value) && readScopedIPv6(s.substr(0, colon), PortSuffix, value, key);
}

} // namespace

ValueKey valueKey(std::string_view cell) noexcept
{
    ValueKey key;
    const std::string_view s = trim(cell);
    long double quantity;
    Quantity::Kind kind;
    // An empty or all-space cell becomes a text key.
    if (!s.empty()) {
        const char c = s.front();
        const bool numeric = mayBeNumeric(s);
        if (numeric && readQuantity(s, quantity, kind)) {
            encodeQuantity(quantity, key);
            return key;
        }
        // Besides the numeric starts, an address may begin with "*", "[", ":" or a hex letter, as
        // "fe80::1" does.
        if ((numeric || c == '*' || c == '[' || c == ':' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            && readAddress(s, key))
            return key;
    }
    // Anything else is keyed as text by the untrimmed cell's address and length, not by its
    // characters.
    key.hi = reinterpret_cast<std::uintptr_t>(cell.data());
    key.lo = cell.size();
    key.extra = groupBits(Group::text);
    return key;
}

std::optional<Quantity> quantityOf(std::string_view cell) noexcept
{
    const std::string_view s = trim(cell);
    long double value;
    Quantity::Kind kind;
    if (!mayBeNumeric(s) || !readQuantity(s, value, kind))
        return std::nullopt;
    // The value is narrowed from long double to double.
    return Quantity{static_cast<double>(value), kind};
}

// Operands are stored trimmed, and their keys are built from these stored strings.
ValueCondition::ValueCondition(Comparison op, std::string operand, std::string upper)
    : m_op(op), m_operand(trim(operand)), m_upper(trim(upper))
{
    bindKeys();
}

ValueCondition &ValueCondition::operator=(const ValueCondition &other)
{
    // Keys are rebuilt rather than copied: a text key holds its string's address, so copied keys
    // would point into other's strings instead of this object's.
    if (this != &other) {
        m_op = other.m_op;
        m_operand = other.m_operand;
        m_upper = other.m_upper;
        bindKeys();
    }
    return *this;
}

void ValueCondition::bindKeys() noexcept
{
    m_low = valueKey(m_operand);
    m_high = valueKey(m_upper);
    // Reversed bounds are swapped, so "between 10 and 1" matches as "between 1 and 10".
    if (m_op == Comparison::between && compareValues(m_high, m_low) < 0)
        std::swap(m_low, m_high);
}

bool ValueCondition::matches(std::string_view cell) const noexcept
{
    // The cell's key is built on each call; the ValueKey overload takes a key that has already
    // been built.
    return matches(valueKey(cell));
}

bool ValueCondition::matches(const ValueKey &cell) const noexcept
{
    // equal and notEqual go by compareValues alone. The ordering operators also need the cell to
    // be in the operand's group, so "> 5" never matches a text or address cell, and between needs
    // the cell in both bounds' groups.
    const int c = compareValues(cell, m_low);
    const bool sameGroup = cell.group() == m_low.group();
    switch (m_op) {
    case Comparison::equal:
        return c == 0;
    case Comparison::notEqual:
        return c != 0;
    case Comparison::less:
        return sameGroup && c < 0;
    case Comparison::lessEqual:
        return sameGroup && c <= 0;
    case Comparison::greater:
        return sameGroup && c > 0;
    case Comparison::greaterEqual:
        return sameGroup && c >= 0;
    case Comparison::between:
        return sameGroup && c >= 0 && cell.group() == m_high.group() && compareValues(cell, m_high) <= 0;
    }
    return false;
}
