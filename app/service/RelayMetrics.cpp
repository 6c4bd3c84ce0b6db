#include "app/service/RelayMetrics.h"

#include <utility>

#include "net/Protocol.h"
#include "net/metrics/MetricsText.h"

namespace velunor {

namespace {

std::uint64_t Read(const std::atomic<std::uint64_t>& value) {
    return value.load(std::memory_order_relaxed);
}

}  // namespace

std::string RenderRelayMetrics(const RelayMetrics& metrics) {
    const RelayCounters& net = metrics.net;
    const auto gauge = [](const std::atomic<std::uint32_t>& value) -> std::uint64_t {
        return value.load(std::memory_order_relaxed);
    };
    const struct {
        const char* name;
        metrics::Type type;
        const char* help;
        std::uint64_t value;
    } singles[] = {
        {"velunor_relay_slots", metrics::Type::Gauge, "Viewer slots the relay has.", MAX_CLIENTS},
        {"velunor_relay_slots_taken", metrics::Type::Gauge, "Slots a viewer connection holds now.",
         gauge(net.slotsTaken)},
        {"velunor_relay_viewers_registered", metrics::Type::Gauge,
         "Slots whose viewer registered its datagram address.", gauge(net.viewersRegistered)},
        {"velunor_relay_viewers_joined_total", metrics::Type::Counter,
         "Viewer connections that took a slot.", Read(net.viewersJoined)},
        {"velunor_relay_full_house_total", metrics::Type::Counter,
         "Times a viewer had to wait because every slot was taken.", Read(net.fullHouse)},
        {"velunor_relay_datagrams_sent_total", metrics::Type::Counter,
         "Frame datagrams handed to the system, one per registered viewer a tick.",
         Read(net.datagramsSent)},
        {"velunor_relay_datagram_send_failures_total", metrics::Type::Counter,
         "Frame datagrams the system refused.", Read(net.sendFailures)},
        {"velunor_relay_ticks_total", metrics::Type::Counter, "Frame ticks run (one every 6 ms).",
         Read(metrics.ticks)},
        {"velunor_relay_ticks_late_total", metrics::Type::Counter,
         "Frame ticks that came 9 ms or more after the one before.", Read(metrics.ticksLate)},
        {"velunor_relay_junk_datagrams_total", metrics::Type::Counter,
         "Datagrams that were no registration.", Read(net.junkDatagrams)},
        {"velunor_relay_registrations_refused_total", metrics::Type::Counter,
         "Registrations refused (no such slot, or another address).",
         Read(net.refusedRegistrations)},
        {"velunor_relay_junk_reads_total", metrics::Type::Counter,
         "Reads on viewer connections that held no hello, or one too soon.", Read(net.junkReads)},
        {"velunor_relay_log_lines_held_back_total", metrics::Type::Counter,
         "Viewer event lines left out beyond the log's burst.", Read(net.linesHeldBack)},
    };
    metrics::MetricsText page;
    for (const auto& single : singles) {
        if (single.type == metrics::Type::Counter) {
            page.Counter(single.name, single.help, single.value);
        } else {
            page.Gauge(single.name, single.help, static_cast<double>(single.value));
        }
    }
    page.Family("velunor_relay_camera_state", metrics::Type::Gauge,
                "The camera: 1 for the state it is in (ok, lost or waiting), 0 for the others.");
    const auto state = static_cast<CameraState>(metrics.camera.load(std::memory_order_relaxed));
    for (const auto& [each, word] :
         {std::pair{CameraState::Ok, "ok"}, std::pair{CameraState::Lost, "lost"},
          std::pair{CameraState::Waiting, "waiting"}}) {
        page.Sample(state == each ? 1 : 0, {{"state", word}});
    }
    return page.text();
}

}  // namespace velunor
