#pragma once
// Globally unique identifiers: 16 bytes, compared whole. Interfaces and
// classes are named by them (IID, CLSID).
//
// Threads: plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace com {

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// All 16 bytes take part; there is no ordering by string form.
constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

inline constexpr GUID GUID_NULL{};

namespace detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case).
constexpr std::optional<GUID> ParseBraced(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    constexpr int kDashes[] = {9, 14, 19, 24};
    for (int d : kDashes) {
        if (text[static_cast<std::size_t>(d)] != '-') {
            return std::nullopt;
        }
    }
    // Reads count hex digits starting at pos.
    auto read = [&](std::size_t pos, int count, std::uint64_t* out) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            const int digit = HexDigit(text[pos + static_cast<std::size_t>(i)]);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        *out = value;
        return true;
    };
    GUID g{};
    std::uint64_t v = 0;
    if (!read(1, 8, &v)) {
        return std::nullopt;
    }
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!read(10, 4, &v)) {
        return std::nullopt;
    }
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!read(15, 4, &v)) {
        return std::nullopt;
    }
    g.Data3 = static_cast<std::uint16_t>(v);
    constexpr std::size_t kBytePos[] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read(kBytePos[i], 2, &v)) {
            return std::nullopt;
        }
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}
}  // namespace detail

// A GUID from its braced form at compile time; a malformed literal does not
// compile. Used for the identifier tables.
consteval GUID MakeGuid(const char* braced) {
    const auto parsed = detail::ParseBraced(std::string_view(braced));
    if (!parsed) {
        throw "malformed GUID literal";
    }
    return *parsed;
}

// The braced form at run time: nullopt for anything malformed.
inline std::optional<GUID> GuidFromString(std::string_view braced) {
    return detail::ParseBraced(braced);
}

// "{7A013080-900F-4C19-918B-5560C2819EFB}": upper-case hex, with braces.
std::string GuidToString(const GUID& guid);

}  // namespace com
