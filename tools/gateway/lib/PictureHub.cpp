/*
 * Turns each raw RGB picture into one numbered, read-only object and keeps a short run of them for
 * readers on other threads. Publish encodes and copies outside its two short locks, then queues
 * the picture and calls the listeners. Readers get shared pointers, so a picture dropped from the
 * queue lives on while one holds it.
 */
#include "tools/gateway/lib/PictureHub.h"

#include <cstring>
#include <string>

namespace gateway {

namespace {

constexpr auto kRateWindow = std::chrono::seconds(1);

std::string PartHeaders(std::uint64_t serial, std::size_t jpegBytes) {
    return std::string("--") + kBoundary +
           "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpegBytes) +
           "\r\nX-Velunor-Picture: " + std::to_string(serial) + "\r\n\r\n";
}

}  // namespace

PictureHub::PictureHub(int jpegQuality) : m_encoder(jpegQuality) {}

void PictureHub::Publish(PictureBytes rgb, Clock::time_point arrival) {
    auto picture = std::make_shared<Picture>();
    picture->arrival = arrival;
    std::memcpy(picture->rgb.data(), rgb.data(), rgb.size());
    if (!m_encoder.Encode(rgb, picture->jpeg)) {
        return;  // nothing to serve; the next picture tries again
    }
    {
        std::lock_guard lock(m_mutex);
        // Numbered only after encoding has succeeded, so a failed picture leaves no gap in the
        // serials that After() indexes by.
        picture->serial = ++m_serial;
    }
    picture->mjpegPart = PartHeaders(picture->serial, picture->jpeg.size());
    picture->mjpegPart.append(picture->jpeg.begin(), picture->jpeg.end());
    picture->mjpegPart += "\r\n";

    std::shared_ptr<const Picture> shared = std::move(picture);
    {
        std::lock_guard lock(m_mutex);
        m_kept.push_back(shared);
        if (m_kept.size() > kBacklog) {
            m_kept.pop_front();
        }
        m_arrivals.push_back(arrival);
        while (!m_arrivals.empty() && m_arrivals.front() + kRateWindow < arrival) {
            m_arrivals.pop_front();
        }
    }
    // The mutex is free here, so a listener can call Latest() or After() without deadlock.
    for (const auto& listener : m_listeners) {
        listener(shared);
    }
}

std::shared_ptr<const Picture> PictureHub::Latest() const {
    std::lock_guard lock(m_mutex);
    return m_kept.empty() ? nullptr : m_kept.back();
}

std::shared_ptr<const Picture> PictureHub::After(std::uint64_t serial) const {
    std::lock_guard lock(m_mutex);
    if (m_kept.empty() || m_kept.back()->serial <= serial) {
        return nullptr;
    }
    // Serials in m_kept follow each other: the next one's place is known.
    const std::uint64_t first = m_kept.front()->serial;
    // With serials 5 to 20 kept, After(7) takes index 7 + 1 - 5 = 3, serial 8; After(2) finds 3
    // gone and gets 20.
    if (serial + 1 >= first) {
        return m_kept[serial + 1 - first];
    }
    return m_kept.back();
}

double PictureHub::PicturesPerSecond() const {
    const auto now = Clock::now();
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const auto at : m_arrivals) {
        // Counted against the present time because only Publish() trims the list: once pictures
        // stop, the rate still falls to 0.
        count += at + kRateWindow >= now ? 1 : 0;
    }
    return static_cast<double>(count);
}

std::uint64_t PictureHub::published() const {
    std::lock_guard lock(m_mutex);
    return m_serial;
}

}  // namespace gateway
