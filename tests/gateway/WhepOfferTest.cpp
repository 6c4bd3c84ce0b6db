// What a WHEP offer must be before a session is built for it: a table of
// offers, each with the payload type chosen or the reason it is refused.
#include <gtest/gtest.h>

#include <string>

#include "tools/gateway/lib/WhepOffer.h"

namespace {

// A browser's offer, cut down: VP8, then H.264 baseline and constrained
// baseline in packetization mode 1, receive only.
std::string Offer(const std::string& video = "m=video 9 UDP/TLS/RTP/SAVPF 96 102 108\r\n",
                  const std::string& extra = "") {
    // Each line ends in CRLF, and extra lands after the last attribute, so it must bring its own
    // CRLF and belongs to the one media section. Only the m= line varies with video: the rtpmap
    // and fmtp lines for 102 and 108 stay whatever it lists. With no direction attribute, SDP's
    // default is sendrecv, so the plain offer still receives.
    return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n" + video +
           "c=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
           "a=fingerprint:sha-256 "
           "70:D5:1C:B9:32:4F:6B:E9:D4:67:00:5A:90:68:65:FC:AC:EC:C5:E4:15:C8:55:70:FA:5E:F3:11:"
           "F9:8A:DB:4F\r\na=setup:actpass\r\na=mid:0\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\n"
           "a=rtpmap:102 H264/90000\r\n"
           "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
           "a=rtpmap:108 H264/90000\r\n"
           "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n" +
           extra;
}

// Removes the first match only, and returns the text unchanged when there is none. Callers include
// the line's CRLF, or an empty line would be left behind.
std::string Without(std::string text, const std::string& line) {
    const auto at = text.find(line);
    if (at != std::string::npos) {
        text.erase(at, line.size());
    }
    return text;
}

TEST(WhepOffer, ChoosesConstrainedBaselineThenBaseline) {
    std::string reason;
    const auto both = gateway::CheckWhepOffer(
        Offer("m=video 9 UDP/TLS/RTP/SAVPF 96 102 108\r\n", "a=recvonly\r\n"), reason);
    // Stops the test here on a refusal, as the lines below dereference the result.
    ASSERT_TRUE(both) << reason;
    // 108 wins although the m= line lists 102 before it: the profile decides, not the offer's
    // order.
    EXPECT_EQ(both->payloadType, 108U);
    EXPECT_EQ(both->profileLevelId, "42e01f");

    // The m= line still lists 108, but with its rtpmap and fmtp gone only 102, at 42001f, is left
    // to choose.
    const auto baseline =
        gateway::CheckWhepOffer(Without(Without(Offer(), "a=rtpmap:108 H264/90000\r\n"),
                                        "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode="
                                        "1;profile-level-id=42e01f\r\n"),
                                reason);
    ASSERT_TRUE(baseline) << reason;
    EXPECT_EQ(baseline->payloadType, 102U);
}

TEST(WhepOffer, RefusesWhatNoSessionCanAnswer) {
    const std::string mode0 = "packetization-mode=0";
    std::string noMode1 = Offer();
    // Ends because the replacement no longer matches the search; both texts are equally long, so
    // nothing else shifts.
    for (std::size_t at; (at = noMode1.find("packetization-mode=1")) != std::string::npos;) {
        noMode1.replace(at, mode0.size(), mode0);
    }
    std::string high = Offer();
    for (std::size_t at; (at = high.find("profile-level-id=42")) != std::string::npos;) {
        // 19 is the length of "profile-level-id=42", so only the profile byte changes: 42e01f
        // becomes 64e01f, High profile.
        high.replace(at, 19, "profile-level-id=64");
    }
    // The oversized row is not SDP either, so its reason shows that size is judged before syntax.
    // Port 0 in an m= line marks the media as refused, hence "no video".
    const struct {
        std::string offer;
        std::string reason;
    } cases[] = {
        {"", "the offer is not an SDP session description"},
        {"hello, world\r\n", "the offer is not an SDP session description"},
        {"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n",
         "the offer is not an SDP session description"},
        {Offer() + "this is no line\r\n", "the offer is not an SDP session description"},
        {std::string(gateway::kMaxOfferBytes + 1, 'v'), "the offer is larger than 65536 bytes"},
        {Offer("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"), "the offer has no video"},
        {Offer("m=video 0 UDP/TLS/RTP/SAVPF 96 102 108\r\n"), "the offer has no video"},
        {Offer("m=video 9 UDP/TLS/RTP/SAVPF 96 102 108\r\n", "a=sendonly\r\n"),
         "the offer's video does not receive"},
        {Without(Offer(), "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"),
         "the offer has no ICE credentials (ice-ufrag, ice-pwd)"},
        {noMode1, "the offer's video has no H.264 at a baseline profile in packetization mode 1"},
        {high, "the offer's video has no H.264 at a baseline profile in packetization mode 1"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a reason left by the row before cannot pass for this one.
        std::string reason;
        EXPECT_FALSE(gateway::CheckWhepOffer(c.offer, reason)) << c.offer.substr(0, 200);
        EXPECT_EQ(reason, c.reason) << c.offer.substr(0, 200);
    }
    std::string reason;
    // Cuts the whole line out of the offer; the + 2 takes in its CRLF. Each Offer() call builds
    // the same text, so positions found in one hold in another.
    const std::string fingerprintLine = Offer().substr(
        Offer().find("a=fingerprint"),
        Offer().find("\r\n", Offer().find("a=fingerprint")) - Offer().find("a=fingerprint") + 2);
    EXPECT_FALSE(gateway::CheckWhepOffer(Without(Offer(), fingerprintLine), reason));
    EXPECT_EQ(reason, "the offer has no DTLS fingerprint");
}

TEST(WhepOffer, ContentTypeIsApplicationSdpWhateverItsCaseAndParameters) {
    for (const char* type : {"application/sdp", "Application/SDP", "application/sdp; charset=utf-8",
                             "application/sdp ;x=y"}) {
        EXPECT_TRUE(gateway::IsSdpType(type)) << type;
    }
    // The longer names catch a match by prefix or by substring.
    for (const char* type : {"", "text/plain", "application/sdpx", "application/json",
                             "application/trickle-ice-sdpfrag"}) {
        EXPECT_FALSE(gateway::IsSdpType(type)) << type;
    }
}

}  // namespace
