/*
 * These out-of-line helpers are built on the header's forEachLine and forEachField; they collect
 * lines or fields as views into the input, or only count them.
 */
#include "services/parser/text_rules.h"

#include <cstring>

namespace text {

std::vector<std::string_view> splitLines(std::string_view s)
{
    std::vector<std::string_view> lines;
    forEachLine(s, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

std::size_t lineCount(std::string_view s) noexcept
{
    // The count starts at 1 because forEachLine gives one line even for empty text, so "a\nb\n"
    // counts 3.
    std::size_t count = 1;
    const char *p = s.data();
    const char *const end = p + s.size();
    while (p != end) {
        const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr)
            break;
        ++count;
        p = static_cast<const char *>(nl) + 1;
    }
    return count;
}

std::vector<std::string_view> fieldSplit(std::string_view s)
{
    std::vector<std::string_view> fields;
    forEachField(s, 1, [&](std::string_view f) { fields.push_back(f); });
    return fields;
}

std::vector<std::string_view> columnSplit(std::string_view s)
{
    std::vector<std::string_view> fields;
    // With a minimum run of 2, single spaces stay inside a column: "Active  unit x" splits into
    // "Active" and "unit x".
    forEachField(s, 2, [&](std::string_view f) { fields.push_back(f); });
    return fields;
}

std::size_t fieldCount(std::string_view s)
{
    std::size_t count = 0;
    // This counts the same fields fieldSplit would build, including the empty one that leading
    // white space gives.
    forEachField(s, 1, [&](std::string_view) { ++count; });
    return count;
}

} // namespace text
