// The Prometheus text writer, read back by the strict reader the programs'
// scrape tests use; and that reader refusing each broken rule.
#include <gtest/gtest.h>

#include <cmath>

#include "net/metrics/MetricsText.h"
#include "tests/metrics/scrape/Scrape.h"

namespace {

TEST(MetricsText, FamiliesWithLabelsAndEscapesReadBackExactly) {
    metrics::MetricsText out;
    out.Family("velunor_clients", metrics::Type::Gauge, "Clients now, by kind.\nOne line.");
    out.Sample(3, {{"kind", "mjpeg"}});
    out.Sample(0, {{"kind", "rtsp"}});
    // The largest 64-bit unsigned value. A double cannot hold it exactly, so the digits are
    // checked in the text itself; the parsed value below is compared after both sides round to the
    // same double.
    out.Counter("velunor_bytes_sent_total", "Bytes sent \\ all kinds.", 18446744073709551615ULL);
    out.Gauge("velunor_rate", "Pictures a second.", 29.5);
    out.Family("velunor_odd", metrics::Type::Gauge, "Odd values.");
    // One value holds a quote, a backslash and a line feed, the three characters that need
    // escaping; the empty label must still be written, as x="".
    out.Sample(-2, {{"path", "a\"b\\c\nd"}, {"x", ""}});
    out.Sample(NAN, {{"v", "nan"}});
    out.Sample(INFINITY, {{"v", "inf"}});

    // rfind from position 0 can match only at the start, so this proves that the text begins with
    // HELP and then TYPE.
    EXPECT_EQ(out.text().rfind("# HELP velunor_clients Clients now, by kind.\\nOne line.\n"
                               "# TYPE velunor_clients gauge\n",
                               0),
              0U);
    EXPECT_NE(out.text().find("velunor_bytes_sent_total 18446744073709551615\n"),
              std::string::npos);
    EXPECT_NE(out.text().find("velunor_odd{path=\"a\\\"b\\\\c\\nd\",x=\"\"} -2\n"),
              std::string::npos);
    const scrape::Scrape s = scrape::Parse(out.text());
    ASSERT_TRUE(s.ok()) << s.error << "\n" << out.text();
    EXPECT_EQ(s.Value("velunor_clients{kind=\"mjpeg\"}"), 3);
    EXPECT_EQ(s.Value("velunor_clients{kind=\"rtsp\"}"), 0);
    EXPECT_EQ(s.Value("velunor_rate"), 29.5);
    EXPECT_EQ(s.Value("velunor_bytes_sent_total"), 18446744073709551615.0);
    // NaN equals nothing, itself included, so EXPECT_EQ would fail. A missing sample gives -1, so
    // this also shows that the sample is there.
    EXPECT_TRUE(std::isnan(s.Value("velunor_odd{v=\"nan\"}")));
    EXPECT_EQ(s.types.at("velunor_bytes_sent_total"), "counter");
    EXPECT_EQ(s.help.at("velunor_clients"), "Clients now, by kind.\nOne line.");
    EXPECT_EQ(s.help.at("velunor_bytes_sent_total"), "Bytes sent \\ all kinds.");
}

TEST(Scrape, EachBrokenRuleIsFound) {
    struct Case {
        const char* text;
        const char* why;
    };
    // Each text breaks one rule, and why is a fragment of the message expected for it.
    const Case cases[] = {
        {"a 1", "the text does not end with a line feed"},
        {"9a 1\n", "no metric name"},
        {"a{b=\"1\" 1\n", "bad label name"},
        {"a{b=1} 1\n", "without =\""},
        {"a{b=\"1\",b=\"2\"} 1\n", "repeated label"},
        {"a{b=\"\\x\"} 1\n", "bad escape"},
        {"a one\n", "bad value"},
        {"a 1 2 3\n", "more after"},
        {"a 1 noon\n", "time stamp"},
        {"a 1\na 2\n", "the same sample twice"},
        {"a 1\n# TYPE a gauge\n", "after the family's samples"},
        {"# TYPE a gauge\n# TYPE a gauge\n", "a second TYPE"},
        {"# TYPE a meter\n", "unknown type"},
        {"# HELP a x\n# HELP a y\n", "a second HELP"},
        {"# TYPE a counter\na -1\n", "negative counter"},
        {"a{x=\"1\"} 1\nb 1\na{x=\"2\"} 1\n", "split"},
        {"a{x=\"1\"}1\n", "no space"},
    };
    for (const Case& c : cases) {
        const scrape::Scrape s = scrape::Parse(c.text);
        // A fragment is enough because the message also carries the line number and the line.
        EXPECT_NE(s.error.find(c.why), std::string::npos) << c.text << " gave: " << s.error;
    }
    // The accepted counterpart: a plain comment, a blank line, a_total counted under the declared
    // family a, and a time stamp after the value.
    EXPECT_TRUE(scrape::Parse("# a comment\n\n# TYPE a counter\na_total 1 1700000000000\n").ok());
}

}  // namespace
