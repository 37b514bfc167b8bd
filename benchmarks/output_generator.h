#pragma once

// Deterministic command outputs of any size, shaped like the real commands' output, for the
// benchmarks and for gen_output (which writes them to files for whole-process comparisons).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class Charset {
    ascii,
    multiByte, // names, descriptions and other words partly non-ASCII (1 character in 10 in the generic table)
};

struct OutputKind {
    std::string_view name;        // "ls", "ps", ..., "generic"
    std::string_view commandLine; // what the row builder is given with the output
    std::size_t defaultBytes;     // the size the benchmarks use
};

const std::vector<OutputKind> &outputKinds();
const OutputKind *findOutputKind(std::string_view name);

// An output of at least `bytes` bytes (whole lines), the same for the same arguments.
std::string generateOutput(const OutputKind &kind, std::size_t bytes, Charset charset);

// generateOutput at the kind's default size, made once per kind and charset and kept for the
// process (benchmarks that run over the same output many times).
const std::string &cachedOutput(const OutputKind &kind, Charset charset);

// Share of the output's characters (code points) that take more than one byte.
double multiByteShare(std::string_view text);
