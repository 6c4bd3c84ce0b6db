#pragma once
// bench_gateway's WebRTC figures: the gateway's CPU with 0, 1 and 50 WHEP
// sessions (headless Chromium the peers), beside its goal. Run in a
// network namespace of its own (the program again, under unshare --net),
// where Chromium gathers candidates on a veth pair with no address beyond
// it, so that nothing leaves the machine.

// Prints the figures; 0, or 1 when they could not be had.
int PrintWebRtcFigures(const char* self, double seconds);

// In the namespace (the program's --webrtc-in-namespace mode).
int RunWebRtcInNamespace(double seconds);
