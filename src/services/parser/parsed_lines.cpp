#include "services/parser/parsed_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

std::vector<std::string> ParsedLines::Line::toStrings() const
{
    std::vector<std::string> out;
    out.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i)
        out.emplace_back((*this)[i]);
    return out;
}

std::vector<std::vector<std::string>> ParsedLines::toVectors() const
{
    std::vector<std::vector<std::string>> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.push_back((*this)[i].toStrings());
    return out;
}

ParsedLines ParsedLines::joined(std::vector<ParsedLines> parts)
{
    ParsedLines whole;
    if (parts.size() > 1) {
        std::size_t lineCount = 0, fieldCount = 0;
        std::uint64_t textBytes = 0;
        for (const ParsedLines &part : parts) {
            lineCount += part.size();
            fieldCount += part.fieldCount();
            textBytes += part.textBytes();
        }
        whole = std::move(parts.front());
        whole.reserve(lineCount, fieldCount, static_cast<std::size_t>(textBytes));
    }
    for (ParsedLines &part : parts)
        whole.append(std::move(part));
    whole.shrinkToFit();
    return whole;
}

namespace {

// While a part is copied into the whole, the part's pages already copied go back to the system,
// so that a join holds the whole and the rest of the parts, never the whole and all of them (with
// two parts, that was half a table more at the peak). Only whole pages inside the block are given
// back: the block is freed right after, so their contents are never read again.
class ConsumedPages {
public:
    explicit ConsumedPages(const void *block) : m_done(reinterpret_cast<std::uintptr_t>(block)) {}
    // Everything before `upTo` has been copied.
    void release(const void *upTo)
    {
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(upTo);
        if (end >= m_done + kMinRelease) {
            pages::giveBack(reinterpret_cast<void *>(m_done), end - m_done);
            m_done = end;
        }
    }

private:
    static constexpr std::uintptr_t kMinRelease = std::uintptr_t{4} << 20;
    std::uintptr_t m_done;
};

// How many values one step of a join copies before giving the copied pages back.
constexpr std::size_t kJoinStepBytes = std::size_t{8} << 20;

} // namespace

void ParsedLines::append(ParsedLines &&other)
{
    if (other.empty())
        return;
    if (empty()) {
        *this = std::move(other);
        return;
    }
    const std::size_t fields = m_fieldEnd.size();
    const std::size_t otherFields = other.m_fieldEnd.size();
    if (otherFields > UINT32_MAX - fields)
        throw std::length_error("ParsedLines: too many fields");
    const std::uint64_t base = textBytes();
    const std::uint64_t otherText = other.textBytes();

    m_text.truncate(static_cast<std::size_t>(base)); // text after the last field end is dropped
    {
        ConsumedPages consumed(other.m_text.data());
        const char *in = other.m_text.data();
        char *out = m_text.extend(static_cast<std::size_t>(otherText));
        for (std::size_t at = 0; at < otherText;) {
            const std::size_t n = std::min<std::size_t>(kJoinStepBytes, static_cast<std::size_t>(otherText) - at);
            std::memcpy(out + at, in + at, n);
            at += n;
            consumed.release(in + at);
        }
    }

    {
        const std::uint32_t *in = other.m_lineField.data();
        ConsumedPages consumed(in);
        std::uint32_t *lineOut = m_lineField.extend(other.m_lineField.size());
        const std::size_t step = kJoinStepBytes / sizeof(std::uint32_t);
        for (std::size_t i = 0; i < other.m_lineField.size(); ++i) {
            lineOut[i] = in[i] + static_cast<std::uint32_t>(fields);
            if ((i + 1) % step == 0)
                consumed.release(in + i + 1);
        }
    }

    if (base + otherText <= UINT32_MAX) {
        // The usual case: every end stays below 4 GiB, so it moves on by the base alone.
        const std::uint32_t *in = other.m_fieldEnd.data();
        ConsumedPages consumed(in);
        std::uint32_t *endOut = m_fieldEnd.extend(otherFields);
        const auto shift = static_cast<std::uint32_t>(base);
        const std::size_t step = kJoinStepBytes / sizeof(std::uint32_t);
        for (std::size_t j = 0; j < otherFields; ++j) {
            endOut[j] = in[j] + shift;
            if ((j + 1) % step == 0)
                consumed.release(in + j + 1);
        }
    } else {
        for (std::size_t j = 0; j < otherFields; ++j) {
            const std::uint64_t end = base + other.fieldStart(j + 1);
            while ((end >> 32) > m_epochStarts.size())
                m_epochStarts.push_back(m_fieldEnd.size());
            m_fieldEnd.push_back(static_cast<std::uint32_t>(end));
        }
    }
    other = ParsedLines();
}
