#pragma once
// Which video input device the relay opens: the --device option of
// velunor-relay turned into the capture graph's device number, against the
// devices the platform lists now.

#include <cstdint>
#include <optional>
#include <string>

namespace velunor {

struct ChosenDevice {
    std::int32_t index = 0;  // 1 is the first device listed
    std::string name;        // its card name, UTF-8
};

// `spec` empty: the first device. All digits: that number in the list's
// order (1 is the first). Starting with '/': the device at that path (links
// such as /dev/v4l/by-id/... followed). Else: the device whose card name is
// exactly `spec`. Nothing, and the start-failure reason in `error` ("no
// video capture device found" when the list is empty), when no device fits.
// COM must be initialised on the calling thread.
std::optional<ChosenDevice> ChooseCaptureDevice(const std::string& spec, std::string& error);

}  // namespace velunor
