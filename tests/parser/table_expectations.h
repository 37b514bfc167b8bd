#pragma once

// Shared by the parser tests: expected rows written as a column list and cell lists, the rows
// the row builder gives, and fixture files.

#include "services/parser_factory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Rows = std::vector<ParsedTable::Row>;

// Each cell list must name every column, so an expectation never hides a missing cell.
inline Rows table(const std::vector<std::string> &columns, const std::vector<std::vector<std::string>> &cells)
{
    Rows rows;
    for (const std::vector<std::string> &line : cells) {
        EXPECT_EQ(line.size(), columns.size()) << "expected row needs one cell per column";
        ParsedTable::Row row;
        for (std::size_t i = 0; i < columns.size() && i < line.size(); ++i)
            row.emplace_back(columns[i], line[i]);
        rows.push_back(std::move(row));
    }
    return rows;
}

inline Rows rowsOf(std::string_view commandLine, std::string_view output)
{
    return ParserFactory::parse(commandLine, output).toRows();
}

inline std::string fixture(const std::string &relativePath)
{
    std::ifstream in(std::string(QUORLEN_FIXTURES) + "/" + relativePath, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << relativePath;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
