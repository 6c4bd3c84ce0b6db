#pragma once
// Command-line words as values, for the programs' option parsers.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

// True when all of `text` is one number of type T (no sign or space around it).
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The words that are no option: HOST and an optional PORT (1 to 65535).
// `port` keeps its value when no PORT is given. False with the reason in `error`.
inline bool ParseHostAndPort(const std::vector<std::string>& positional, std::string& host,
                             std::uint16_t& port, std::string& error) {
    if (positional.empty() || positional.size() > 2) {
        error = positional.empty() ? "no HOST given" : "too many arguments";
        return false;
    }
    host = positional[0];
    if (positional.size() == 2) {
        unsigned number = 0;
        if (!ParseNumber(positional[1], number) || number == 0 || number > 65535) {
            error = "PORT must be a number from 1 to 65535, not " + positional[1];
            return false;
        }
        port = static_cast<std::uint16_t>(number);
    }
    return true;
}

// What a program's own option handler made of one word.
enum class Word {
    Other,  // none of the program's options: an unknown option, or HOST or PORT
    Taken,  // one of its options, with its value if it has one
    Bad,    // one of its options with a bad value; the reason is in `error`
};

// The frame of the programs' option parsers: --help and -h, --version,
// "OPTION needs a value" for an option of `valued` with no word after it,
// unknown options, and HOST [PORT] from the other words into `parsed.host`
// and `parsed.port` (not needed with --help or --version).
// `option(parsed, arg, value, error)` handles the program's own options and
// returns a Word; `value` is the next word for the options of `valued`, empty
// for the others. The parsed arguments, or nothing with the reason in `error`.
template <typename Args, typename Option>
std::optional<Args> ParseWords(const std::vector<std::string>& args,
                               std::initializer_list<std::string_view> valued, Option option,
                               std::string& error) {
    Args parsed;
    std::vector<std::string> positional;
    const std::string noValue;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = std::find(valued.begin(), valued.end(), arg) != valued.end();
        if (takesValue && i + 1 >= args.size()) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (arg == "--version") {
            parsed.version = true;
            continue;
        }
        const std::string& value = takesValue ? args[++i] : noValue;
        const Word word = option(parsed, arg, value, error);
        if (word == Word::Bad) {
            return std::nullopt;
        }
        if (word == Word::Other) {
            if (arg.size() > 1 && arg[0] == '-') {
                error = "unknown option " + arg;
                return std::nullopt;
            }
            positional.push_back(arg);
        }
    }
    if (!parsed.help && !parsed.version &&
        !ParseHostAndPort(positional, parsed.host, parsed.port, error)) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace viewer
