/*
 * Encodes a picture's PNG at most once; callers that arrive meanwhile wait for it.
 */
#include "tools/gateway/lib/Picture.h"

#include "tools/gateway/lib/Encoders.h"

namespace gateway {

const std::vector<std::uint8_t>& Picture::Png() const {
    std::call_once(m_pngOnce, [this] { m_png = EncodePng(rgb); });
    return m_png;
}

}  // namespace gateway
