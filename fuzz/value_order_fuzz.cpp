// The value order on arbitrary cells: the input's first three lines are three cells, whose keys
// must be ordered consistently (reflexive, antisymmetric, transitive, in both directions), and
// = and != must be each other's opposite.
#include "services/value_order.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const std::size_t a = all.find('\n'), b = a == std::string_view::npos ? a : all.find('\n', a + 1);
    if (b == std::string_view::npos)
        return 0;
    const std::string_view cells[3] = {all.substr(0, a), all.substr(a + 1, b - a - 1), all.substr(b + 1)};
    ValueKey keys[3];
    for (int i = 0; i < 3; ++i)
        keys[i] = valueKey(cells[i]);
    for (int i = 0; i < 3; ++i) {
        check(compareValues(keys[i], keys[i]) == 0);
        for (int j = 0; j < 3; ++j) {
            check(compareValues(keys[i], keys[j]) == -compareValues(keys[j], keys[i]));
            check(compareForSort(keys[i], keys[j], true) == -compareForSort(keys[j], keys[i], true));
            for (int k = 0; k < 3; ++k) {
                if (compareValues(keys[i], keys[j]) <= 0 && compareValues(keys[j], keys[k]) <= 0)
                    check(compareValues(keys[i], keys[k]) <= 0);
            }
        }
    }
    const ValueCondition equal(Comparison::equal, std::string(cells[0]));
    const ValueCondition notEqual(Comparison::notEqual, std::string(cells[0]));
    check(equal.matches(cells[1]) != notEqual.matches(cells[1]));
    return 0;
}
