#pragma once
// Writing the Prometheus text exposition format, version 0.0.4: for each
// metric family a "# HELP" and a "# TYPE" line, then its samples, one a
// line ("name value" or "name{label="value"} value"), every line ending in
// "\n". Names and label values are the caller's constants: nothing is
// escaped.

#include <cstdint>
#include <string>

namespace velunor {

// The Content-Type of a page in this format.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class CMetricsText {
public:
    // "# HELP name help" and "# TYPE name type" (counter, gauge).
    void Family(const char* name, const char* type, const char* help);
    // One sample of the family named last: "name value", or with `label`
    // and `labelValue` "name{label="labelValue"} value".
    void Sample(const char* name, std::uint64_t value, const char* label = nullptr,
                const char* labelValue = nullptr);
    // A family of one sample.
    void Single(const char* name, const char* type, const char* help, std::uint64_t value);

    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace velunor
