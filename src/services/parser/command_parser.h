#pragma once

// The interface of all output parsers. Parsers hold no state: each operation derives all it
// needs from the output it is given, and neither raises for any text.

#include "services/parser/parsed_lines.h"

#include <cstddef>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

class CommandParser {
public:
    virtual ~CommandParser() = default;
    // The ordered column headers for this output.
    virtual std::vector<std::string> getHeaders(std::string_view output) const = 0;
    // The ordered parsed lines, each an ordered list of fields (possibly more or fewer than
    // there are headers; the row builder aligns them).
    virtual ParsedLines parse(std::string_view output) const = 0;

    // Where this output's rows come from lines that are read each on its own. None (the default)
    // where lines depend on each other: state carried from line to line. Otherwise `head` is the
    // text the rows depend on beyond their own line (header lines; "" when none) and `body` a view
    // into the output whose lines ("\n"-split, as text::forEachLine gives them) each give their
    // parsed lines alone: parse(output) equals parseBody(head, body), and for any cut of body at
    // line feeds into runs (the line feed at each cut dropped), parseBody(head, run) run by run,
    // joined in order, gives the same. getHeaders(output) stays the headers of every run.
    struct Sections {
        std::string_view head;
        std::string_view body;
    };
    virtual std::optional<Sections> independentLines(std::string_view output) const
    {
        const std::size_t from = independentLinesFrom(output);
        if (from > output.size())
            return std::nullopt;
        return Sections{output.substr(0, from), output.substr(from)};
    }
    // The parsed lines of body (a whole body or a run of it) under head, as independentLines
    // gives them. The default parses head followed by body, a copy, for parsers that state only
    // independentLinesFrom.
    virtual ParsedLines parseBody(std::string_view head, std::string_view body) const
    {
        if (head.empty())
            return parse(body);
        std::string text;
        text.reserve(head.size() + body.size());
        return parse(text.append(head).append(body));
    }

    // The simpler form of independentLines for parsers whose head is the start of the output: a
    // line start from which every line gives its parsed lines without regard to the other lines,
    // given the text before that offset, and an empty line gives none. npos (the default) where
    // lines depend on each other.
    virtual std::size_t independentLinesFrom(std::string_view output) const
    {
        (void)output;
        return std::string_view::npos;
    }

protected:
    // parse() of a parser whose every row comes from its body, read as independentLines cuts it:
    // no rows when the output has no body.
    ParsedLines parseSections(std::string_view output) const
    {
        const std::optional<Sections> sections = independentLines(output);
        return sections ? parseBody(sections->head, sections->body) : ParsedLines{};
    }
    // independentLinesFrom for a table whose first line holds the headers and whose every later
    // line is a row of its own: the start of the second line, npos when there is none.
    static std::size_t afterHeaderLine(std::string_view output)
    {
        const std::size_t lineEnd = output.find('\n');
        return lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd + 1;
    }
    // independentLines for such a table: the first line is the head, the lines after it the body;
    // none when there is no line after it.
    static std::optional<Sections> headerLineSections(std::string_view output)
    {
        const std::size_t lineEnd = output.find('\n');
        if (lineEnd == std::string_view::npos)
            return std::nullopt;
        return Sections{output.substr(0, lineEnd), output.substr(lineEnd + 1)};
    }
};
