/*
 * Draws the system icons in code, as 32 by 32 ARGB images, and looks them up by id. Each drawing
 * starts from a fully transparent canvas and sets pixels one by one; later pixels replace earlier
 * ones, so the order is background first, symbol last. The images are built once and then shared
 * by pointer.
 */
#include "platform/win/internal/SystemIcons.h"

#include <cmath>
#include <cstdlib>

namespace win {

namespace {

constexpr int kSize = 32;
constexpr std::uint32_t kClear = 0x00000000;

IconImage Blank() {
    IconImage image;
    image.width = kSize;
    image.height = kSize;
    image.pixels.assign(kSize * kSize, kClear);
    return image;
}

// Pixels are stored row by row, so (15, 10) in a 32 wide image is index 335. Points outside the
// image are dropped, which lets the drawing code skip its own bounds checks.
void Put(IconImage& image, int x, int y, std::uint32_t argb) {
    if (x >= 0 && y >= 0 && x < image.width && y < image.height) {
        image.pixels[static_cast<std::size_t>(y * image.width + x)] = argb;
    }
}

// A black-edged yellow triangle with a black exclamation mark.
IconImage Warning() {
    IconImage image = Blank();
    for (int y = 2; y < 30; ++y) {
        // Integer division adds one column on each side every second row: y = 2 gives half = 1
        // (columns 15 and 16), y = 29 gives half = 14 (columns 2 to 29).
        const int half = (y - 2) / 2 + 1;  // the triangle widens downwards
        for (int x = 16 - half; x < 16 + half; ++x) {
            // The loop stops before 16 + half, so the last column drawn is 15 + half.
            const bool edge = x == 16 - half || x == 15 + half || y == 29;
            Put(image, x, y, edge ? 0xFF000000 : 0xFFFFD800);
        }
    }
    for (int y = 10; y < 22; ++y) {
        Put(image, 15, y, 0xFF000000);
        Put(image, 16, y, 0xFF000000);
    }
    for (int y = 24; y < 27; ++y) {
        Put(image, 15, y, 0xFF000000);
        Put(image, 16, y, 0xFF000000);
    }
    return image;
}

// A filled disc with a mark drawn by `mark` on it.
template <typename Mark>
IconImage Disc(std::uint32_t fill, Mark mark) {
    IconImage image = Blank();
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // The centre lies between pixels 15 and 16, which keeps the disc symmetric on an even
            // size. In row 15, column 2 is about 13.51 away and filled, column 1 about 14.51 and
            // left clear.
            const double dx = x - 15.5;
            const double dy = y - 15.5;
            if (std::sqrt(dx * dx + dy * dy) <= 14.5) {
                Put(image, x, y, fill);
            }
        }
    }
    mark(image);
    return image;
}

IconImage Error() {
    return Disc(0xFFD02020, [](IconImage& image) {
        for (int i = 9; i < 23; ++i) {
            for (int w = 0; w < 2; ++w) {
                Put(image, i + w, i, 0xFFFFFFFF);
                // Mirror image of the stroke above: for i = 9 that one sets columns 9 and 10, this
                // one 22 and 21.
                Put(image, 31 - i - w, i, 0xFFFFFFFF);
            }
        }
    });
}

IconImage Information() {
    return Disc(0xFF2060D0, [](IconImage& image) {
        for (int y = 13; y < 25; ++y) {
            Put(image, 15, y, 0xFFFFFFFF);
            Put(image, 16, y, 0xFFFFFFFF);
        }
        for (int y = 7; y < 10; ++y) {
            Put(image, 15, y, 0xFFFFFFFF);
            Put(image, 16, y, 0xFFFFFFFF);
        }
    });
}

// The strokes join into one hook: along row 8, down column 19, back along row 14 to column 15,
// then down to row 19. Rows 20 and 21 stay blue to set the dot apart.
IconImage Question() {
    return Disc(0xFF2060D0, [](IconImage& image) {
        for (int x = 12; x < 20; ++x) {
            Put(image, x, 8, 0xFFFFFFFF);
        }
        for (int y = 8; y < 14; ++y) {
            Put(image, 19, y, 0xFFFFFFFF);
        }
        for (int x = 15; x < 20; ++x) {
            Put(image, x, 14, 0xFFFFFFFF);
        }
        for (int y = 14; y < 20; ++y) {
            Put(image, 15, y, 0xFFFFFFFF);
        }
        for (int y = 22; y < 25; ++y) {
            Put(image, 15, y, 0xFFFFFFFF);
            Put(image, 16, y, 0xFFFFFFFF);
        }
    });
}

IconImage Application() {
    IconImage image = Blank();
    for (int y = 4; y < 28; ++y) {
        for (int x = 3; x < 29; ++x) {
            const bool frame = x == 3 || x == 28 || y == 4 || y == 27;
            // The frame wins over the fill; inside it, rows 5 to 8 form the blue title bar and
            // rows 9 to 26 the white body.
            Put(image, x, y, frame ? 0xFF000000 : (y < 9 ? 0xFF2050A0 : 0xFFFFFFFF));
        }
    }
    return image;
}

}  // namespace

// The first call builds all five images, whatever the id, and concurrent first calls wait for
// that. The static images keep their addresses, so callers may hold the pointer but do not own it.
const IconImage* SystemIconImage(int id) {
    static const IconImage application = Application();
    static const IconImage error = Error();
    static const IconImage question = Question();
    static const IconImage warning = Warning();
    static const IconImage information = Information();
    switch (id) {
        case IDI_APPLICATION:
            return &application;
        case IDI_HAND:
            return &error;
        case IDI_QUESTION:
            return &question;
        case IDI_EXCLAMATION:
            return &warning;
        case IDI_ASTERISK:
            return &information;
        default:
            return nullptr;
    }
}

}  // namespace win
