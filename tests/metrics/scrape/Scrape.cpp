/*
 * Reads Prometheus text line by line into types, help and samples, and stops at the first broken
 * rule with a message in error. HELP and TYPE lines fill maps keyed by family name; a sample line
 * is cut into name, labels, value and time stamp, then matched to its family by FamilyOf.
 * Declarations have to come before the samples, since that match looks only at types read so far.
 * The set of families already begun and the family of the previous sample together reveal late
 * declarations and split families.
 */
#include "tests/metrics/scrape/Scrape.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

namespace scrape {

namespace {

bool NameChar(char c, bool first, bool colon) {
    // Colons are allowed in metric names but not in label names. The cast matters because isalpha
    // is undefined for negative char values.
    const bool alpha =
        std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || (colon && c == ':');
    return first ? alpha : alpha || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads a name at `at`; empty when there is none.
std::string ReadName(const std::string& line, std::size_t& at, bool colon) {
    const std::size_t start = at;
    while (at < line.size() && NameChar(line[at], at == start, colon)) {
        ++at;
    }
    // Leaves at on the first character that does not fit. For "9a" nothing fits, so the name is
    // empty and at has not moved.
    return line.substr(start, at - start);
}

bool ParseValue(const std::string& text, double& value) {
    if (text == "NaN") {
        value = NAN;
        return true;
    }
    if (text == "+Inf" || text == "-Inf") {
        value = text[0] == '+' ? INFINITY : -INFINITY;
        return true;
    }
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be used, so "1x" fails. isfinite refuses other spellings that strtod
    // knows, such as "inf", and numbers too large for a double.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// The family a sample name belongs to: counters' samples may carry _total,
// summaries' and histograms' their suffixes.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
    // A name declared as it stands wins over cutting a suffix: with a TYPE for a_total the family
    // is a_total, with one only for a it is a.
    if (types.count(name) != 0) {
        return name;
    }
    for (const char* suffix : {"_total", "_sum", "_count", "_bucket"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string base = name.substr(0, name.size() - s.size());
            if (types.count(base) != 0) {
                return base;
            }
        }
    }
    // An undeclared name is its own family.
    return name;
}

}  // namespace

double Scrape::Value(const std::string& key) const {
    const auto it = samples.find(key);
    // A missing sample reads as -1, so a test expecting -1 cannot tell the two apart. The key is
    // matched as the text spells it, with labels in written order and escapes left in.
    return it == samples.end() ? -1 : it->second;
}

Scrape Parse(const std::string& text) {
    Scrape out;
    std::set<std::string> sampled;  // families whose samples have begun
    std::string current;            // the family of the sample before
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Keeps only the first error. It does not leave the loop itself: the continue after it leads
    // back to the ok() test there.
    const auto fail = [&](const std::string& why) {
        if (out.error.empty()) {
            out.error = "line " + std::to_string(number) + " (" + line + "): " + why;
        }
    };
    // Checked before the first line is read, so this message has no line number. Empty text
    // passes.
    if (!text.empty() && text.back() != '\n') {
        out.error = "the text does not end with a line feed";
    }
    while (out.ok() && std::getline(in, line)) {
        ++number;
        if (line.empty()) {
            continue;
        }
        if (line[0] == '#') {
            std::istringstream words(line.substr(1));
            std::string keyword;
            std::string name;
            words >> keyword >> name;
            if (keyword != "HELP" && keyword != "TYPE") {
                continue;  // a comment
            }
            std::size_t at = 0;
            // The name must be valid to its last character, not just at its start.
            if (name.empty() || ReadName(name, at, true) != name) {
                fail("a bad metric name");
                continue;
            }
            if (sampled.count(name) != 0) {
                fail(keyword + " after the family's samples");
                continue;
            }
            std::string rest;
            std::getline(words, rest);
            // Extraction stops before the separating space, so one space is removed; further ones
            // belong to the text.
            if (!rest.empty() && rest[0] == ' ') {
                rest.erase(0, 1);
            }
            if (keyword == "TYPE") {
                static const std::set<std::string> kTypes = {"counter", "gauge", "untyped",
                                                             "summary", "histogram"};
                if (kTypes.count(rest) == 0) {
                    fail("an unknown type");
                } else if (!out.types.emplace(name, rest).second) {
                    fail("a second TYPE");
                }
            } else {
                std::string unescaped;
                // Goes left to right and skips the second character of each pair, so two
                // backslashes and an n give one backslash and an n, not a line feed. A lone
                // backslash at the end is an error.
                for (std::size_t i = 0; i < rest.size(); ++i) {
                    if (rest[i] == '\\' && i + 1 < rest.size() &&
                        (rest[i + 1] == '\\' || rest[i + 1] == 'n')) {
                        unescaped += rest[i + 1] == 'n' ? '\n' : '\\';
                        ++i;
                    } else if (rest[i] == '\\') {
                        fail("a bad escape in HELP");
                    } else {
                        unescaped += rest[i];
                    }
                }
                if (!out.help.emplace(name, unescaped).second) {
                    fail("a second HELP");
                }
            }
            continue;
        }
        std::size_t at = 0;
        const std::string name = ReadName(line, at, true);
        if (name.empty()) {
            fail("no metric name");
            continue;
        }
        std::string key = name;
        if (at < line.size() && line[at] == '{') {
            // Remembers the brace, so the key can take the label text unchanged, from '{' to '}'.
            const std::size_t open = at++;
            std::set<std::string> labelNames;
            while (at < line.size() && line[at] != '}') {
                const std::string label = ReadName(line, at, false);
                if (label.empty()) {
                    fail("a bad label name");
                    break;
                }
                if (!labelNames.insert(label).second) {
                    fail("a repeated label name");
                    break;
                }
                // Near the end of the line compare sees fewer than two characters and reports a
                // difference, so a cut-off label is refused without reading past the end.
                if (line.compare(at, 2, "=\"") != 0) {
                    fail("a label without =\"");
                    break;
                }
                at += 2;
                while (at < line.size() && line[at] != '"') {
                    // Steps over the escaped character as well, so \" does not end the value.
                    if (line[at] == '\\') {
                        if (at + 1 >= line.size() ||
                            (line[at + 1] != '\\' && line[at + 1] != '"' && line[at + 1] != 'n')) {
                            fail("a bad escape in a label value");
                            // Leaves only the value loop. The label loop may go on, but the first
                            // error stays and the ok() test after it drops the line.
                            break;
                        }
                        ++at;
                    }
                    ++at;
                }
                if (at >= line.size()) {
                    fail("an unended label value");
                    break;
                }
                ++at;  // the closing quote
                // A comma before the closing brace is accepted, as the loop then meets '}' and
                // ends.
                if (at < line.size() && line[at] == ',') {
                    ++at;
                }
            }
            if (!out.ok()) {
                continue;
            }
            if (at >= line.size()) {
                fail("unended labels");
                continue;
            }
            ++at;  // '}'
            key += line.substr(open, at - open);
        }
        if (at >= line.size() || line[at] != ' ') {
            fail("no space before the value");
            continue;
        }
        std::istringstream fields(line.substr(at + 1));
        std::string valueText;
        std::string stamp;
        std::string extra;
        // Absent fields stay empty: no value fails in ParseValue, no time stamp is allowed, and a
        // filled extra means a third field.
        fields >> valueText >> stamp >> extra;
        double value = 0;
        if (!ParseValue(valueText, value)) {
            fail("a bad value");
            continue;
        }
        if (!stamp.empty() && stamp.find_first_not_of("-0123456789") != std::string::npos) {
            fail("a bad time stamp");
            continue;
        }
        if (!extra.empty()) {
            fail("more after the time stamp");
            continue;
        }
        const std::string family = FamilyOf(name, out.types);
        // Samples of one family must stand together: a, b, a fails at the second a, because a has
        // begun and current is b. The _sum and _count of a declared family share it and do not
        // split it.
        if (family != current && sampled.count(family) != 0) {
            fail("the family's samples are split");
            continue;
        }
        const auto type = out.types.find(family);
        // Applies only to families declared as counters; NaN passes, since it is not below zero.
        if (type != out.types.end() && type->second == "counter" && value < 0) {
            fail("a negative counter");
            continue;
        }
        current = family;
        sampled.insert(family);
        // Labels are part of the key, so a{x="1"} and a{x="2"} are different samples, while "a 1"
        // and "a 2" clash.
        if (!out.samples.emplace(key, value).second) {
            fail("the same sample twice");
        }
    }
    return out;
}

}  // namespace scrape
