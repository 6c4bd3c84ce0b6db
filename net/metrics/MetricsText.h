#pragma once
// The text that a Prometheus server scrapes (the exposition format, version
// 0.0.4): families of counters and gauges, each with its HELP and TYPE
// lines before its samples, samples with labels.
//
//     metrics::MetricsText out;
//     out.Family("velunor_clients", metrics::Type::Gauge, "Clients served now.");
//     out.Sample(3, {{"kind", "mjpeg"}});
//     out.Sample(0, {{"kind", "rtsp"}});
//     out.Counter("velunor_bytes_sent_total", "Bytes sent to clients.", 1234);
//     reply(metrics::kContentType, out.text());
//
// Names are the caller's and must be valid metric and label names
// ([a-zA-Z_:][a-zA-Z0-9_:]*, labels without ':'); help texts and label
// values may hold anything (escaped here). A counter's name ends in _total.
// Threads: one object per thread; nothing shared.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace metrics {

// The HTTP Content-Type of the text.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class Type { Counter, Gauge };

struct Label {
    std::string_view name;
    std::string_view value;
};

class MetricsText {
public:
    // Begins a family: its HELP and TYPE lines. Its samples follow.
    void Family(std::string_view name, Type type, std::string_view help);
    // A sample of the family begun last.
    void Sample(std::uint64_t value, std::initializer_list<Label> labels = {});
    void Sample(std::int64_t value, std::initializer_list<Label> labels = {});
    void Sample(int value, std::initializer_list<Label> labels = {}) {
        Sample(static_cast<std::int64_t>(value), labels);
    }
    void Sample(double value, std::initializer_list<Label> labels = {});

    // A family of one sample without labels.
    void Counter(std::string_view name, std::string_view help, std::uint64_t value);
    void Gauge(std::string_view name, std::string_view help, double value);

    const std::string& text() const { return m_text; }

private:
    void SampleText(std::string_view value, std::initializer_list<Label> labels);

    std::string m_text;
    std::string m_family;  // the name of the family begun last
};

}  // namespace metrics
