#pragma once
// The page at / : the live picture, scaled up by a whole factor with crisp
// pixels, over WebRTC (WHEP) when it can and MJPEG otherwise, the line that
// says which, and the status line (relay, slot, pictures per second,
// viewers of the gateway), refreshed from /stats.json every second.

namespace gateway {

const char* PageHtml();

}  // namespace gateway
