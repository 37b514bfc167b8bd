#pragma once

// Helpers shared by the parser tests: rows through the real row builder, expected rows written
// as a header list and a table of cells, and fixture files.

#include "services/parser_factory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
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

// The whole text of tests/parser/fixtures/<relativePath>; fails the test when it is missing.
inline std::string fixture(std::string_view relativePath)
{
    const std::string path = std::string(QUORLEN_FIXTURES) + "/" + std::string(relativePath);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace parser_test
