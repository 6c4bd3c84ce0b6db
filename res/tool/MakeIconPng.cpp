// Writes the program icon as a 32 x 32 RGBA PNG file, for the desktop
// entry. A build-time host tool: `velunor-icon-png <output.png>`.
//
// The PNG is written with stored (uncompressed) deflate blocks, so the tool
// needs nothing beyond the standard library.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "res/MainIcon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bitwise CRC-32, low bit first. The value is inverted on entry and on return, so an earlier
// result can be passed as `crc` to continue over further data; the default 0 starts from all ones.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutBigEndian32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length counts the payload alone, while the checksum covers type and payload. An empty
// payload still gives 12 bytes: length, type, checksum. `type` has five chars because of the
// literal's terminator, which is not copied.
void PutChunk(Bytes& out, const char (&type)[5], const Bytes& payload) {
    PutBigEndian32(out, static_cast<std::uint32_t>(payload.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), payload.begin(), payload.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBigEndian32(out, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored blocks (at most 65535 bytes each).
Bytes ZlibStored(const Bytes& raw) {
    Bytes out{0x78, 0x01};
    std::size_t pos = 0;
    // The body runs at least once, so empty input still yields the final block that deflate
    // requires.
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        out.push_back(last ? 1 : 0);
        // Length, then its complement, both low byte first: 4128 (0x1020) gives 20 10 DF EF.
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                   raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the uncompressed bytes, stored high byte first unlike the block lengths.
    // Reducing at every step keeps both sums below 65536, so they pack into one word.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian32(out, (b << 16) | a);
    return out;
}

Bytes IconPng() {
    constexpr int size = velunor::MAINFRAME_SIZE;
    Bytes header;
    PutBigEndian32(header, size);
    PutBigEndian32(header, size);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, no interlace

    // Each row is one filter byte and four bytes per pixel: at 32 x 32 that is 32 * 129 = 4128
    // bytes, which fits one stored block.
    Bytes raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < size; ++x) {
            const int index = velunor::MainIconIndex(x, y);
            const std::uint32_t rgb =
                index < 0 ? 0 : velunor::MAINFRAME_PALETTE[static_cast<std::size_t>(index)];
            raw.push_back(static_cast<std::uint8_t>(rgb >> 16));
            raw.push_back(static_cast<std::uint8_t>(rgb >> 8));
            raw.push_back(static_cast<std::uint8_t>(rgb));
            raw.push_back(index < 0 ? 0 : 255);
        }
    }

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", ZlibStored(raw));
    PutChunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velunor-icon-png <output.png>\n");
        return 2;
    }
    const Bytes png = IconPng();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // A failed open also ends here: it sets the stream's fail state, and the write then does
    // nothing.
    if (!out) {
        std::fprintf(stderr, "velunor-icon-png: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
