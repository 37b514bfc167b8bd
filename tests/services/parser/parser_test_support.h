#pragma once

// Helpers shared by the parser tests: rows through the real row builder, expected rows written
// as a header list and a table of cells, tables of cases, and fixture files.

#include "services/parser_factory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parser_test {

using Rows = std::vector<ParsedTable::Row>;
using Cells = std::vector<std::vector<std::string>>;

inline Rows rowsOf(std::string_view commandLine, std::string_view output)
{
    return ParserFactory::parse(commandLine, output).toRows();
}

// Expected rows: each line of cells paired with the headers, position by position.
inline Rows rows(const std::vector<std::string> &headers, const Cells &cells)
{
    Rows out;
    for (const std::vector<std::string> &line : cells) {
        EXPECT_EQ(line.size(), headers.size()) << "an expected row must name every cell";
        ParsedTable::Row row;
        for (std::size_t i = 0; i < headers.size() && i < line.size(); ++i)
            row.emplace_back(headers[i], line[i]);
        out.push_back(std::move(row));
    }
    return out;
}

// One row of a parser's table of cases: what it shows (named when it fails), the output, and
// the rows expected from it, given as rows or as the headers and a table of cells.
struct Case {
    Case(const char *name, std::string output, Rows expected)
        : name(name), output(std::move(output)), expected(std::move(expected))
    {
    }
    Case(const char *name, std::string output, const std::vector<std::string> &headers, const Cells &cells)
        : Case(name, std::move(output), rows(headers, cells))
    {
    }

    const char *name;
    std::string output;
    Rows expected;
};

// Every case's output under commandLine gives its expected rows.
inline void expectCases(std::string_view commandLine, std::span<const Case> cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(commandLine) + ": " + c.name);
        EXPECT_EQ(rowsOf(commandLine, c.output), c.expected);
    }
}

// The whole text of tests/services/parser/fixtures/<relativePath>; fails the test when it is missing.
inline std::string fixture(std::string_view relativePath)
{
    const std::string path = std::string(QUORLEN_FIXTURES) + "/" + std::string(relativePath);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace parser_test
