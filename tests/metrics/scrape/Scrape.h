#pragma once
// A strict reader of the Prometheus text format (version 0.0.4) for the
// tests of whatever serves it: every line is checked, and the first broken
// rule is the error.
//
// The rules checked: a line is blank, a comment, "# HELP name text",
// "# TYPE name counter|gauge|untyped|summary|histogram" or a sample
// "name{label="value",...} value [timestamp]"; names and label names are
// valid; label values are quoted with only \\ \" \n escaped; a value is a
// number, NaN, +Inf or -Inf; a family has at most one HELP and one TYPE,
// both before its first sample; a family's samples are not split by
// another family's; a counter's samples are not negative; no sample (name
// and labels) comes twice.

#include <map>
#include <string>

namespace scrape {

struct Scrape {
    // "name" or "name{a="x",b="y"}" (labels as written) -> value.
    std::map<std::string, double> samples;
    std::map<std::string, std::string> types;  // family -> its TYPE
    std::map<std::string, std::string> help;   // family -> its HELP text, unescaped
    std::string error;                         // "" when every line keeps the rules

    bool ok() const { return error.empty(); }
    // The value of a sample, or -1 when there is none.
    double Value(const std::string& key) const;
};

Scrape Parse(const std::string& text);

}  // namespace scrape
