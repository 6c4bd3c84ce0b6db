#pragma once
// Command-line words as values, for the programs' option parsers.

#include <charconv>
#include <cstdint>
#include <string>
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

// A word that none of the program's options took: an unknown option (false
// with the reason in `error`) or a word for ParseHostAndPort.
inline bool TakeOtherWord(const std::string& arg, std::vector<std::string>& positional,
                          std::string& error) {
    if (arg.size() > 1 && arg[0] == '-') {
        error = "unknown option " + arg;
        return false;
    }
    positional.push_back(arg);
    return true;
}

// The end of a parse: with --help or --version nothing more is needed,
// otherwise HOST [PORT] from `positional` into `parsed.host` and
// `parsed.port`. False with the reason in `error`.
template <typename Args>
bool FinishArgs(Args& parsed, const std::vector<std::string>& positional, std::string& error) {
    return parsed.help || parsed.version ||
           ParseHostAndPort(positional, parsed.host, parsed.port, error);
}

}  // namespace viewer
