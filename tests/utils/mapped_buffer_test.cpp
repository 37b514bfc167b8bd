// Large memory: mapped buffers grow and shrink keeping their content, huge pages where the
// policy asks for them, pages faulted in and given back.

#include "utils/mapped_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

char pattern(std::size_t i) { return static_cast<char>((i * 131 + i / 4099) & 0xFF); }

void fill(char *data, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        data[i] = pattern(i);
}

// The first offset below `to` whose byte is not the pattern's, or `to`.
std::size_t firstDifference(const char *data, std::size_t to)
{
    for (std::size_t i = 0; i < to; i += 1 + i % 97)
        if (data[i] != pattern(i))
            return i;
    return to > 0 && data[to - 1] != pattern(to - 1) ? to - 1 : to;
}

// The VmFlags of the mapping that holds `start` (the kernel's two-letter codes, "hg" for
// MADV_HUGEPAGE), or "missing". (The kernel may join a mapping to a neighbour with the same flags.)
std::string vmFlags(const void *start)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (line.find(':') > line.find(' ') && header >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= address && address < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8);
    }
    return "missing";
}

bool hasHugePageAdvice(const void *start) { return vmFlags(start).find(" hg") != std::string::npos; }

// Whether each page of [from, from + pages * kPage) is resident.
std::vector<bool> resident(const char *from, std::size_t pages)
{
    std::vector<unsigned char> flags(pages);
    std::vector<bool> in(pages);
    if (::mincore(const_cast<char *>(from), pages * kPage, flags.data()) == 0)
        for (std::size_t i = 0; i < pages; ++i)
            in[i] = flags[i] & 1;
    return in;
}

} // namespace

// Each step resizes, and the content up to the smaller size survives it, whether the mapping
// grows in place, moves or shrinks.
TEST(MappedBuffer, resizingKeepsTheContent)
{
    const std::size_t steps[] = {1, kPage, 3 * kMiB + 5, 64 * kMiB, 65 * kMiB + 1, kMiB, 40 * kMiB, 3, 0, 5 * kMiB};
    MappedBuffer buffer;
    std::size_t filled = 0;
    for (const std::size_t bytes : steps) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(buffer.resize(bytes), 0);
        EXPECT_EQ(buffer.size(), (bytes + kPage - 1) / kPage * kPage);
        EXPECT_EQ(buffer.data() == nullptr, bytes == 0);
        filled = std::min(filled, bytes);
        EXPECT_EQ(firstDifference(buffer.data(), filled), filled);
        fill(buffer.data(), filled, bytes);
        filled = bytes;
    }
    MappedBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(firstDifference(moved.data(), filled), filled);
}

TEST(MappedBuffer, aFailedResizeKeepsTheMapping)
{
    MappedBuffer buffer;
    ASSERT_EQ(buffer.resize(kMiB), 0);
    fill(buffer.data(), 0, kMiB);
    EXPECT_NE(buffer.resize(SIZE_MAX / 2), 0);
    EXPECT_EQ(buffer.size(), kMiB);
    EXPECT_EQ(firstDifference(buffer.data(), kMiB), kMiB);
}

// Huge pages are asked for on mappings of a huge page or more that background threads fill, and
// such a mapping starts on a huge page's boundary; never on what the UI thread fills.
TEST(MappedBuffer, hugePagesWhereThePolicyAsks)
{
    const struct {
        const char *name;
        FirstTouch touch;
        std::size_t bytes;
        bool huge;
    } cases[] = {
        {"filled in the background, large", FirstTouch::background, 8 * kMiB, true},
        {"filled in the background, one huge page", FirstTouch::background, MappedBuffer::kHugePageBytes, true},
        {"filled in the background, small", FirstTouch::background, MappedBuffer::kHugePageBytes - kPage, false},
        {"filled by the UI thread, large", FirstTouch::uiThread, 64 * kMiB, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer buffer(c.touch);
        ASSERT_EQ(buffer.resize(c.bytes), 0);
        ASSERT_NE(vmFlags(buffer.data()), "missing");
        EXPECT_EQ(hasHugePageAdvice(buffer.data()), c.huge) << vmFlags(buffer.data());
        if (c.huge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % MappedBuffer::kHugePageBytes, 0u);
        }
    }
    // A buffer that grows into the size gets them then.
    MappedBuffer growing;
    ASSERT_EQ(growing.resize(kMiB), 0);
    EXPECT_FALSE(hasHugePageAdvice(growing.data()));
    ASSERT_EQ(growing.resize(16 * kMiB), 0);
    EXPECT_TRUE(hasHugePageAdvice(growing.data()));
}

// Pre-faulting makes the whole pages inside the range resident; giving back drops them (they
// read as zeros), and neither touches a page only partly inside the range.
TEST(MappedBuffer, pagesFaultedInAndGivenBack)
{
    MappedBuffer buffer(FirstTouch::uiThread); // ordinary pages, one by one
    ASSERT_EQ(buffer.resize(16 * kPage), 0);
    char *const data = buffer.data();
    pages::prefaultForWrite(data + kPage / 2, 4 * kPage);
    const std::vector<bool> prefaulted = resident(data, 16);
    EXPECT_EQ(prefaulted, (std::vector<bool>{false, true, true, true, false, false, false, false, false, false, false,
                                             false, false, false, false, false}));

    fill(data, 0, 16 * kPage);
    pages::giveBack(data + 2 * kPage + 1, 10 * kPage);
    const std::vector<bool> kept = resident(data, 16);
    for (std::size_t page = 0; page < 16; ++page) {
        SCOPED_TRACE(page);
        const bool given = page >= 3 && page < 12;
        EXPECT_EQ(kept[page], !given);
        const std::size_t at = page * kPage + 17;
        EXPECT_EQ(data[at], given ? '\0' : pattern(at));
    }
}

// A PodBuffer starts on malloc, becomes a mapping at 1 MiB and a malloc block again when shrunk
// below it, keeping its values throughout; copies and moves keep them too.
TEST(PodBuffer, growsAndShrinksAcrossTheMappingBound)
{
    PodBuffer<std::uint32_t> buffer;
    std::uint32_t next = 0;
    const auto check = [&](const PodBuffer<std::uint32_t> &b) {
        for (std::uint32_t i = 0; i < b.size(); ++i)
            if (b[i] != i * 7u)
                return false;
        return true;
    };
    for (; next < 100; ++next)
        buffer.push_back(next * 7u);
    buffer.reserve(PodBuffer<std::uint32_t>::kMapBytes / 4 * 3); // a mapping, made from the malloc block
    EXPECT_TRUE(check(buffer));
    for (; next < 2'000'000; ++next) // grows by remapping
        buffer.push_back(next * 7u);
    EXPECT_TRUE(check(buffer));

    PodBuffer<std::uint32_t> copy = buffer;
    EXPECT_EQ(copy.size(), buffer.size());
    EXPECT_TRUE(check(copy));

    buffer.truncate(1000);
    buffer.shrinkToFit(); // back on malloc
    EXPECT_EQ(buffer.capacity(), 1000u);
    EXPECT_TRUE(check(buffer));
    std::uint32_t *room = buffer.extend(500'000); // a mapping again
    for (std::uint32_t i = 0; i < 500'000; ++i)
        room[i] = (1000 + i) * 7u;
    EXPECT_TRUE(check(buffer));

    PodBuffer<std::uint32_t> moved = std::move(copy);
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(moved.size(), 2'000'000u);
    EXPECT_TRUE(check(moved));
    moved = buffer;
    EXPECT_EQ(moved.size(), 501'000u);
    EXPECT_TRUE(check(moved));
    moved.truncate(0);
    moved.shrinkToFit();
    EXPECT_EQ(moved.capacity(), 0u);
}
