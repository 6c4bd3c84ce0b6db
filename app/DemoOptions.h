#pragma once
// The options of velunor-demo (the program itself takes none):
//   --pattern bars|ramp   the virtual camera's picture (default bars)
//   --fps N               its frame rate, 1 to 1000 (default 30)
//   --help                the usage text
//   --version             the program's version
// Each option may also be written --option=value.

#include <optional>
#include <string>
#include <vector>

namespace velunor {

struct DemoOptions {
    bool ramp = false;  // the exact test ramp instead of the colour bars
    int fps = 30;
    bool help = false;
    bool version = false;
};

// The options from the arguments after the program name. Nothing, and a
// one-line reason in `error`, for an unknown option, a missing or bad value.
std::optional<DemoOptions> ParseDemoOptions(const std::vector<std::string>& args,
                                            std::string& error);

// The usage text, ending in a newline.
std::string DemoUsage();

}  // namespace velunor
