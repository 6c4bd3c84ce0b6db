/*
 * Turns one raw RGB picture of fixed size, three bytes a pixel, into JPEG or PNG bytes in memory.
 * Both ways report a library failure through an empty result.
 */
#include "tools/gateway/lib/Encoders.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace gateway {

JpegEncoder::JpegEncoder(int quality) : m_handle(tjInitCompress()), m_quality(quality) {}

JpegEncoder::~JpegEncoder() {
    if (m_handle != nullptr) {
        tjDestroy(m_handle);
    }
}

bool JpegEncoder::Encode(PictureBytes rgb, std::vector<std::uint8_t>& out) {
    out.clear();
    if (m_handle == nullptr) {
        return false;
    }
    // Null and zero make the library allocate the output itself, so the buffer must go back
    // through tjFree, also after a failure.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(m_handle, rgb.data(), viewer::kPictureWidth,
                               viewer::kPictureWidth * 3, viewer::kPictureHeight, TJPF_RGB, &jpeg,
                               &size, TJSAMP_444, m_quality, TJFLAG_FASTDCT);
    if (rc == 0 && jpeg != nullptr) {
        out.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    return !out.empty();
}

std::vector<std::uint8_t> EncodePng(PictureBytes rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = viewer::kPictureWidth;
    image.height = viewer::kPictureHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Without a buffer this call only works out the size needed; the second call writes, and sets
    // `size` to the bytes really used.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        return {};
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

}  // namespace gateway
