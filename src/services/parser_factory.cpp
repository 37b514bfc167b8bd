#include "services/parser_factory.h"

#include "services/parser/parser_registry.h"

std::string_view ParserFactory::commandName(std::string_view commandLine)
{
    return commandLine.substr(0, commandLine.find(' '));
}

ParsedTable ParserFactory::parse(std::string_view commandLine, std::string_view output)
{
    const CommandParser &parser = ParserRegistry::fromCommandName(commandName(commandLine));
    std::vector<std::string> headers = parser.getHeaders(output);
    ParsedLines lines = parser.parse(output);
    lines.shrinkToFit();
    return ParsedTable(headers, std::move(lines));
}
