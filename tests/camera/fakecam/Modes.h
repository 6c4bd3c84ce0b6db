#pragma once
// The kinds of camera the test camera can be, as real webcams behave.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fakecam {

// The pixel formats the test camera sends (V4L2 fourcc codes).
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}
inline constexpr std::uint32_t kYuyv = FourCC('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kMjpeg = FourCC('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kBgr24 = FourCC('B', 'G', 'R', '3');

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Format {
    std::uint32_t pixelFormat = 0;  // a V4L2 fourcc
    std::vector<Size> sizes;        // discrete, largest first
};

enum class Behaviour {
    Normal,
    Busy,     // open works; REQBUFS and STREAMON give EBUSY
    Stall,    // delivers 1 s of frames, then nothing for 2 s, and again
    Corrupt,  // every tenth frame cut short or garbage
};

struct Mode {
    std::string name;     // as the control commands and --plug name it
    std::string card;     // VIDIOC_QUERYCAP's card name
    std::string busInfo;  // and bus info
    std::vector<Format> formats;
    std::uint32_t inputs = 1;
    std::uint32_t startInput = 0;  // the input selected when plugged
    bool metadata = false;         // a node that captures metadata, no video
    Behaviour behaviour = Behaviour::Normal;
};

inline constexpr std::uint32_t kFps = 30;

// yuyv, mjpeg, rgb, metadata, twoinputs, hd, hdrgb, busy, stall, corrupt.
std::optional<Mode> FindMode(const std::string& name);
std::vector<std::string> ModeNames();

}  // namespace fakecam
