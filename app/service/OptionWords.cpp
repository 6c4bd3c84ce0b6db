/*
 * Splits arguments and reads values without knowing which options exist; that is the caller's
 * part.
 */
#include "app/service/OptionWords.h"

#include <charconv>

namespace velunor {

OptionWord SplitOptionWord(const std::string& arg) {
    // "--a=b=c" gives "--a" and "b=c"; "--a=" gives an empty value, which still counts as written.
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        return {arg.substr(0, eq), arg.substr(eq + 1)};
    }
    return {arg, std::nullopt};
}

std::optional<std::string> TakeOptionValue(const OptionWord& word,
                                           const std::vector<std::string>& args, std::size_t& i,
                                           std::string& error) {
    if (word.value) {
        return word.value;
    }
    if (i + 1 >= args.size()) {
        error = "option '" + word.name + "' needs a value";
        return std::nullopt;
    }
    // Taken whatever it looks like: "--device --quiet" makes "--quiet" the device.
    return args[++i];
}

bool ParseWholeNumber(const std::string& text, long low, long high, long& out) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The end check refuses "80x"; `out` keeps its old value on failure.
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace velunor
