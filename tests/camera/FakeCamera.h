#pragma once
// For tests run under velunor-fakecam: the test camera's control and status
// files, and the pictures of the capture graph's frame store.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/FrameStore.h"
#include "tests/camera/fakecam/Picture.h"

namespace fakecamtest {

// Whether this program runs under velunor-fakecam (its main() sees to it).
bool UnderTheTestCamera();

// Runs one control command ("plug yuyv 0", "unplug 0", "reset"); false and
// a test failure when the camera refused it.
bool Command(const std::string& line);

// The status line of video<number> (the newest camera plugged there), or
// empty.
std::string StatusOf(unsigned number);
// One field of a status line ("opens", "streaming", "input", "frames").
std::string Field(const std::string& statusLine, const std::string& name);

// A picture copied out of the frame store, top-down RGB.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<fakecam::Rgb> pixels;
    fakecam::Rgb At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    bool Empty() const { return pixels.empty(); }
    bool AllBlack() const;
    int FrameNumber() const;  // from the band; a 320 x 240 picture
};

// The store's picture under its lock; empty while it holds none.
Picture Snapshot(velunor::FrameStore& store);

// Waits (pumping nothing: the streaming thread fills the store) until the
// store holds a 320 x 240 picture whose frame number is not `other`; empty
// after `limit`.
Picture WaitForFrameOtherThan(velunor::FrameStore& store, int other,
                              std::chrono::milliseconds limit);

// The largest difference of any channel between the picture and the
// expected one over the rows [0, rows); where the worst pixel is.
struct Difference {
    int largest = 0;
    double mean = 0;  // of every channel's absolute difference
    int x = 0;
    int y = 0;
    fakecam::Rgb got;
    fakecam::Rgb expected;
};
Difference Compare(const Picture& got, const Picture& expected, int rows);

// The pictures the program should hold for each kind of camera.
Picture Expected(const std::vector<std::uint8_t>& rgb, int width, int height);
Picture ExpectedScene(int frame, int input = 0);       // as sent, 320 x 240
Picture ExpectedJpegScene(int frame, int width = 320,  // a JPEG frame as decoded
                          int height = 240);

std::ostream& operator<<(std::ostream& os, const Difference& d);

}  // namespace fakecamtest
