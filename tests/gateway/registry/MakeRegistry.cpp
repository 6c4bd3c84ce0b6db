// gateway_gst_registry: makes the GStreamer registry that the gateway's
// tests and the programs they start use (the file $GST_REGISTRY names), anew,
// before any of them runs.
//
// A registry is made by whichever process first loads GStreamer and finds
// none, and it records the plugins that process could not load, which are
// then left out for every later process with the same registry. Left to the
// tests, that first process could be a gateway started under an address-space
// limit (its plugin scanner fails to map the plugins), and every RTSP test
// after it would find no appsrc. So the test run owns its registry, made
// here, alone, by an ordinary process.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

int main() {
    const char* path = std::getenv("GST_REGISTRY");
    if (path == nullptr || *path == '\0') {
        std::fprintf(stderr, "gateway_gst_registry: GST_REGISTRY is not set\n");
        return 1;
    }
    std::remove(path);
    gst_init(nullptr, nullptr);
    GstElementFactory* appsrc = gst_element_factory_find("appsrc");
    if (appsrc == nullptr) {
        std::fprintf(stderr, "gateway_gst_registry: no appsrc in the registry made at %s\n", path);
        return 1;
    }
    gst_object_unref(appsrc);
    std::printf("GStreamer registry made at %s\n", path);
    return 0;
}
