#pragma once

// Sorting and filtering of a grid's rows as a permutation of row numbers, computed over the
// stored UTF-8 text, so a million-row column never turns into a million QStrings.

#include "services/parsed_table.h"
#include "services/value_order.h"

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

// The user's edits of one column, by source row.
using ColumnEdits = std::unordered_map<std::uint32_t, std::string>;

// The current text of one column: the table's cells with the user's edits on top.
class ColumnText {
public:
    ColumnText(const ParsedTable &table, std::size_t column, const ColumnEdits &edits)
        : m_table(&table), m_column(column), m_edits(&edits) {}
    std::string_view operator()(std::uint32_t row) const
    {
        if (!m_edits->empty()) {
            const auto it = m_edits->find(row);
            if (it != m_edits->end())
                return it->second;
        }
        return m_table->cell(row, m_column);
    }

private:
    const ParsedTable *m_table;
    std::size_t m_column;
    const ColumnEdits *m_edits;
};

// Text order: code point by code point (the byte order of UTF-8), a prefix before its
// extensions, case-sensitive and without locale rules: "10" < "9", "B" < "a", "z" < "é".
int compareText(std::string_view a, std::string_view b) noexcept;

// rows sorted by their text in column; equal texts keep ascending row order in both
// directions, so the sort is stable against the original order. Once *cancelled is set the
// work stops early and the result is of no use.
std::vector<std::uint32_t> sortRows(std::vector<std::uint32_t> rows, const ColumnText &text, bool descending,
                                    const std::atomic_bool *cancelled = nullptr);

// rows sorted by the value order of their cells in column (services/value_order.h); stable, and
// cancelled, as sortRows.
std::vector<std::uint32_t> sortRowsByValue(std::vector<std::uint32_t> rows, const ColumnText &text, bool descending,
                                           const std::atomic_bool *cancelled = nullptr);

enum class SortKind { text, value };

// How a filter matches a cell's text.
enum class TextMatch { contains, equals, startsWith, endsWith, regularExpression, notContains };
// A filter matches text, or compares on the value order and then ignores matchCase.
using FilterKind = std::variant<TextMatch, Comparison>;
bool isValueFilter(const FilterKind &kind);

struct ColumnFilter {
    FilterKind kind = TextMatch::contains;
    QString text;
    bool matchCase = false;
    QString upper = {}; // the upper bound of Comparison::between

    friend bool operator==(const ColumnFilter &, const ColumnFilter &) = default;
};

// One filter, ready to test cell texts. Not shared between threads: each worker builds its own.
class TextMatcher {
public:
    explicit TextMatcher(const ColumnFilter &filter);
    bool matches(std::string_view text);

private:
    bool matchesText(std::string_view text);
    bool matchesFolded(std::string_view text) const;
    bool matchesQString(std::string_view text) const;

    TextMatch m_match = TextMatch::contains;
    bool m_negate = false;      // notContains: contains, negated
    bool m_matchCase;
    std::optional<ValueCondition> m_value;
    QString m_needle;
    std::string m_needleUtf8;   // as typed, or ASCII-lowercased when matching without case
    bool m_asciiNeedle;
    QRegularExpression m_regex;
    std::string m_folded;       // scratch for ASCII folding
};

// The error text of an invalid regular expression, or an empty text when it is valid.
QString regexError(const QString &pattern, bool matchCase);

struct BoundFilter {
    ColumnFilter filter;
    ColumnText text;
};

// A find across columns: a row passes when one of them contains the text, without regard to case
// unless the text holds a capital letter.
struct BoundFind {
    QString text;
    std::vector<ColumnText> columns;
};
bool findMatchesCase(const QString &text);

// The rows, in their order, whose texts pass every filter and the find, if any; cancelled as for
// sortRows.
std::vector<std::uint32_t> filterRows(const std::vector<std::uint32_t> &rows, const std::vector<BoundFilter> &filters,
                                      const std::atomic_bool *cancelled = nullptr, const BoundFind *find = nullptr);
