#include "net/metrics/MetricsText.h"

#include <cmath>
#include <cstdio>

namespace metrics {

namespace {

// HELP text: backslash and line feed escaped. Label values: the double
// quote too.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quote) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
}

}  // namespace

void MetricsText::Family(std::string_view name, Type type, std::string_view help) {
    m_family = name;
    m_text += "# HELP ";
    m_text += name;
    m_text += ' ';
    AppendEscaped(m_text, help, false);
    m_text += "\n# TYPE ";
    m_text += name;
    m_text += type == Type::Counter ? " counter\n" : " gauge\n";
}

void MetricsText::SampleText(std::string_view value, std::initializer_list<Label> labels) {
    m_text += m_family;
    if (labels.size() > 0) {
        m_text += '{';
        bool first = true;
        for (const Label& label : labels) {
            if (!first) {
                m_text += ',';
            }
            first = false;
            m_text += label.name;
            m_text += "=\"";
            AppendEscaped(m_text, label.value, true);
            m_text += '"';
        }
        m_text += '}';
    }
    m_text += ' ';
    m_text += value;
    m_text += '\n';
}

void MetricsText::Sample(std::uint64_t value, std::initializer_list<Label> labels) {
    SampleText(std::to_string(value), labels);
}

void MetricsText::Sample(std::int64_t value, std::initializer_list<Label> labels) {
    SampleText(std::to_string(value), labels);
}

void MetricsText::Sample(double value, std::initializer_list<Label> labels) {
    if (std::isnan(value)) {
        SampleText("NaN", labels);
    } else if (std::isinf(value)) {
        SampleText(value > 0 ? "+Inf" : "-Inf", labels);
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value);
        SampleText(text, labels);
    }
}

void MetricsText::Counter(std::string_view name, std::string_view help, std::uint64_t value) {
    Family(name, Type::Counter, help);
    Sample(value);
}

void MetricsText::Gauge(std::string_view name, std::string_view help, double value) {
    Family(name, Type::Gauge, help);
    Sample(value);
}

}  // namespace metrics
