// Reference look-up for the contour list: a scan of the stored chains in list order,
// forward test before reversed test for each, first match wins.
#pragma once

#include <cstdint>
#include <vector>

#include "qelv/contours/Contour.h"

namespace qelv::test {

inline std::uint32_t linearFind(const std::vector<std::vector<GridPoint>>& stored, const std::vector<GridPoint>& chain,
                                std::uint8_t& forward) {
    const GridPoint& first = chain.front();
    const GridPoint& second = chain[1];
    const GridPoint& last = chain.back();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const std::vector<GridPoint>& s = stored[i];
        if (first == s.front() && last == s.back() && second == s[1]) {
            forward = 1;
            return static_cast<std::uint32_t>(i + 1);
        }
        if (last == s.front() && first == s.back() && second == s[s.size() - 2]) {
            forward = 0;
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    forward = 1;
    return 0;
}

}  // namespace qelv::test
