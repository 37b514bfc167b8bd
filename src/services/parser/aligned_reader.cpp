#include "services/parser/aligned_reader.h"

#include "services/parser/text_rules.h"
#include "utils/unicode.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

using Layout = AlignedReader::Layout;
using LineKind = AlignedReader::LineKind;

// Title lines are looked for among the first few non-blank lines only.
constexpr std::size_t kHeaderCandidates = 8;
// Gutters are judged on the first data lines; later lines follow the columns found there.
constexpr std::size_t kSampleLines = 65536;

struct Word {
    std::size_t begin; // bytes in the line
    std::size_t end;
    std::size_t colBegin; // display columns
    std::size_t colEnd;
};

// The next character at s[i]: its byte length, display width and whether it is white space.
// A byte that does not begin a well-formed sequence is one character U+FFFD (width 1).
struct Char {
    std::size_t length;
    std::size_t width;
    bool blank;
};

inline Char multiByteCharAt(std::string_view s, std::size_t i) noexcept
{
    const utf8::Measured c = utf8::measure(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
    const bool blank = c.length > 1 && text::spaceAt(s, i) != 0;
    return {c.length, static_cast<std::size_t>(c.width), blank};
}

// Calls f(word) for each run of non-blank characters of the line, with its display columns;
// returns the display column where the line ends, trailing blanks included.
template <typename F>
std::size_t forEachWord(std::string_view line, F &&f)
{
    const std::size_t n = line.size();
    std::size_t i = 0;
    std::size_t col = 0;
    bool inWord = false;
    Word word{};
    while (i < n) {
        const auto c = static_cast<unsigned char>(line[i]);
        Char ch;
        if (c < 0x80) {
            if (c == '\t') {
                ch = {1, 8 - col % 8, true};
            } else if (c == ' ' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
                ch = {1, 1, true};
            } else if (inWord && c > 0x20) {
                // Printable ASCII (and stray continuation bytes, width 1 each) in bulk.
                const std::size_t j = text::detail::skipPlainBytes(line, i + 1);
                col += j - i;
                i = j;
                continue;
            } else {
                ch = {1, 1, false};
            }
        } else if (c < 0xC0) {
            ch = {1, 1, false};
        } else {
            ch = multiByteCharAt(line, i);
        }
        if (ch.blank) {
            if (inWord) {
                word.end = i;
                word.colEnd = col;
                f(word);
                inWord = false;
            }
        } else if (!inWord) {
            inWord = true;
            word.begin = i;
            word.colBegin = col;
        }
        i += ch.length;
        col += ch.width;
    }
    if (inWord) {
        word.end = n;
        word.colEnd = col;
        f(word);
    }
    return col;
}

std::vector<Word> wordsOf(std::string_view line)
{
    std::vector<Word> words;
    forEachWord(line, [&](const Word &w) { words.push_back(w); });
    return words;
}

// A rule under a header: only dashes, equal signs, plus signs, underscores, tildes and bars, with
// at least three of them and at least one dash, equal sign or underscore.
bool isRule(std::string_view line) noexcept
{
    std::size_t marks = 0;
    bool drawn = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        switch (c) {
        case '-': case '=': case '_':
            drawn = true;
            [[fallthrough]];
        case '+': case '~': case '|':
            ++marks;
            break;
        case ' ': case '\t': case '\r': case '\v': case '\f':
            break;
        default:
            return false;
        }
    }
    return drawn && marks >= 3;
}

// Cheap first test: a rule begins with one of its marks.
inline bool mayBeRule(std::string_view trimmed) noexcept
{
    if (trimmed.empty())
        return false;
    switch (trimmed.front()) {
    case '-': case '=': case '_': case '+': case '~': case '|':
        return true;
    default:
        return false;
    }
}

// Whether the words leave a gap of two or more columns between two of them.
bool hasWideGap(const std::vector<Word> &words)
{
    for (std::size_t k = 1; k < words.size(); ++k)
        if (words[k].colBegin - words[k - 1].colEnd >= 2)
            return true;
    return false;
}

struct Line {
    std::size_t offset; // in the output
    std::string_view text;
};

// The lines of the output from `from` on, one at a time.
class LineCursor {
public:
    LineCursor(std::string_view output, std::size_t from) : m_output(output), m_pos(from) {}
    bool next(Line &line)
    {
        if (m_done)
            return false;
        const std::size_t nl = m_output.find('\n', m_pos);
        if (nl == std::string_view::npos) {
            line = {m_pos, m_output.substr(m_pos)};
            m_done = true;
        } else {
            line = {m_pos, m_output.substr(m_pos, nl - m_pos)};
            m_pos = nl + 1;
        }
        return true;
    }

private:
    std::string_view m_output;
    std::size_t m_pos;
    bool m_done = false;
};

bool isRepeated(const Layout &layout, std::string_view trimmed)
{
    return std::any_of(layout.repeatedTexts.begin(), layout.repeatedTexts.end(),
                       [&](const std::string &t) { return t == trimmed; });
}

// A gutter run [begin, end) in display columns.
struct Run {
    std::size_t begin;
    std::size_t end;
};

// Whether a line (a section's first line) follows the columns: at most half of the gutters
// that lie inside its extent are touched by its words. Prose crosses most of them.
bool followsColumns(std::string_view line, const std::vector<Run> &gutters)
{
    const std::vector<Word> words = wordsOf(line);
    if (words.empty())
        return true;
    const std::size_t first = words.front().colBegin, last = words.back().colEnd;
    std::size_t inside = 0, touched = 0;
    std::size_t k = 0;
    for (const Run &g : gutters) {
        if (g.end <= first || g.begin >= last)
            continue;
        ++inside;
        while (k < words.size() && words[k].colEnd <= g.begin)
            ++k;
        if (k < words.size() && words[k].colBegin < g.end)
            ++touched;
    }
    return touched * 2 <= inside;
}

void findLeftOutSections(std::string_view output, Layout &layout, const std::vector<Run> &gutters);

// Each header text once: a repeated one gets its position, so no column hides another.
void makeUnique(std::vector<std::string> &headers)
{
    for (std::size_t c = 1; c < headers.size(); ++c) {
        const std::string base = headers[c];
        for (int n = 2; std::find(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(c), headers[c])
                        != headers.begin() + static_cast<std::ptrdiff_t>(c);
             ++n)
            headers[c] = base + " (" + std::to_string(n) + ")";
    }
}

struct Group {
    std::size_t firstWord;
    std::size_t lastWord;
    std::size_t start; // display column where the column begins
    Run gutterBefore; // the gutter the column begins at (none for the first)
    bool leading = false;
};

} // namespace

AlignedReader::Layout AlignedReader::layout(std::string_view output)
{
    Layout layout;

    // The header: the first non-blank line that leaves a gap of two columns between two words,
    // among the first few; lines above it are titles and legends. A header of single-spaced words
    // (or none at all) is the first non-blank line.
    std::vector<Line> candidates;
    std::vector<std::vector<Word>> candidateWords;
    {
        LineCursor cursor(output, 0);
        Line line;
        while (candidates.size() < kHeaderCandidates && cursor.next(line)) {
            const std::string_view t = text::trim(line.text);
            if (t.empty() || (mayBeRule(t) && isRule(line.text)))
                continue;
            candidates.push_back(line);
            candidateWords.push_back(wordsOf(line.text));
        }
    }
    if (candidates.empty()) {
        layout.bodyStart = output.size();
        return layout;
    }
    std::size_t chosen = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (hasWideGap(candidateWords[k])) {
            chosen = k;
            break;
        }
    }
    const Line header = candidates[chosen];
    const std::vector<Word> &hw = candidateWords[chosen];
    for (std::size_t k = 0; k < chosen; ++k)
        layout.repeatedTexts.emplace_back(text::trim(candidates[k].text));
    layout.repeatedTexts.emplace_back(text::trim(header.text));
    layout.headerOffset = header.offset;
    const std::size_t headerLineEnd = header.offset + header.text.size();
    layout.bodyStart = headerLineEnd < output.size() ? headerLineEnd + 1 : output.size();

    // Occupancy of the header's columns by the data lines below it, up to the first blank line
    // after them: how many lines have a non-blank character at each column, and how many have a
    // word beginning there (words beginning right of the header count at its end).
    const std::size_t width = hw.back().colEnd;
    std::vector<std::int64_t> occupied(width + 1, 0);
    std::vector<std::size_t> starts(width + 1, 0);
    std::size_t sampled = 0;
    bool sameWordCount = true; // every data line has one word per header word
    std::size_t reachHeaderEnd = 0; // data lines that run (blank or not) to the header's end

    // Header words one blank apart ("RSS TTY"): how many data lines have a word ending where the
    // left one ends and the next word beginning where the right one begins (aligned), and how many
    // have a wider value crossing the blank with the next word one blank after it (pushed).
    struct NarrowGap {
        std::size_t aligned = 0;
        std::size_t pushed = 0;
    };
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<NarrowGap> narrowGaps;
    std::vector<std::size_t> narrowGapAt(width + 2, none);   // the gap whose blank is column c
    std::vector<std::size_t> narrowGapFrom(width + 3, none); // the first gap blank at or right of c
    for (std::size_t k = 1; k < hw.size(); ++k) {
        if (hw[k].colBegin - hw[k - 1].colEnd == 1) {
            narrowGapAt[hw[k - 1].colEnd] = narrowGaps.size();
            narrowGaps.emplace_back();
        }
    }
    for (std::size_t c = width + 2; c-- > 0;)
        narrowGapFrom[c] = narrowGapAt[c] != none ? c : narrowGapFrom[c + 1];
    const auto noteNarrowGap = [&](const Word &left, const Word &right) {
        if (right.colBegin != left.colEnd + 1)
            return;
        if (left.colEnd <= width && narrowGapAt[left.colEnd] != none) {
            ++narrowGaps[narrowGapAt[left.colEnd]].aligned;
            return;
        }
        const std::size_t blank = narrowGapFrom[std::min(left.colBegin, width + 1)];
        if (blank < left.colEnd)
            ++narrowGaps[narrowGapAt[blank]].pushed;
    };
    {
        LineCursor cursor(output, layout.bodyStart);
        Line line;
        bool seenData = false;
        while (sampled < kSampleLines && cursor.next(line)) {
            const std::string_view t = text::trim(line.text);
            if (t.empty()) {
                if (seenData)
                    break;
                continue;
            }
            if ((mayBeRule(t) && isRule(line.text)) || isRepeated(layout, t))
                continue;
            seenData = true;
            ++sampled;
            std::size_t wordCount = 0;
            Word previous{};
            const std::size_t lineEnd = forEachWord(line.text, [&](const Word &w) {
                if (wordCount > 0 && !narrowGaps.empty())
                    noteNarrowGap(previous, w);
                previous = w;
                ++wordCount;
                const std::size_t b = std::min(w.colBegin, width), e = std::min(w.colEnd, width);
                ++occupied[b];
                --occupied[e];
                ++starts[b];
            });
            sameWordCount = sameWordCount && wordCount == hw.size();
            reachHeaderEnd += lineEnd >= width ? 1 : 0;
        }
    }
    for (std::size_t c = 1; c <= width; ++c)
        occupied[c] += occupied[c - 1];

    // Gutters: blank in the header and in at least nine data lines in ten; a gap of one column
    // between header words must be blank in all of them, or "Local Address" would come apart
    // wherever the addresses happen to be short.
    const auto tolerance = static_cast<std::int64_t>(sampled / 10);
    const auto isGutter = [&](std::size_t c, std::size_t gapWidth) {
        return occupied[c] <= (gapWidth == 1 ? 0 : tolerance);
    };
    // The widest gutter run in [from, to), the last of equals; empty when there is none.
    const auto widestRun = [&](std::size_t from, std::size_t to) {
        Run best{0, 0};
        for (std::size_t c = from; c < to;) {
            if (!isGutter(c, to - from)) {
                ++c;
                continue;
            }
            std::size_t e = c;
            while (e < to && isGutter(e, to - from))
                ++e;
            if (e - c >= best.end - best.begin)
                best = {c, e};
            c = e;
        }
        return best;
    };
    std::vector<std::size_t> startsBefore(width + 2, 0); // word starts in columns [0, c)
    for (std::size_t c = 0; c <= width; ++c)
        startsBefore[c + 1] = startsBefore[c] + starts[c];
    const auto startsIn = [&](std::size_t from, std::size_t to) {
        to = std::min(to, width + 1);
        return from < to ? startsBefore[to] - startsBefore[from] : 0;
    };

    // A blank between header words that some values cross still parts two columns when the
    // values hug both header words (a right-aligned number, a left-aligned name) in at least half
    // of the data lines and every other line only crosses it with a wider value that pushes the
    // next one blank right: `ps aux`'s "RSS TTY" when a resident size has six digits. The column
    // begins at the right word, so the pushed value stays in the left one.
    const auto partsAtNarrowGap = [&](std::size_t k) {
        if (sampled == 0 || hw[k].colBegin - hw[k - 1].colEnd != 1)
            return false;
        const NarrowGap &gap = narrowGaps[narrowGapAt[hw[k - 1].colEnd]];
        return gap.aligned + gap.pushed == sampled && gap.aligned * 2 >= sampled;
    };

    // Header words with a gutter between them begin a new column at that gutter.
    std::vector<Group> groups;
    groups.push_back({0, 0, 0, {0, 0}});
    for (std::size_t k = 1; k < hw.size(); ++k) {
        const Run run = widestRun(hw[k - 1].colEnd, hw[k].colBegin);
        if (run.end > run.begin)
            groups.push_back({k, k, run.begin, run});
        else if (partsAtNarrowGap(k))
            groups.push_back({k, k, hw[k].colBegin, {hw[k - 1].colEnd, hw[k].colBegin}});
        else
            groups.back().lastWord = k;
    }

    // A column without a header: data left of a gutter before the first header word (the row
    // names of a memory table).
    if (hw.front().colBegin > 0) {
        const Run run = widestRun(0, hw.front().colBegin);
        if (run.end > run.begin && run.begin > 0 && startsIn(0, run.begin) > 0) {
            groups.front().start = run.begin;
            groups.front().gutterBefore = run;
            groups.insert(groups.begin(), Group{0, 0, 0, {0, 0}, true});
        }
    }

    // A header word that no data line puts a word under, one blank column from its neighbour,
    // is part of that neighbour's header: "Local" over right-aligned addresses, "on" of
    // "Mounted on" over short mount points.
    if (sampled > 0) {
        std::vector<Group> merged;
        merged.reserve(groups.size());
        std::optional<Group> pending; // an empty group joining the next one
        for (std::size_t g = 0; g < groups.size(); ++g) {
            Group group = groups[g];
            if (pending) {
                group.firstWord = pending->firstWord;
                group.start = pending->start;
                group.gutterBefore = pending->gutterBefore;
                pending.reset();
            }
            const std::size_t end = g + 1 < groups.size() ? groups[g + 1].start : width + 1;
            if (group.leading || startsIn(group.start, end) > 0) {
                merged.push_back(group);
                continue;
            }
            const bool rightClose = g + 1 < groups.size()
                && hw[groups[g + 1].firstWord].colBegin - hw[group.lastWord].colEnd == 1;
            const bool leftClose = !merged.empty() && !merged.back().leading
                && hw[group.firstWord].colBegin - hw[merged.back().lastWord].colEnd == 1;
            if (rightClose)
                pending = group;
            else if (leftClose)
                merged.back().lastWord = group.lastWord;
            else
                merged.push_back(group);
        }
        groups = std::move(merged);
    }
    std::vector<Run> gutters;
    for (std::size_t g = 1; g < groups.size(); ++g)
        gutters.push_back(groups[g].gutterBefore);

    // Values wider than their header push the rest of the line right (vmstat's counters): where
    // two or more data lines each have one word per header word but the gutters join header
    // words, the words pair up one to one. A single line is too little to tell that from a
    // two-word value under a two-word header ("/mnt/Backup Disk" under "Mounted on").
    if (sampled > 1 && sameWordCount && hw.size() > 1 && groups.size() < hw.size()) {
        layout.byWord = true;
        for (const Word &w : hw) {
            layout.headers.emplace_back(header.text.substr(w.begin, w.end - w.begin));
            layout.columnStart.push_back(w.colBegin);
        }
        layout.columnStart.front() = 0;
        makeUnique(layout.headers);
        findLeftOutSections(output, layout, gutters);
        return layout;
    }

    // The last header word, after a single blank, with nothing under it in any data line while
    // every data line still runs, in blanks, to its end: a column the command keeps empty here
    // (`ss -tan`'s "Process"), not the end of the title before it. Lines that stop short of it
    // ("Mounted on" over short mount points) leave it in that title.
    const auto emptyLastColumn = [&](const Group &group) {
        if (sampled == 0 || group.leading || group.firstWord == group.lastWord || reachHeaderEnd < sampled)
            return false;
        const Word &tail = hw[group.lastWord];
        if (tail.colBegin - hw[group.lastWord - 1].colEnd != 1 || startsIn(tail.colBegin, width + 1) > 0)
            return false;
        for (std::size_t c = tail.colBegin; c < width; ++c)
            if (occupied[c] != 0)
                return false;
        return true;
    };

    // Two glued header words ("PortProcess"): split where a lower-case letter meets a capital when
    // data lines put words under the second one.
    std::vector<std::pair<std::string, std::size_t>> columns; // header text, start column
    for (std::size_t g = 0; g < groups.size(); ++g) {
        Group group = groups[g];
        if (group.leading) {
            columns.emplace_back(std::string(), 0);
            continue;
        }
        std::size_t end = g + 1 < groups.size() ? groups[g + 1].start : width + 1;
        std::optional<Word> emptyTail;
        if (g + 1 == groups.size() && emptyLastColumn(group)) {
            emptyTail = hw[group.lastWord];
            --group.lastWord;
            end = emptyTail->colBegin;
        }
        std::size_t textBegin = hw[group.firstWord].begin;
        std::size_t colStart = group.start;
        const Word &last = hw[group.lastWord];
        const std::string_view lastText = header.text.substr(last.begin, last.end - last.begin);
        for (std::size_t i = 1; i < lastText.size(); ++i) {
            const char a = lastText[i - 1], b = lastText[i];
            if (static_cast<unsigned char>(a) >= 0x80)
                break; // byte offsets are columns only while the word is ASCII
            if (!(a >= 'a' && a <= 'z' && b >= 'A' && b <= 'Z'))
                continue;
            const std::size_t col = last.colBegin + i;
            if (startsIn(col, end) > 0 && startsIn(colStart, col) > 0) {
                columns.emplace_back(std::string(header.text.substr(textBegin, last.begin + i - textBegin)), colStart);
                textBegin = last.begin + i;
                colStart = col;
            }
        }
        columns.emplace_back(std::string(header.text.substr(textBegin, last.end - textBegin)), colStart);
        if (emptyTail)
            columns.emplace_back(std::string(header.text.substr(emptyTail->begin, emptyTail->end - emptyTail->begin)),
                                 emptyTail->colBegin);
    }

    for (auto &[name, start] : columns) {
        layout.headers.push_back(std::move(name));
        layout.columnStart.push_back(start);
    }
    layout.columnStart.front() = 0;
    makeUnique(layout.headers);

    findLeftOutSections(output, layout, gutters);
    return layout;
}

namespace {

// Sections after a blank line whose first line crosses the gutters: legends and footers.
void findLeftOutSections(std::string_view output, Layout &layout, const std::vector<Run> &gutters)
{
    {
        LineCursor cursor(output, layout.bodyStart);
        Line line;
        bool afterBlank = false;
        std::size_t sectionStart = std::string_view::npos;
        while (cursor.next(line)) {
            if (text::isBlank(line.text)) {
                if (sectionStart != std::string_view::npos) {
                    layout.leftOut.emplace_back(sectionStart, line.offset);
                    sectionStart = std::string_view::npos;
                }
                afterBlank = true;
                continue;
            }
            if (afterBlank && !isRepeated(layout, text::trim(line.text)) && !followsColumns(line.text, gutters))
                sectionStart = line.offset;
            afterBlank = false;
        }
        if (sectionStart != std::string_view::npos)
            layout.leftOut.emplace_back(sectionStart, output.size());
    }
}

// Visits the lines that begin in [from, to) (line starts; `to` is a line start or the end):
// onRow(line, cells) for a row, onOther(line, kind) for any other line.
template <typename Row, typename Other>
void visitLines(std::string_view output, const Layout &layout, std::size_t from, std::size_t to, Row &&onRow,
                Other &&onOther)
{
    const std::size_t columnCount = layout.headers.size();
    auto leftOut = std::lower_bound(layout.leftOut.begin(), layout.leftOut.end(), from,
                                    [](const auto &range, std::size_t pos) { return range.second <= pos; });
    std::vector<std::string_view> cells(columnCount);
    std::vector<Word> words;
    LineCursor cursor(output.substr(0, to), from);
    Line line;
    while (cursor.next(line)) {
        if (line.offset == to && to < output.size())
            break; // the empty piece after a cut that ends with "\n"
        const std::string_view t = text::trim(line.text);
        if (t.empty()) {
            onOther(line, LineKind::blank);
            continue;
        }
        while (leftOut != layout.leftOut.end() && leftOut->second <= line.offset)
            ++leftOut;
        if (leftOut != layout.leftOut.end() && leftOut->first <= line.offset) {
            onOther(line, LineKind::legend);
            continue;
        }
        if (mayBeRule(t) && isRule(line.text)) {
            onOther(line, LineKind::rule);
            continue;
        }
        if (isRepeated(layout, t)) {
            onOther(line, LineKind::repeatedHeader);
            continue;
        }
        std::fill(cells.begin(), cells.end(), std::string_view{});
        if (layout.byWord) {
            words.clear();
            forEachWord(line.text, [&](const Word &w) { words.push_back(w); });
            if (words.size() == columnCount) {
                for (std::size_t c = 0; c < columnCount; ++c)
                    cells[c] = line.text.substr(words[c].begin, words[c].end - words[c].begin);
                onRow(line, cells);
                continue;
            }
        }
        // Words go to the column they begin in; columns only move right along the line.
        std::size_t column = 0;
        std::size_t cellBegin = std::string_view::npos, cellEnd = 0;
        forEachWord(line.text, [&](const Word &w) {
            std::size_t target = column;
            while (target + 1 < columnCount && w.colBegin >= layout.columnStart[target + 1])
                ++target;
            if (target != column) {
                if (cellBegin != std::string_view::npos)
                    cells[column] = line.text.substr(cellBegin, cellEnd - cellBegin);
                column = target;
                cellBegin = std::string_view::npos;
            }
            if (cellBegin == std::string_view::npos)
                cellBegin = w.begin;
            cellEnd = w.end;
        });
        if (cellBegin != std::string_view::npos)
            cells[column] = line.text.substr(cellBegin, cellEnd - cellBegin);
        onRow(line, cells);
    }
}

ParsedTable readRange(std::string_view output, const Layout &layout, std::size_t from, std::size_t to)
{
    ParsedLines lines;
    const std::size_t columns = layout.headers.size();
    const std::size_t estimate = (to - from) / 64 + 1;
    lines.reserve(estimate, estimate * columns, to - from);
    visitLines(
        output, layout, from, to,
        [&](const Line &, const std::vector<std::string_view> &cells) {
            lines.beginLine();
            for (std::string_view cell : cells)
                lines.addField(cell);
        },
        [](const Line &, LineKind) {});
    lines.shrinkToFit();
    return ParsedTable(layout.headers, std::move(lines));
}

} // namespace

ParsedTable AlignedReader::read(std::string_view output)
{
    const Layout l = layout(output);
    if (l.headers.empty())
        return {};
    return readRange(output, l, l.bodyStart, output.size());
}

std::vector<ParsedTable> AlignedReader::readInParts(std::string_view output, std::size_t parts, std::size_t minPartBytes)
{
    const Layout l = layout(output);
    std::vector<ParsedTable> tables;
    if (l.headers.empty()) {
        tables.emplace_back();
        return tables;
    }
    minPartBytes = std::max<std::size_t>(minPartBytes, 1);
    const std::size_t bodyBytes = output.size() - l.bodyStart;
    const std::size_t count = std::max<std::size_t>(1, std::min(parts, bodyBytes / minPartBytes));
    std::vector<std::size_t> cuts{l.bodyStart};
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t ideal = l.bodyStart + bodyBytes / count * k;
        const std::size_t nl = output.find('\n', std::max(cuts.back(), ideal));
        if (nl == std::string_view::npos || nl + 1 >= output.size())
            break;
        cuts.push_back(nl + 1);
    }
    cuts.push_back(output.size());

    const std::size_t runs = cuts.size() - 1;
    tables.resize(runs);
    workPool().parallelFor(runs, [&](std::size_t i) { tables[i] = readRange(output, l, cuts[i], cuts[i + 1]); });
    return tables;
}

std::vector<AlignedReader::LineKind> AlignedReader::lineKinds(std::string_view output)
{
    const Layout l = layout(output);
    std::vector<LineKind> kinds;
    LineCursor cursor(output, 0);
    Line line;
    while (cursor.next(line)) {
        if (!l.headers.empty() && line.offset == l.headerOffset) {
            kinds.push_back(LineKind::header);
            break;
        }
        kinds.push_back(text::isBlank(line.text) ? LineKind::blank : LineKind::aboveHeader);
    }
    if (l.headers.empty() || l.bodyStart == l.headerOffset + text::firstLine(output.substr(l.headerOffset)).size())
        return kinds; // no line after the header
    visitLines(
        output, l, l.bodyStart, output.size(),
        [&](const Line &, const std::vector<std::string_view> &) { kinds.push_back(LineKind::row); },
        [&](const Line &, LineKind kind) { kinds.push_back(kind); });
    return kinds;
}
