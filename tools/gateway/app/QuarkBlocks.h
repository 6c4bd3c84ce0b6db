#pragma once
// GLib's quark table under the leak check of an ASan build.
//
// GLib keeps its quarks (the strings it interns: type, property, signal and
// field names) in one array of 2048 entries, made by its library
// constructor; when it is full, GLib makes a larger one, copies the entries
// over and leaves the old array where it is, unreferenced, on purpose (its
// readers take no lock, so one may still be reading it). A process that
// loads the GStreamer plugins the RTSP tests use makes more than 4096
// quarks, so two such arrays are left, which the leak check would report
// as leaks.
//
// The program (the gateway, its test program) watches every allocation the size of such an array
// (from before the libraries' constructors run, so GLib's first array is
// among them) and, before the leak check at exit, tells the check to leave
// out those, and only those, that hold GLib's quark entries one for one.
// Nothing else is left out: the check needs no symbolizer and no names of
// functions, and a leak of ours, even of that size, is still reported.
// Outside an ASan build this does nothing.

#include <cstddef>

// Defined in an ASan build (GCC's and clang's ways of saying so).
#if defined(__SANITIZE_ADDRESS__)
#define VELUNOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUNOR_ASAN 1
#endif
#endif

namespace gateway {

// Tells the leak check to leave out GLib's old quark arrays seen so far;
// how many it left out. The program calls it at exit, before the check.
int IgnoreOldQuarkArrays();

// Whether `block` (of `bytes` bytes) holds GLib's quark entries one for
// one, as an old quark array does.
bool HoldsTheQuarkEntries(const void* block, std::size_t bytes);

}  // namespace gateway
