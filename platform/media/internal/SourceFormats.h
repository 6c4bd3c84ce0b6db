#pragma once
// Video formats as a camera pin offers them: a subtype and a size, or a
// range of sizes, turned into media types with a VIDEOINFOHEADER.
//
// Threads: plain values and pure functions; any thread.

#include <vector>

#include "platform/media/FilterInterfaces.h"
#include "platform/media/MediaType.h"

namespace media {

// One format a camera can deliver. A single size has min == max (steps 0);
// a range has steps of at least 1.
struct VideoCapability {
    GUID subtype;
    LONG minWidth;
    LONG maxWidth;
    LONG stepWidth;
    LONG minHeight;
    LONG maxHeight;
    LONG stepHeight;

    static VideoCapability Fixed(const GUID& subtype, LONG width, LONG height) {
        return {subtype, width, width, 0, height, height, 0};
    }
    bool Allows(const GUID& type, LONG width, LONG height) const;
};

// A picture size.
struct VideoSize {
    LONG width;
    LONG height;
    bool operator==(const VideoSize&) const = default;
};

// The sizes of the subtype among the capabilities that cover width x height
// (at least as wide and as tall), each capability's smallest such size,
// smallest area first (then narrowest), without repeats.
std::vector<VideoSize> CoveringSizes(const std::vector<VideoCapability>& caps, const GUID& subtype,
                                     LONG width, LONG height);

// The format a camera is set to.
struct VideoFormat {
    GUID subtype;
    LONG width;
    LONG height;
    REFERENCE_TIME avgTimePerFrame;
};

// Bytes of one picture: RGB24 rows padded to 4 bytes, YUY2/YUYV 2 bytes per
// pixel (pairs); 0 for a subtype without a known layout.
long ImageBytes(const GUID& subtype, LONG width, LONG height);

// A video media type for the format: FORMAT_VideoInfo, a positive biHeight
// (bottom-up for RGB; YUV pictures are top-down whatever the sign), fixed
// size samples of ImageBytes. The type has no format block when memory runs
// out.
CMediaType MakeVideoType(const VideoFormat& format);

// The subtype, size and frame time of a video type with a VIDEOINFOHEADER,
// or false for anything else (another major or format type, a short block,
// a size below 1).
bool ReadVideoType(const AM_MEDIA_TYPE& mt, VideoFormat* format);

// The stream capabilities record of a capability.
VIDEO_STREAM_CONFIG_CAPS MakeStreamCaps(const VideoCapability& cap, REFERENCE_TIME avgTimePerFrame);

}  // namespace media
