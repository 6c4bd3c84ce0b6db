#pragma once
// Reading a program's options word by word, the same way for velunor-demo
// and velunor-relay: "--name value" or "--name=value", whole numbers in a
// range.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velunor {

// One argument: "--name=value" split at the first '=', anything else whole.
struct OptionWord {
    std::string name;
    std::optional<std::string> value;  // the part after '=', when written so
};

OptionWord SplitOptionWord(const std::string& arg);

// The option's value: the one after '=', else the next argument (`i` then
// steps past it). Nothing, and "option '<name>' needs a value" in `error`,
// when there is none.
std::optional<std::string> TakeOptionValue(const OptionWord& word,
                                           const std::vector<std::string>& args, std::size_t& i,
                                           std::string& error);

// A whole decimal number from `low` to `high` and nothing else.
bool ParseWholeNumber(const std::string& text, long low, long high, long& out);

}  // namespace velunor
