#include "services/parser_factory.h"

#include "services/parser/parser_registry.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

std::string_view ParserFactory::commandName(std::string_view commandLine)
{
    return commandLine.substr(0, commandLine.find(' '));
}

ParsedTable ParserFactory::build(const CommandParser &parser, std::string_view output)
{
    std::vector<std::string> headers = parser.getHeaders(output);
    ParsedLines lines = parser.parse(output);
    lines.shrinkToFit();
    return ParsedTable(headers, std::move(lines));
}

ParsedTable ParserFactory::parse(std::string_view commandLine, std::string_view output)
{
    return build(ParserRegistry::fromCommandName(commandName(commandLine)), output);
}

std::vector<ParsedTable> ParserFactory::parseInParts(std::string_view commandLine, std::string_view output,
    std::size_t parts, std::size_t minPartBytes)
{
    const CommandParser &parser = ParserRegistry::fromCommandName(commandName(commandLine));
    minPartBytes = std::max<std::size_t>(minPartBytes, 1);
    const std::size_t from = parts > 1 ? parser.independentLinesFrom(output) : std::string_view::npos;
    std::vector<ParsedTable> tables;
    if (from > output.size() || output.size() - from < 2 * minPartBytes) {
        tables.push_back(build(parser, output));
        return tables;
    }

    // Cut the lines after the header part into runs of whole lines of about equal size.
    const std::string_view head = output.substr(0, from);
    const std::string_view body = output.substr(from);
    const std::size_t count = std::min(parts, body.size() / minPartBytes);
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    for (std::size_t k = 1; k < count && start < body.size(); ++k) {
        // The line end at or after the ideal cut, which falls just after a line end (k >= 1).
        const std::size_t lineEnd = body.find('\n', std::max(start, body.size() / count * k - 1));
        if (lineEnd == std::string_view::npos || lineEnd + 1 == body.size())
            break;
        runs.push_back(body.substr(start, lineEnd + 1 - start));
        start = lineEnd + 1;
    }
    runs.push_back(body.substr(start));

    tables.resize(runs.size());
    std::vector<std::exception_ptr> errors(runs.size());
    const auto parseRun = [&](std::size_t i) {
        try {
            if (head.empty()) {
                tables[i] = build(parser, runs[i]);
            } else {
                std::string text;
                text.reserve(head.size() + runs[i].size());
                text.append(head).append(runs[i]);
                tables[i] = build(parser, text);
            }
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::size_t started = 1;
    {
        std::vector<std::jthread> threads; // joined when the block ends, whatever happens
        for (; started < runs.size(); ++started) {
            try {
                threads.emplace_back(parseRun, started);
            } catch (const std::system_error &) {
                break; // no more threads to be had: this one parses the rest
            }
        }
        parseRun(0);
        for (std::size_t i = started; i < runs.size(); ++i)
            parseRun(i);
    }
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    return tables;
}
