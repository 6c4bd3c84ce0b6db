// The demo program's options: what each accepted command line gives, and
// that every refused one says why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DemoOptions.h"

namespace {

using velunor::DemoOptions;
using velunor::ParseDemoOptions;

// One command line and the options it must give. The version flag defaults to false, so the rows
// that do not ask for it can leave it out.
struct Accepted {
    std::vector<std::string> args;
    bool ramp;
    int fps;
    bool help;
    bool version = false;
};

TEST(DemoOptions, AcceptedCommandLines) {
    // The empty command line shows the defaults, bars at 30 frames a second. The rates 1 and 1000
    // are the ends of the accepted range; 0 and 1001 are among the refused lines.
    const Accepted cases[] = {
        {{}, false, 30, false},
        {{"--pattern", "ramp"}, true, 30, false},
        {{"--pattern=bars"}, false, 30, false},
        {{"--fps", "1"}, false, 1, false},
        {{"--fps=1000", "--pattern", "ramp"}, true, 1000, false},
        {{"--pattern", "ramp", "--pattern", "bars"}, false, 30, false},  // the last one counts
        {{"--help"}, false, 30, true},
        {{"--version"}, false, 30, false, true},
        {{"--fps", "5", "--version"}, false, 5, false, true},
    };
    for (const Accepted& c : cases) {
        std::string error;
        const auto options = ParseDemoOptions(c.args, error);
        // Stops before options is dereferenced, and prints the parser's message for the failing
        // row.
        ASSERT_TRUE(options.has_value()) << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options->ramp, c.ramp) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->fps, c.fps) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->help, c.help) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options->version, c.version) << ::testing::PrintToString(c.args);
    }
}

TEST(DemoOptions, RefusedCommandLinesSayWhy) {
    // Covers missing, unknown and empty values, rates out of range or with trailing characters,
    // unknown options, a bare word, and values given to flags. The last rate, 99999999999, does
    // not fit a 32-bit int, so it must be refused and not wrapped.
    const std::vector<std::vector<std::string>> cases = {
        {"--pattern"},    {"--pattern", "ramps"}, {"--fps", "0"},  {"--fps", "1001"},
        {"--fps", "30x"}, {"--fps", "-5"},        {"--fps", ""},   {"--colour", "red"},
        {"ramp"},         {"--help=yes"},         {"--version=2"}, {"--fps=99999999999"},
    };
    for (const auto& args : cases) {
        // A fresh string per row, so a message left by an earlier row cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(ParseDemoOptions(args, error).has_value()) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty()) << ::testing::PrintToString(args);
    }
}

}  // namespace
