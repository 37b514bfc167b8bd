#include "services/parser_factory.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("usage: quorlen-table [--format table|json|csv|tsv] [--] COMMAND_LINE");
        return 0;
    }
    return 2;
}
