/*
 * Decides whether a client's SDP offer can be answered with H.264 video, and under which payload
 * type. CheckWhepOffer goes from cheap tests to detailed ones: size, line shape, GStreamer's
 * parse, the first usable video section, its direction, its ICE and DTLS attributes, and then its
 * codecs. Fit ranks each H.264 entry and the best one is kept. The first test that fails sets the
 * reason and ends the check.
 */
#include "tools/gateway/lib/WhepOffer.h"

#include <gst/sdp/sdp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace gateway {

namespace {

// Lets unique_ptr free the message on every return path.
struct SdpDeleter {
    void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};

// The lambda takes unsigned char because tolower is undefined for negative char values.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Every line "x=..." (x a lower-case letter), v=0 first, at most 8,192 lines.
bool LooksLikeSdp(std::string_view sdp) {
    if (sdp.substr(0, 3) != "v=0") {
        return false;
    }
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at < sdp.size()) {
        std::size_t end = sdp.find('\n', at);
        if (end == std::string_view::npos) {
            end = sdp.size();
        }
        std::string_view line = sdp.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Blank lines are let through, though they count towards the limit. The 8,192nd line still
        // passes; one more fails.
        if (!line.empty() &&
            (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=')) {
            return false;
        }
        if (line.find('\0') != std::string_view::npos || ++lines > 8192) {
            return false;
        }
        at = end + 1;
    }
    return true;
}

// The media section's own value wins over the session's, as SDP lets attributes such as the ICE
// credentials stand at either level. The pointer belongs to the message.
const char* Attribute(const GstSDPMessage* message, const GstSDPMedia* media, const char* key) {
    const char* value = gst_sdp_media_get_attribute_val(media, key);
    return value != nullptr ? value : gst_sdp_message_get_attribute_val(message, key);
}

// The fmtp parameter `name` of "PT a=1;b=2" (case aside), or "".
std::string FmtpParameter(std::string_view fmtp, std::string_view name) {
    // In "96 profile-level-id=42e01f;packetization-mode=1" everything up to the first space is the
    // payload type; the rest is split at semicolons, and the first pair with the name gives the
    // value, its case unchanged.
    const auto space = fmtp.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : fmtp.substr(space + 1);
    while (!rest.empty()) {
        auto semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? "" : rest.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && Lower(pair.substr(0, eq)) == Lower(name)) {
            return std::string(pair.substr(eq + 1));
        }
    }
    return "";
}

// How well H.264 with this profile-level-id suits what the gateway sends:
// 2 constrained baseline, 1 baseline, 0 not at all.
int Fit(const std::string& profileLevelId) {
    // The digits are checked first because strtol would also take signs and spaces.
    if (profileLevelId.size() != 6 ||
        !std::all_of(profileLevelId.begin(), profileLevelId.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return 0;
    }
    const long profile = std::strtol(profileLevelId.substr(0, 2).c_str(), nullptr, 16);
    const long constraints = std::strtol(profileLevelId.substr(2, 2).c_str(), nullptr, 16);
    if (profile != 0x42) {
        return 0;
    }
    // For 42e01f the constraint byte e0 has bit 0x40 set, which gives 2; 42001f has 00 there and
    // gives 1. A 64001f has already left with 0. The last two digits, the level, do not affect the
    // result.
    return (constraints & 0x40) != 0 ? 2 : 1;
}

}  // namespace

bool IsSdpType(std::string_view contentType) {
    // Without a semicolon the whole header is taken. "Application/SDP; charset=utf-8" is cut,
    // lowered and matches.
    const auto semi = contentType.find(';');
    std::string type = Lower(contentType.substr(0, semi));
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    return type == "application/sdp";
}

std::optional<WhepOffer> CheckWhepOffer(std::string_view sdp, std::string& reason) {
    // Tested before any parsing, so an oversized offer costs nothing more. An offer of exactly
    // 65,536 bytes passes.
    if (sdp.size() > kMaxOfferBytes) {
        reason = "the offer is larger than " + std::to_string(kMaxOfferBytes) + " bytes";
        return std::nullopt;
    }
    GstSDPMessage* raw = nullptr;
    gst_sdp_message_new(&raw);
    const std::unique_ptr<GstSDPMessage, SdpDeleter> message(raw);
    // The order matters: GStreamer's parser sees only text that passed the line check, and the
    // media count is read only after a successful parse.
    if (!LooksLikeSdp(sdp) ||
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                     static_cast<guint>(sdp.size()), raw) != GST_SDP_OK ||
        gst_sdp_message_medias_len(raw) == 0) {
        reason = "the offer is not an SDP session description";
        return std::nullopt;
    }
    const GstSDPMedia* video = nullptr;
    for (guint i = 0; i < gst_sdp_message_medias_len(raw); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(raw, i);
        // Port 0 marks a section as not in use. The first video section with another port is
        // taken, and later ones are not looked at.
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") == 0 &&
            gst_sdp_media_get_port(media) != 0) {
            video = media;
            break;
        }
    }
    if (video == nullptr) {
        reason = "the offer has no video";
        return std::nullopt;
    }
    // These attributes carry no value, so their presence alone is tested. A section marked
    // recvonly or sendrecv, or with no direction, goes on.
    if (gst_sdp_media_get_attribute_val(video, "sendonly") != nullptr ||
        gst_sdp_media_get_attribute_val(video, "inactive") != nullptr) {
        reason = "the offer's video does not receive";
        return std::nullopt;
    }
    if (Attribute(raw, video, "ice-ufrag") == nullptr ||
        Attribute(raw, video, "ice-pwd") == nullptr) {
        reason = "the offer has no ICE credentials (ice-ufrag, ice-pwd)";
        return std::nullopt;
    }
    if (Attribute(raw, video, "fingerprint") == nullptr) {
        reason = "the offer has no DTLS fingerprint";
        return std::nullopt;
    }
    WhepOffer offer;
    int best = 0;
    for (guint i = 0;; ++i) {
        const char* rtpmap = gst_sdp_media_get_attribute_val_n(video, "rtpmap", i);
        if (rtpmap == nullptr) {
            break;
        }
        char* end = nullptr;
        const unsigned long pt = std::strtoul(rtpmap, &end, 10);
        // For "96 H264/90000" strtoul stops at the space with pt 96, and the text after it is
        // compared as a prefix, case aside. RTP payload types have seven bits, hence the limit of
        // 127.
        if (end == rtpmap || *end != ' ' || pt > 127 ||
            Lower(end + 1).rfind("h264/90000", 0) != 0) {
            continue;
        }
        std::string fmtp;
        for (guint j = 0;; ++j) {
            const char* value = gst_sdp_media_get_attribute_val_n(video, "fmtp", j);
            if (value == nullptr) {
                break;
            }
            // strtoul sets end before the later operands read it. An fmtp line of another payload
            // type is passed over; if none matches, fmtp stays empty, the packetization mode is
            // not "1" and the entry gets 0.
            if (std::strtoul(value, &end, 10) == pt && end != value && *end == ' ') {
                fmtp = value;
                break;
            }
        }
        const std::string profile = Lower(FmtpParameter(fmtp, "profile-level-id"));
        const int fit = FmtpParameter(fmtp, "packetization-mode") == "1" ? Fit(profile) : 0;
        // Strictly greater, so the offer's order settles ties: with 96 at 42001f, then 97 and 98
        // both at 42e01f, 97 is chosen.
        if (fit > best) {
            best = fit;
            offer.payloadType = static_cast<unsigned>(pt);
            offer.profileLevelId = profile;
        }
    }
    if (best == 0) {
        reason = "the offer's video has no H.264 at a baseline profile in packetization mode 1";
        return std::nullopt;
    }
    // Copied, since the view's bytes belong to the caller.
    offer.sdp = std::string(sdp);
    return offer;
}

}  // namespace gateway
