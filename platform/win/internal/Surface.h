#pragma once
// What a window shows: its client area as 32-bit pixels (0x00RRGGBB), owned
// by the window. Device contexts draw into it, the widget that shows the
// window paints it, tests read it back. It keeps what was last drawn on it.
//
// Threads: the main thread, like the window object that owns it.

#include <cstdint>
#include <vector>

namespace win {

class Surface {
public:
    void Resize(int width, int height, std::uint32_t fill = 0x00F0F0F0) {
        width_ = width > 0 ? width : 0;
        height_ = height > 0 ? height : 0;
        pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), fill);
        ++version_;
    }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t Pixel(int x, int y) const {
        return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(x)];
    }
    std::uint32_t* Row(int y) {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    const std::uint32_t* Row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    // Bumped by everything that changes the pixels, so a widget can tell.
    void Touch() { ++version_; }
    std::uint64_t Version() const { return version_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    std::uint64_t version_ = 0;
};

}  // namespace win
