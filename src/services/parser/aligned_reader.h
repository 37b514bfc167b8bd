#pragma once

// The aligned reader: reads any column-aligned output by the positions of its header line, as
// an opt-in alternative to the per-command parsers.
//
// Positions are display columns: tabs expand to the next multiple of 8, other characters take
// their widths from utils/unicode.h (wide 2, marks 0). A gutter is a column that is blank in the
// header and in most data lines; header words with no gutter between them are one header
// ("Mounted on", "Local Address:Port"), unless the values hug both sides of the single blank
// between them ("RSS TTY"), or the last word has nothing under it in lines padded to its end
// (a column left empty, `ss`'s "Process"). Each word of a data line (a run of non-blank
// characters) goes to the column it starts in, and a cell is the text from its first word to its
// last, spaces included, so every non-blank character of a row lands in exactly one cell; the
// last column takes the rest of the line. Lines that are not rows: title and legend lines above
// the header, rules ("+++-===="), blank lines, repeats of the header or title lines, and a
// section after a blank line whose first line does not follow the columns (a legend, a footer).
// Where every data line has one word per header word but values wider than their header push
// the rest of the line out of place (vmstat), such lines pair their words with the headers.
//
// Linear in the output; the rows can be read in parts on several threads with the same result.

#include "services/parsed_table.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class AlignedReader {
public:
    // What the reader found in an output: enough to cut any of its lines into cells.
    struct Layout {
        std::vector<std::string> headers;      // one per column, each text once
        std::vector<std::size_t> columnStart;  // display column where each column begins; [0] is 0
        bool byWord = false;                   // a line with one word per column is read word by word
        std::size_t headerOffset = 0;          // byte offset of the header line
        std::size_t bodyStart = 0;             // byte offset of the first line after the header line
        std::vector<std::string> repeatedTexts; // trimmed header and title lines: their repeats are no rows
        std::vector<std::pair<std::size_t, std::size_t>> leftOut; // byte ranges of legend sections
    };

    enum class LineKind { row, blank, aboveHeader, header, repeatedHeader, rule, legend };

    static Layout layout(std::string_view output);

    // The rows of the output as a table (no rows, no columns when there is no header line).
    static ParsedTable read(std::string_view output);

    // The rows of read(output) in consecutive parts: joined in order, they are that result. The
    // lines below the header are cut at line starts into up to `parts` parts of at least
    // minPartBytes, read on as many threads.
    static std::vector<ParsedTable> readInParts(std::string_view output, std::size_t parts,
        std::size_t minPartBytes = std::size_t{1} << 20);

    // What each line of the output (split at "\n") is, in order: the lines of kind row are the
    // rows of read(output), in the same order.
    static std::vector<LineKind> lineKinds(std::string_view output);
};
