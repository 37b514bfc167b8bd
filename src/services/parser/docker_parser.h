#pragma once

#include "services/parser/command_parser.h"

// Container and image tables: columns sit at least two spaces apart, so titles and values of
// several single-spaced words ("CONTAINER ID", "Up 2 hours") stay one cell.
class DockerParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override
    {
        return headerLineSections(output);
    }
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
