/*
 * Holds the table of camera kinds and looks them up by name. The table is built afresh on each
 * call, so callers get copies and no state is shared between cameras.
 */
#include "tests/camera/fakecam/Modes.h"

namespace fakecam {

namespace {

const Format kYuyvWebcam{kYuyv, {{640, 480}, {320, 240}, {160, 120}}};
const Format kMjpegWebcam{kMjpeg, {{640, 480}, {320, 240}}};
const Format kBgrCamera{kBgr24, {{320, 240}}};
const Format kHdWebcam{kYuyv, {{1280, 720}, {640, 360}}};
const Format kHdBgrCamera{kBgr24, {{1280, 720}, {640, 360}}};
const char kBus[] = "usb-0000:00:14.0-1";

// The braces fill name, card, bus info and formats in that order; what is not set afterwards keeps
// its default of one input, input 0 selected and normal behaviour.
std::vector<Mode> AllModes() {
    std::vector<Mode> modes;
    modes.push_back({"yuyv", "Velunor Test Webcam", kBus, {kYuyvWebcam}});
    modes.push_back({"mjpeg", "Velunor Test MJPEG Webcam", kBus, {kMjpegWebcam}});
    modes.push_back({"rgb", "Velunor Test RGB Camera", "platform:fakecam-rgb", {kBgrCamera}});
    // The format list stays empty, so code handling a mode cannot count on a first format.
    Mode metadata{"metadata", "Velunor Test Webcam", kBus, {}};
    metadata.metadata = true;
    modes.push_back(metadata);
    // Input 1 selected when plugged, as another program may leave it.
    Mode two{"twoinputs", "Velunor Test Two-Input Camera", "pci-0000:00:1f.0", {kYuyvWebcam}};
    two.inputs = 2;
    two.startInput = 1;
    modes.push_back(two);
    modes.push_back({"hd", "Velunor Test HD Webcam", kBus, {kHdWebcam}});
    modes.push_back(
        {"hdrgb", "Velunor Test HD RGB Camera", "platform:fakecam-hdrgb", {kHdBgrCamera}});
    Mode busy{"busy", "Velunor Test Webcam", kBus, {kYuyvWebcam}};
    busy.behaviour = Behaviour::Busy;
    modes.push_back(busy);
    Mode stall{"stall", "Velunor Test Webcam", kBus, {kYuyvWebcam}};
    stall.behaviour = Behaviour::Stall;
    modes.push_back(stall);
    Mode corrupt{"corrupt", "Velunor Test MJPEG Webcam", kBus, {kMjpegWebcam}};
    corrupt.behaviour = Behaviour::Corrupt;
    modes.push_back(corrupt);
    return modes;
}

}  // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt. The mode is copied out
// because the table dies with the loop.
std::optional<Mode> FindMode(const std::string& name) {
    for (Mode& mode : AllModes()) {
        if (mode.name == name) {
            return mode;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ModeNames() {
    std::vector<std::string> names;
    for (const Mode& mode : AllModes()) {
        names.push_back(mode.name);
    }
    return names;
}

}  // namespace fakecam
