#include "ui/row_order.h"

#include "utils/work_pool.h"


#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Runs work(begin, end, chunk) over [0, count) in chunks on the work pool, at most four per
// thread; small inputs stay on the calling thread, where the hand-off would cost more than it saves.
template <typename Work>
void forEachChunk(std::size_t count, std::size_t minChunk, Work &&work)
{
    const std::size_t chunkCount = std::clamp<std::size_t>(count / minChunk, 1, workPool().threadCount() * 4);
    workPool().parallelFor(chunkCount, [&](std::size_t i) {
        work(count * i / chunkCount, count * (i + 1) / chunkCount, i);
    });
}

// A sort entry: eight bytes of the text from the current offset on, read as a big-endian number
// so that comparing numbers compares bytes; the full length decides once a text ends. The text
// pointer spares the table look-up when a tied run is refined.
struct Entry {
    std::uint64_t key;
    const char *text;
    std::uint32_t length;
    std::uint32_t row;

    std::string_view view() const noexcept { return {text, length}; }
};

std::uint64_t keyAt(std::string_view s, std::size_t offset) noexcept
{
    if (offset + 8 <= s.size()) {
        std::uint64_t k;
        std::memcpy(&k, s.data() + offset, 8);
        if constexpr (std::endian::native == std::endian::little)
            k = __builtin_bswap64(k);
        return k;
    }
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < 8; ++i)
        k = (k << 8) | (offset + i < s.size() ? static_cast<unsigned char>(s[offset + i]) : 0u);
    return k;
}

// Within a range every text agrees on the bytes before the offset. Entries that agree on the key
// and both go on past its eight bytes compare equal here (same clamped length) and are refined
// further on; a text that ends within the key orders by its length, the key's zero padding having
// made it equal so far (a prefix sorts first).
template <bool Descending>
struct LevelLess {
    std::uint32_t limit; // offset + 9: the clamped length of every text that goes on
    bool operator()(const Entry &a, const Entry &b) const noexcept
    {
        if (a.key != b.key)
            return Descending ? a.key > b.key : a.key < b.key;
        const std::uint32_t la = std::min(a.length, limit), lb = std::min(b.length, limit);
        if (la != lb)
            return Descending ? la > lb : la < lb;
        return a.row < b.row;
    }
};

struct Range {
    std::size_t begin, end, offset;
};

// The runs of [first, last), sorted at offset, that are still tied past the key.
template <typename It>
void tiedRuns(It base, It first, It last, std::size_t offset, std::vector<Range> &out)
{
    const std::size_t limit = offset + 9;
    for (It it = first; it != last;) {
        It runEnd = it + 1;
        if (it->length >= limit) {
            while (runEnd != last && runEnd->key == it->key && runEnd->length >= limit)
                ++runEnd;
            if (runEnd - it > 1)
                out.push_back({static_cast<std::size_t>(it - base), static_cast<std::size_t>(runEnd - base), offset + 8});
        }
        it = runEnd;
    }
}

// Sorts one tied range: skips the bytes all its texts share, sorts by the next eight, and
// appends the runs still tied to next.
template <bool Descending>
void sortLevel(std::vector<Entry> &entries, Range r, std::vector<Range> &next)
{
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(r.begin);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(r.end);
    // Long shared prefixes (paths, command names) cost one pass instead of one per eight bytes.
    const std::string_view head = first->view().substr(r.offset);
    std::size_t common = head.size();
    for (auto it = first + 1; it != last && common > 0; ++it) {
        const std::string_view s = it->view().substr(r.offset, common);
        common = static_cast<std::size_t>(std::mismatch(s.begin(), s.end(), head.begin()).first - s.begin());
    }
    r.offset += common;
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(r.offset + 9, UINT32_MAX));
    for (auto it = first; it != last; ++it)
        it->key = keyAt(it->view(), r.offset);
    // Tied runs arrive in row order, so identical texts need no sort at all.
    const bool allEqual = std::all_of(first, last, [&](const Entry &e) {
        return e.key == first->key && std::min(e.length, limit) == std::min(first->length, limit);
    });
    if (!allEqual)
        std::sort(first, last, LevelLess<Descending>{limit});
    tiedRuns(entries.begin(), first, last, r.offset, next);
}

// Sorted chunks in parallel, then merged pairwise in parallel rounds.
template <typename T, typename Less>
void parallelSort(std::vector<T> &entries, Less less)
{
    const std::size_t chunks = std::clamp<std::size_t>(entries.size() / (1 << 16), 1, workPool().threadCount());
    std::vector<std::size_t> bounds{0};
    for (std::size_t i = 1; i <= chunks; ++i)
        bounds.push_back(entries.size() * i / chunks);
    const auto at = [&entries](std::size_t i) { return entries.begin() + static_cast<std::ptrdiff_t>(i); };
    forEachChunk(chunks, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t c = begin; c < end; ++c)
            std::sort(at(bounds[c]), at(bounds[c + 1]), less);
    });
    for (std::size_t width = 1; width < chunks; width *= 2) {
        const std::size_t pairs = (chunks + 2 * width - 1) / (2 * width);
        forEachChunk(pairs, 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t p = begin; p < end; ++p) {
                const std::size_t lo = p * 2 * width, mid = lo + width, hi = std::min(lo + 2 * width, chunks);
                if (mid < hi)
                    std::inplace_merge(at(bounds[lo]), at(bounds[mid]), at(bounds[hi]), less);
            }
        });
    }
}

// Multikey sort: all entries by their first eight bytes, then each run still tied by the bytes
// after them, and so on. The runs of one round are independent and sorted in parallel; small
// runs are finished within their task.
bool stopped(const std::atomic_bool *cancelled) noexcept
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

template <bool Descending>
void sortEntries(std::vector<Entry> &entries, const std::atomic_bool *cancelled)
{
    parallelSort(entries, LevelLess<Descending>{9});
    std::vector<Range> pending;
    tiedRuns(entries.begin(), entries.begin(), entries.end(), 0, pending);
    constexpr std::size_t kWholeTask = 1 << 12;
    while (!pending.empty() && !stopped(cancelled)) {
        std::vector<std::vector<Range>> found(pending.size());
        forEachChunk(pending.size(), 1, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                std::vector<Range> &out = found[i];
                sortLevel<Descending>(entries, pending[i], out);
                if (pending[i].end - pending[i].begin > kWholeTask)
                    continue;
                while (!out.empty()) {
                    const Range r = out.back();
                    out.pop_back();
                    sortLevel<Descending>(entries, r, out);
                }
            }
        });
        pending.clear();
        for (const auto &f : found)
            pending.insert(pending.end(), f.begin(), f.end());
    }
}

bool isAscii(std::string_view s) noexcept
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void foldAscii(std::string_view s, std::string &out)
{
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
}

bool matchBytes(TextMatch kind, std::string_view text, std::string_view needle)
{
    switch (kind) {
    case TextMatch::notContains:
    case TextMatch::contains:
        return text.find(needle) != std::string_view::npos;
    case TextMatch::equals:
        return text == needle;
    case TextMatch::startsWith:
        return text.starts_with(needle);
    case TextMatch::endsWith:
        return text.ends_with(needle);
    default:
        break;
    }
    return false;
}

QRegularExpression makeRegex(const QString &pattern, bool matchCase)
{
    return QRegularExpression(pattern, matchCase ? QRegularExpression::NoPatternOption
                                                 : QRegularExpression::CaseInsensitiveOption);
}

} // namespace

int compareText(std::string_view a, std::string_view b) noexcept
{
    const int c = a.compare(b); // char_traits<char>::compare is memcmp: unsigned bytes
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::vector<std::uint32_t> sortRows(std::vector<std::uint32_t> rows, const ColumnText &text, bool descending,
                                    const std::atomic_bool *cancelled)
{
    std::vector<Entry> entries(rows.size());
    forEachChunk(rows.size(), 1 << 15, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::string_view s = text(rows[i]);
            entries[i] = {keyAt(s, 0), s.data(), static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX)), rows[i]};
        }
    });
    if (stopped(cancelled))
        return rows;
    if (descending)
        sortEntries<true>(entries, cancelled);
    else
        sortEntries<false>(entries, cancelled);
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows[i] = entries[i].row;
    return rows;
}

std::vector<std::uint32_t> sortRowsByValue(std::vector<std::uint32_t> rows, const ColumnText &text, bool descending,
                                           const std::atomic_bool *cancelled)
{
    std::vector<ValueKey> keys(rows.size());
    forEachChunk(rows.size(), 1 << 14, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            if ((i & 0xFFF) == 0 && stopped(cancelled))
                return;
            keys[i] = valueKey(text(rows[i]));
            keys[i].row = rows[i];
        }
    });
    if (stopped(cancelled))
        return rows;
    // The texts come after the values in both directions and among themselves follow text order:
    // they go to the multikey text sort, which is much faster on long shared prefixes.
    std::vector<std::uint32_t> texts;
    const auto firstText = std::stable_partition(keys.begin(), keys.end(),
                                                 [](const ValueKey &k) { return k.group() != ValueKey::Group::text; });
    texts.reserve(static_cast<std::size_t>(keys.end() - firstText));
    for (auto it = firstText; it != keys.end(); ++it)
        texts.push_back(it->row);
    keys.erase(firstText, keys.end());
    // Ties go by row: rows arrive in ascending order, so this keeps the sort stable.
    parallelSort(keys, [descending](const ValueKey &a, const ValueKey &b) {
        const int c = descending ? compareValues(b, a) : compareValues(a, b);
        return c != 0 ? c < 0 : a.row < b.row;
    });
    if (!texts.empty())
        texts = sortRows(std::move(texts), text, descending, cancelled);
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows[i] = keys[i].row;
    std::copy(texts.begin(), texts.end(), rows.begin() + static_cast<std::ptrdiff_t>(keys.size()));
    return rows;
}

bool isValueFilter(const FilterKind &kind)
{
    return std::holds_alternative<Comparison>(kind);
}

TextMatcher::TextMatcher(const ColumnFilter &filter)
    : m_matchCase(filter.matchCase), m_needle(filter.text), m_needleUtf8(filter.text.toStdString()),
      m_asciiNeedle(isAscii(m_needleUtf8))
{
    if (const auto *comparison = std::get_if<Comparison>(&filter.kind)) {
        m_value.emplace(*comparison, m_needleUtf8, filter.upper.toStdString());
        return;
    }
    m_match = std::get<TextMatch>(filter.kind);
    m_negate = m_match == TextMatch::notContains;
    if (m_negate)
        m_match = TextMatch::contains;
    if (m_match == TextMatch::regularExpression)
        m_regex = makeRegex(filter.text, filter.matchCase);
    else if (!m_matchCase && m_asciiNeedle)
        foldAscii(std::string(m_needleUtf8), m_needleUtf8);
}

bool TextMatcher::matches(std::string_view text)
{
    if (m_value)
        return m_value->matches(text);
    return matchesText(text) != m_negate;
}

bool TextMatcher::matchesText(std::string_view text)
{
    if (m_match == TextMatch::regularExpression)
        return m_regex.match(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).hasMatch();
    if (m_matchCase)
        return matchBytes(m_match, text, m_needleUtf8); // UTF-8 is self-synchronising: byte matches are character matches
    // Folding ASCII is exact only when both sides are ASCII (the Kelvin sign folds to 'k').
    if (m_asciiNeedle && isAscii(text)) {
        foldAscii(text, m_folded);
        return matchBytes(m_match, m_folded, m_needleUtf8);
    }
    return matchesQString(text);
}

bool TextMatcher::matchesQString(std::string_view text) const
{
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    switch (m_match) {
    case TextMatch::contains:
        return s.contains(m_needle, Qt::CaseInsensitive);
    case TextMatch::equals:
        return s.compare(m_needle, Qt::CaseInsensitive) == 0;
    case TextMatch::startsWith:
        return s.startsWith(m_needle, Qt::CaseInsensitive);
    case TextMatch::endsWith:
        return s.endsWith(m_needle, Qt::CaseInsensitive);
    default:
        break;
    }
    return false;
}

QString regexError(const QString &pattern, bool matchCase)
{
    const QRegularExpression re = makeRegex(pattern, matchCase);
    return re.isValid() ? QString() : re.errorString();
}

bool findMatchesCase(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isUpper(); });
}

std::vector<std::uint32_t> filterRows(const std::vector<std::uint32_t> &rows, const std::vector<BoundFilter> &filters,
                                      const std::atomic_bool *cancelled, const BoundFind *find)
{
    const bool finding = find && !find->text.isEmpty();
    if (filters.empty() && !finding)
        return rows;
    const ColumnFilter findFilter{TextMatch::contains, finding ? find->text : QString(),
                                  finding && findMatchesCase(find->text)};
    std::vector<std::vector<std::uint32_t>> kept(workPool().threadCount() * 4 + 1);
    forEachChunk(rows.size(), 1 << 14, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
        std::vector<TextMatcher> matchers;
        matchers.reserve(filters.size());
        for (const BoundFilter &f : filters)
            matchers.emplace_back(f.filter);
        TextMatcher findMatcher(findFilter);
        std::vector<std::uint32_t> &out = kept[chunk];
        for (std::size_t i = begin; i < end; ++i) {
            if ((i & 0xFFF) == 0 && stopped(cancelled))
                return;
            const std::uint32_t row = rows[i];
            bool pass = true;
            for (std::size_t f = 0; pass && f < filters.size(); ++f)
                pass = matchers[f].matches(filters[f].text(row));
            if (pass && finding)
                pass = std::any_of(find->columns.begin(), find->columns.end(),
                                   [&](const ColumnText &column) { return findMatcher.matches(column(row)); });
            if (pass)
                out.push_back(row);
        }
    });
    std::size_t total = 0;
    for (const auto &k : kept)
        total += k.size();
    std::vector<std::uint32_t> result;
    result.reserve(total);
    for (const auto &k : kept)
        result.insert(result.end(), k.begin(), k.end());
    return result;
}
