// Byte strings of the old DFA format for the tests that compare files with
// descriptions worked out by hand: big-endian values and STAT data.
#ifndef TIRVO_TESTS_VORNAC_OLD_FORMAT_BYTES_H
#define TIRVO_TESTS_VORNAC_OLD_FORMAT_BYTES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline std::string be16(uint32_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string be32(uint32_t v) {
    return be16(v >> 16) + be16(v & 0xffff);
}

// The STAT data of a state: 258 big-endian successors, every one `fill`
// except those listed as (symbol, target).
inline std::string stat_data(uint16_t fill,
                             const std::vector<std::pair<int, uint16_t>> &arcs = {}) {
    std::string out;
    for (int symbol = 0; symbol < 258; ++symbol) {
        uint16_t target = fill;
        for (auto [s, t] : arcs)
            if (s == symbol)
                target = t;
        out += be16(target);
    }
    return out;
}

#endif
