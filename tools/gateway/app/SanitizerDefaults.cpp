// The sanitizers' defaults for the gateway and its test program; only a
// sanitized build looks for these functions, and they must be in the
// program itself. (GLib's old quark arrays, which it leaves unreferenced by
// design, are left out of the leak check by QuarkBlocks.cpp.)

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions();

// GLib and GStreamer are built without frame pointers: each allocation's
// whole stack is walked the slow way, so that a leak report names whose
// allocation it was.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

// The program's standard error holds its own lines only, sanitized or not.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

// No leak is left out by function name (the names match only with debug
// symbols); what GLib keeps by design is left out by QuarkBlocks.cpp. One
// library is left out by module: OpenSSL keeps an error queue and random
// generators for each thread that uses it (GStreamer's DTLS threads, for
// WebRTC), freed only by OPENSSL_thread_stop(), which GLib's threads never
// call; a few KiB a thread, not a session. Tests that pass the program
// these defaults by its environment read them here too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}

// GLib and GStreamer are not built with ThreadSanitizer, and their threads
// hand data to each other through GLib's own futex-based locks, which it
// cannot see: reports with a frame in them are left out. The gateway's own
// threads (the viewer's, the web server's) run none of their code but the
// RTSP server's pushes, so their races still count. GStreamer's own lock
// order (inside decodebin, the tests' RTSP client) is its own too, and so is
// the hand-over of the buffers the tests' client reads (RtspTest.cpp); nor
// is GnuTLS built with it, whose sessions and GLib's TLS connections over it
// move between threads the same way. WebRTC's libraries likewise: OpenSSL
// (DTLS), libsrtp and libnice, whose state GStreamer's DTLS, SRTP and ICE
// elements hand from one streaming thread to another under GLib's locks.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\nrace:libgst\n"
           "race:libx264\nrace:liborc\nrace:libproxy.so\ndeadlock:libgst\nrace:RtspTest.cpp\n"
           "race:libgnutls.so\nrace:libgiognutls.so\nrace:libcrypto.so\nrace:libssl.so\n"
           "race:libsrtp2.so\nrace:libnice.so\n";
}
