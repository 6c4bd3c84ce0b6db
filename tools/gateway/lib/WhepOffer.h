#pragma once
// A WHEP client's SDP offer, checked before any pipeline is built for it:
// SDP at all (v=0 first, every line "x=..."), ICE credentials and a DTLS
// fingerprint, and a video section that may receive H.264 in packetization
// mode 1 at a baseline profile (what the gateway sends: constrained
// baseline). The payload type chosen is the offer's own for that codec,
// constrained baseline preferred (profile-level-id 42e0..), then baseline
// (4200..).

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// Offers larger than this are refused unread (413).
inline constexpr std::size_t kMaxOfferBytes = 64 * 1024;

struct WhepOffer {
    std::string sdp;
    unsigned payloadType = 0;    // the offer's H.264 payload type the answer takes
    std::string profileLevelId;  // its profile-level-id, six hex digits
};

// The offer, or nothing with the one-line reason in `reason` (no newline).
std::optional<WhepOffer> CheckWhepOffer(std::string_view sdp, std::string& reason);

// Whether a Content-Type header names application/sdp (parameters and the
// case of the type aside).
bool IsSdpType(std::string_view contentType);

}  // namespace gateway
