#include "app/service/RelayMetrics.h"

#include <utility>

#include "app/service/MetricsText.h"
#include "net/Protocol.h"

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
        const char* type;
        const char* help;
        std::uint64_t value;
    } singles[] = {
        {"velunor_relay_slots", "gauge", "Viewer slots the relay has.", MAX_CLIENTS},
        {"velunor_relay_slots_taken", "gauge", "Slots a viewer connection holds now.",
         gauge(net.slotsTaken)},
        {"velunor_relay_viewers_registered", "gauge",
         "Slots whose viewer registered its datagram address.", gauge(net.viewersRegistered)},
        {"velunor_relay_viewers_joined_total", "counter", "Viewer connections that took a slot.",
         Read(net.viewersJoined)},
        {"velunor_relay_full_house_total", "counter",
         "Times a viewer had to wait because every slot was taken.", Read(net.fullHouse)},
        {"velunor_relay_datagrams_sent_total", "counter",
         "Frame datagrams handed to the system, one per registered viewer a tick.",
         Read(net.datagramsSent)},
        {"velunor_relay_datagram_send_failures_total", "counter",
         "Frame datagrams the system refused.", Read(net.sendFailures)},
        {"velunor_relay_ticks_total", "counter", "Frame ticks run (one every 6 ms).",
         Read(metrics.ticks)},
        {"velunor_relay_ticks_late_total", "counter",
         "Frame ticks that came 9 ms or more after the one before.", Read(metrics.ticksLate)},
        {"velunor_relay_junk_datagrams_total", "counter", "Datagrams that were no registration.",
         Read(net.junkDatagrams)},
        {"velunor_relay_registrations_refused_total", "counter",
         "Registrations refused (no such slot, or another address).",
         Read(net.refusedRegistrations)},
        {"velunor_relay_junk_reads_total", "counter",
         "Reads on viewer connections that held no hello, or one too soon.", Read(net.junkReads)},
        {"velunor_relay_log_lines_held_back_total", "counter",
         "Viewer event lines left out beyond the log's burst.", Read(net.linesHeldBack)},
    };
    CMetricsText page;
    for (const auto& single : singles) {
        page.Single(single.name, single.type, single.help, single.value);
    }
    page.Family("velunor_relay_camera_state", "gauge",
                "The camera: 1 for the state it is in (ok, lost or waiting), 0 for the others.");
    const auto state = static_cast<CameraState>(metrics.camera.load(std::memory_order_relaxed));
    for (const auto& [each, word] :
         {std::pair{CameraState::Ok, "ok"}, std::pair{CameraState::Lost, "lost"},
          std::pair{CameraState::Waiting, "waiting"}}) {
        page.Sample("velunor_relay_camera_state", state == each ? 1 : 0, "state", word);
    }
    return page.Text();
}

}  // namespace velunor
