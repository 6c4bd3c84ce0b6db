#pragma once
// An independent model of how the port field's text becomes a port number,
// written from the rules alone (no strtoul, no shared code with the dialog
// library), so that a harness can compare the two on any text.
//
// The rules, in order:
//   1. only the first 31 characters of the text count;
//   2. leading blanks and tabs are skipped;
//   3. a minus sign there makes the text invalid;
//   4. then an optional plus sign and decimal digits are read; a value that
//      does not fit in 32 bits reads as 4294967295;
//   5. a value of 0 is invalid unless the first character after the blanks
//      is the digit 0 (so "", "+", "abc" and "+0" are refused);
//   6. trailing blanks and tabs are skipped; anything else left is invalid.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velunor::fuzz {

inline constexpr std::size_t kPortFieldMaxChars = 31;

// The number the field holds, or nothing when the text is refused. `chars`
// is the field's text as a sequence of characters (code points); a NUL ends
// the text as it ends a C string.
template <typename Char>
std::optional<std::uint32_t> ModelReadPortField(std::basic_string_view<Char> chars) {
    auto isBlank = [](Char c) { return c == Char(' ') || c == Char('\t'); };
    auto isDigit = [](Char c) { return c >= Char('0') && c <= Char('9'); };

    std::size_t end = 0;
    while (end < chars.size() && end < kPortFieldMaxChars && chars[end] != Char(0))
        ++end;

    std::size_t pos = 0;
    while (pos < end && isBlank(chars[pos]))
        ++pos;
    const std::size_t first = pos;
    if (pos < end && chars[pos] == Char('-'))
        return std::nullopt;

    std::size_t scan = pos;
    if (scan < end && chars[scan] == Char('+'))
        ++scan;
    std::uint64_t value = 0;
    bool anyDigit = false;
    while (scan < end && isDigit(chars[scan])) {
        anyDigit = true;
        value = value * 10 + static_cast<std::uint64_t>(chars[scan] - Char('0'));
        if (value > 0xFFFFFFFFu)
            value = 0x100000000u;  // saturated: stays too large
        ++scan;
    }
    // No digits: nothing was read, the rest starts where the number would have.
    if (anyDigit)
        pos = scan;
    const std::uint32_t number =
        value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);

    if (number == 0 && !(first < end && chars[first] == Char('0')))
        return std::nullopt;

    while (pos < end && isBlank(chars[pos]))
        ++pos;
    if (pos != end)
        return std::nullopt;
    return number;
}

}  // namespace velunor::fuzz
