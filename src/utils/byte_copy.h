#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies n bytes. Most cells and fields are short: up to 16 bytes are copied inline with at most
// two overlapping loads and stores of one width, without a call, reading nothing past in + n.
inline void copyBytes(void *to, const void *from, std::size_t n) noexcept
{
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    if (n > 16) {
        std::memcpy(out, in, n);
    } else if (n >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, in, 8);
        std::memcpy(&tail, in + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, in, 4);
        std::memcpy(&tail, in + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n != 0) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
}
