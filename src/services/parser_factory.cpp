/*
 * A parser is picked by the command line's first word and turns the output into tables, either in
 * one pass or as runs parsed in parallel on the work pool. OutputRuns holds the parser, the
 * headers and the runs, which are views into output and must not outlive it. When the parser
 * offers sections, each body run is parsed by parseBody under the shared head; otherwise the whole
 * output is one run parsed by parse.
 */
#include "services/parser_factory.h"

#include "services/parser/parser_registry.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <cstdint>
#include <string>

std::string_view ParserFactory::commandName(std::string_view commandLine)
{
    // This is the text before the first space, or the whole line when it has none.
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

OutputRuns::OutputRuns(std::string_view commandLine, std::string_view output, std::size_t parts,
    std::size_t minPartBytes)
    : m_parser(&ParserRegistry::fromCommandName(ParserFactory::commandName(commandLine))),
      m_headers(m_parser->getHeaders(output))
{
    // A zero would divide by zero in the run count below.
    minPartBytes = std::max<std::size_t>(minPartBytes, 1);
    const std::optional<CommandParser::Sections> sections = parts > 1 && output.size() >= 2 * minPartBytes
        ? m_parser->independentLines(output) : std::nullopt;
    // With one part, short output, no sections or a body under two minimum runs, the output stays
    // one whole run.
    if (!sections || sections->body.size() < 2 * minPartBytes) {
        m_runs.push_back(output);
        return;
    }
    m_whole = false;
    m_head = sections->head;

    // Cut the body at line feeds into runs of about equal size; the line feed at a cut belongs
    // to neither run.
    const std::string_view body = sections->body;
    // For example, a 1000-byte body with parts 4 and minPartBytes 300 gives count 3, with targets
    // at 333 and 666, each moved on to the next line feed.
    const std::size_t count = std::min(parts, body.size() / minPartBytes);
    std::size_t start = 0;
    for (std::size_t k = 1; k < count && start < body.size(); ++k) {
        // Taking the max with start keeps a cut from landing before the previous one when a long
        // line ran past its target.
        const std::size_t lineEnd = body.find('\n', std::max(start, body.size() / count * k));
        if (lineEnd == std::string_view::npos)
            break;
        m_runs.push_back(body.substr(start, lineEnd - start));
        start = lineEnd + 1;
    }
    m_runs.push_back(body.substr(start));
}

ParsedLines OutputRuns::parse(std::size_t i) const
{
    return m_whole ? m_parser->parse(m_runs[i]) : m_parser->parseBody(m_head, m_runs[i]);
}

std::vector<ParsedLines> ParserFactory::parseRuns(const OutputRuns &runs)
{
    std::vector<ParsedLines> lines(runs.size());
    // Each task writes only its own slot, so the tasks share no written state.
    workPool().parallelFor(runs.size(), [&](std::size_t i) { lines[i] = runs.parse(i); });
    return lines;
}

std::vector<ParsedTable> ParserFactory::parseInParts(std::string_view commandLine, std::string_view output,
    std::size_t parts, std::size_t minPartBytes)
{
    const OutputRuns runs(commandLine, output, parts, minPartBytes);
    std::vector<ParsedLines> lines = parseRuns(runs);
    std::vector<ParsedTable> tables;
    tables.reserve(lines.size());
    for (ParsedLines &part : lines) {
        part.shrinkToFit();
        tables.emplace_back(runs.headers(), std::move(part));
    }
    return tables;
}

ParsedTable ParserFactory::parseTable(std::string_view commandLine, std::string_view output, std::size_t parts,
    std::size_t minPartBytes)
{
    const OutputRuns runs(commandLine, output, parts, minPartBytes);
    // The parts are joined in run order, which is the order of the lines in the output.
    ParsedLines joined = ParsedLines::joined(parseRuns(runs));
    return ParsedTable(runs.headers(), std::move(joined));
}
