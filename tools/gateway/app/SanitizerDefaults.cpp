// The sanitizers' defaults for the gateway and its tests; only a sanitized
// build looks for these functions, and they must be in the program itself.
//
// GLib keeps the strings it interns (GStreamer's type and element names,
// made once by gst_init) and the tables its library constructor makes for
// the life of the process, by design: the leak check is told so. GLib is
// built without frame pointers, so the allocations' whole stacks are walked
// the slow way to see whose they are. The program's standard error holds
// its own lines only, sanitized or not: no report of the suppressions used.

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_intern_string\nleak:g_intern_static_string\nleak:_dl_init\n";
}

// GLib and GStreamer are not built with ThreadSanitizer, and their threads
// hand data to each other through GLib's own futex-based locks, which it
// cannot see: reports with a frame in them are left out. The gateway's own
// threads (the viewer's, the web server's) run none of their code but the
// RTSP server's pushes, so their races still count. GStreamer's own lock
// order (inside decodebin, the tests' RTSP client) is its own too, and so is
// the hand-over of the buffers the tests' client reads (RtspTest.cpp);
// nor is GnuTLS, whose sessions and GLib's TLS connections over it move
// between threads the same way.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\nrace:libgst\n"
           "race:libx264\nrace:liborc\nrace:libproxy.so\ndeadlock:libgst\nrace:RtspTest.cpp\n"
           "race:libgnutls.so\nrace:libgiognutls.so\n";
}
