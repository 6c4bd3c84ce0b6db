// velunor-relay's metrics page, read by the strict reader of the Prometheus
// text format that the gateway's tests use: every rule of the format kept,
// and each family giving the counter it names (a row of the page's table
// that read another counter would show here).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/service/RelayMetrics.h"
#include "net/Protocol.h"
#include "tests/metrics/scrape/Scrape.h"

namespace {

TEST(RelayMetricsPage, KeepsTheFormatAndGivesEachCounter) {
    velunor::RelayMetrics metrics;
    velunor::RelayCounters& net = metrics.net;
    // A value of its own for each, so that no two families can be mixed up.
    net.slotsTaken = 3;
    net.viewersRegistered = 2;
    net.datagramsSent = 1001;
    net.sendFailures = 7;
    net.viewersJoined = 11;
    net.fullHouse = 5;
    net.junkDatagrams = 13;
    net.refusedRegistrations = 17;
    net.junkReads = 19;
    net.linesHeldBack = 23;
    metrics.ticks = 29;
    metrics.ticksLate = 31;
    metrics.SetCamera(velunor::CameraState::Lost);

    const scrape::Scrape page = scrape::Parse(velunor::RenderRelayMetrics(metrics));
    ASSERT_TRUE(page.ok()) << page.error;
    const struct {
        const char* name;
        const char* type;
        double value;
    } expected[] = {
        {"velunor_relay_slots", "gauge", velunor::MAX_CLIENTS},
        {"velunor_relay_slots_taken", "gauge", 3},
        {"velunor_relay_viewers_registered", "gauge", 2},
        {"velunor_relay_viewers_joined_total", "counter", 11},
        {"velunor_relay_full_house_total", "counter", 5},
        {"velunor_relay_datagrams_sent_total", "counter", 1001},
        {"velunor_relay_datagram_send_failures_total", "counter", 7},
        {"velunor_relay_ticks_total", "counter", 29},
        {"velunor_relay_ticks_late_total", "counter", 31},
        {"velunor_relay_junk_datagrams_total", "counter", 13},
        {"velunor_relay_registrations_refused_total", "counter", 17},
        {"velunor_relay_junk_reads_total", "counter", 19},
        {"velunor_relay_log_lines_held_back_total", "counter", 23},
        {"velunor_relay_camera_state{state=\"ok\"}", nullptr, 0},
        {"velunor_relay_camera_state{state=\"lost\"}", nullptr, 1},
        {"velunor_relay_camera_state{state=\"waiting\"}", nullptr, 0},
    };
    for (const auto& sample : expected) {
        SCOPED_TRACE(sample.name);
        const auto found = page.samples.find(sample.name);
        ASSERT_NE(found, page.samples.end());
        EXPECT_EQ(found->second, sample.value);
        if (sample.type != nullptr) {
            EXPECT_EQ(page.types.at(sample.name), sample.type);
        }
    }
    EXPECT_EQ(page.types.at("velunor_relay_camera_state"), "gauge");
    EXPECT_EQ(page.samples.size(), std::size(expected)) << "a sample that no row here names";
}

}  // namespace
