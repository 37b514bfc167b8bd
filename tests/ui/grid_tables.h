#pragma once

#include "services/parsed_table.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// A parsed table from literal rows, the way the row builder hands it over.
inline std::shared_ptr<const ParsedTable> makeTable(const std::vector<std::string> &headers,
                                                   const std::vector<std::vector<std::string>> &rows)
{
    ParsedLines lines;
    for (const auto &row : rows)
        lines.addLine(row);
    return std::make_shared<const ParsedTable>(headers, std::move(lines));
}
