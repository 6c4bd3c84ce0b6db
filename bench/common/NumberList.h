#pragma once
// A comma-separated list of whole numbers from the command line ("1,8",
// "40001,40002"), shared by the benchmarks' options. Nothing for text that
// is not such a list (a word, an empty item, a trailing comma), so a typo is
// an error instead of a loop that never ends.

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace benchcommon {

inline std::optional<std::vector<long>> ParseNumberList(const char* text) {
    std::vector<long> numbers;
    for (const char* p = text;;) {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(p, &end, 10);
        if (end == p || errno != 0) {
            return std::nullopt;
        }
        numbers.push_back(n);
        if (*end == '\0') {
            return numbers;
        }
        if (*end != ',') {
            return std::nullopt;
        }
        p = end + 1;
    }
}

}  // namespace benchcommon
