/*
 * Drives the test camera through two files named by environment variables, and turns what the
 * frame store holds into pictures that can be compared. Commands go out through the control file,
 * and their effect is read back from the status file as name=value words. Frames are copied from
 * the store under its lock into top-down RGB, then compared with pictures built from the same
 * scene and frame number. The helpers that open the files need both variables set, so
 * UnderTheTestCamera has to be checked first.
 */
#include "tests/camera/FakeCamera.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/media/CritSec.h"

namespace fakecamtest {

bool UnderTheTestCamera() {
    return std::getenv("VELUNOR_FAKECAM_CONTROL") != nullptr;
}

bool Command(const std::string& line) {
    std::ofstream control(std::getenv("VELUNOR_FAKECAM_CONTROL"));
    control << line << '\n';
    // The stream buffers the line, so a refused write shows only once it is flushed; the state is
    // read after that.
    control.flush();
    const bool ok = static_cast<bool>(control);
    EXPECT_TRUE(ok) << "the test camera refused \"" << line << "\"";
    return ok;
}

std::string StatusOf(unsigned number) {
    std::ifstream status(std::getenv("VELUNOR_FAKECAM_STATUS"));
    // The space at the end keeps "video1 " from matching a line for video10.
    const std::string prefix = "video" + std::to_string(number) + " ";
    std::string line;
    std::string newest;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            // No break here: later lines overwrite earlier ones, so the last match in the file
            // wins.
            newest = line;
        }
    }
    return newest;
}

std::string Field(const std::string& statusLine, const std::string& name) {
    std::istringstream words(statusLine);
    std::string word;
    while (words >> word) {
        // Matching with the "=" included means a longer name with the same beginning does not
        // count. For "opens", the word "opens=0" gives "0"; a field that is absent gives an empty
        // string.
        if (word.rfind(name + "=", 0) == 0) {
            return word.substr(name.size() + 1);
        }
    }
    return {};
}

bool Picture::AllBlack() const {
    for (const fakecam::Rgb& p : pixels) {
        if (p.r || p.g || p.b) {
            return false;
        }
    }
    // A picture without pixels is not black, so waiting for a lost camera's black picture is not
    // satisfied by an empty store.
    return !pixels.empty();
}

int Picture::FrameNumber() const {
    return fakecam::ReadFrameNumber([this](int x, int y) { return At(x, y); });
}

Picture Snapshot(velunor::FrameStore& store) {
    Picture picture;
    if (!store.m_pFrameLock) {
        return picture;
    }
    // Held until the copy is complete, so that the size, stride and pixels all belong to one
    // frame. The caller then works on its own copy without the lock.
    media::CAutoLock lock(store.m_pFrameLock);
    if (!store.m_pFrame || store.m_nFrameWidth <= 0 || store.m_nFrameHeight <= 0) {
        return picture;
    }
    picture.width = store.m_nFrameWidth;
    picture.height = store.m_nFrameHeight;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                          static_cast<std::size_t>(picture.height));
    // For a height of 240, y = 0 reads stored row 239. Rows are stepped by the stride, which may
    // be wider than 3 * width.
    for (int y = 0; y < picture.height; ++y) {
        // The store's rows are bottom-up.
        const std::uint8_t* row =
            store.m_pFrame + static_cast<std::size_t>(picture.height - 1 - y) *
                                 static_cast<std::size_t>(store.m_nFrameStride);
        for (int x = 0; x < picture.width; ++x) {
            // Stored as blue, green, red; the indices 2, 1, 0 turn it into RGB.
            const std::uint8_t* p = row + 3 * x;
            picture.pixels[static_cast<std::size_t>(y * picture.width + x)] =
                fakecam::Rgb{p[2], p[1], p[0]};
        }
    }
    return picture;
}

Picture WaitForFrameOtherThan(velunor::FrameStore& store, int other,
                              std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        Picture picture = Snapshot(store);
        // The size is tested first because FrameNumber reads the band of a 320 x 240 picture.
        // Black pictures are passed over, as they show no camera frame.
        if (picture.width == 320 && picture.height == 240 && !picture.AllBlack() &&
            picture.FrameNumber() != other) {
            return picture;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// Both pictures must have at least the given rows, and expected must be as wide as got. Leaving
// out the lower rows keeps the frame number's band out of the measure.
Difference Compare(const Picture& got, const Picture& expected, int rows) {
    Difference worst;
    long long sum = 0;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < got.width; ++x) {
            const fakecam::Rgb a = got.At(x, y);
            const fakecam::Rgb b = expected.At(x, y);
            const int dr = std::abs(a.r - b.r);
            const int dg = std::abs(a.g - b.g);
            const int db = std::abs(a.b - b.b);
            sum += dr + dg + db;
            const int d = std::max({dr, dg, db});
            // Strictly greater, so among equal differences the first one from the top left is
            // reported. The mean set to 0 here is filled in after the loops.
            if (d > worst.largest) {
                worst = Difference{d, 0, x, y, a, b};
            }
        }
    }
    // Averaged over three channels per pixel: one channel off by 3 in a single row of two pixels
    // gives 3 / 6 = 0.5, while largest is 3.
    worst.mean = rows > 0 ? static_cast<double>(sum) / (3.0 * rows * got.width) : 0;
    return worst;
}

Picture Expected(const std::vector<std::uint8_t>& rgb, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    // Takes whole triples only; one or two bytes left over at the end are dropped.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        picture.pixels.push_back(fakecam::Rgb{rgb[i], rgb[i + 1], rgb[i + 2]});
    }
    return picture;
}

Picture ExpectedScene(int frame, int input) {
    return Expected(fakecam::ScenePicture(320, 240, static_cast<std::uint32_t>(frame), input), 320,
                    240);
}

// The scene goes through JPEG encoding and decoding here too, so the expected picture carries the
// compression's loss and is not the scene as drawn.
Picture ExpectedJpegScene(int frame, int width, int height) {
    const auto rgb = fakecam::ScenePicture(width, height, static_cast<std::uint32_t>(frame));
    return Expected(fakecam::FromJpeg(fakecam::ToJpeg(rgb, width, height), width, height), width,
                    height);
}

std::ostream& operator<<(std::ostream& os, const Difference& d) {
    // The channels are widened to int because a stream prints a byte as a character.
    return os << "mean difference " << d.mean << ", largest " << d.largest << " at (" << d.x << ", "
              << d.y << "): got " << int{d.got.r} << ' ' << int{d.got.g} << ' ' << int{d.got.b}
              << ", expected " << int{d.expected.r} << ' ' << int{d.expected.g} << ' '
              << int{d.expected.b};
}

}  // namespace fakecamtest
