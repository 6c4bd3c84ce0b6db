/*
 * Matches a device option against the video inputs listed at the moment of the call and gives back
 * the 1-based number the capture graph takes. ListDevices asks the system enumerator for every
 * video input and keeps a name and path for each. ChooseCaptureDevice then treats the option as
 * empty, a number, a path or a card name, in that order, and the first form that applies decides:
 * a failed match is an error, not a try at the next form.
 */
#include "app/service/DeviceChoice.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceInterfaces.h"
#include "platform/media/Guids.h"

namespace velunor {

namespace {

struct ListedDevice {
    std::string name;  // card name
    std::string path;  // "/dev/video2", or "virtual:<n>"
};

// UTF-8 of a wide string (UTF-32 here); a value that is no character
// becomes '?'.
std::string Narrow(const std::wstring& wide) {
    // Each character becomes one to four bytes by its value. U+00E9 takes the second branch: 0xC0
    // | 3 is 0xC3 and 0x80 | 0x29 is 0xA9.
    std::string text;
    for (const wchar_t c : wide) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000 && (code < 0xD800 || code > 0xDFFF)) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code >= 0x10000 && code < 0x110000) {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // Surrogates (0xD800 to 0xDFFF) and values from 0x110000 up end here, as UTF-8 has no
            // form for them.
            text += '?';
        }
    }
    return text;
}

std::string ReadProperty(media::IPropertyBag& bag, const wchar_t* name) {
    // A property that cannot be read gives an empty string, so one odd device does not end the
    // listing.
    std::wstring value;
    return com::SUCCEEDED(bag.Read(name, &value)) ? Narrow(value) : std::string();
}

// The video input devices in the order the capture graph counts them.
std::vector<ListedDevice> ListDevices() {
    std::vector<ListedDevice> devices;
    com::Ref<media::ICreateDevEnum> devEnum;
    if (com::FAILED(com::CoCreateInstance(media::CLSID_SystemDeviceEnum, nullptr,
                                          com::CLSCTX_INPROC_SERVER, media::IID_ICreateDevEnum,
                                          devEnum.PutVoid()))) {
        return devices;
    }
    com::Ref<media::IEnumMoniker> monikers;
    // Compared with S_OK, not tested with SUCCEEDED: an empty category is reported as S_FALSE,
    // which is also a success code.
    if (devEnum->CreateClassEnumerator(media::CLSID_VideoInputDeviceCategory, monikers.Put(), 0) !=
            com::S_OK ||
        !monikers) {
        return devices;
    }
    com::Ref<media::IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == com::S_OK && moniker) {
        ListedDevice device;
        com::Ref<media::IPropertyBag> bag;
        if (com::SUCCEEDED(
                moniker->BindToStorage(nullptr, nullptr, media::IID_IPropertyBag, bag.PutVoid())) &&
            bag) {
            device.name = ReadProperty(*bag, L"FriendlyName");
            device.path = ReadProperty(*bag, L"DevicePath");
        }
        // Added even when its properties could not be read: the position in this list is the
        // device number, so a skipped entry would shift all later ones.
        devices.push_back(std::move(device));
    }
    return devices;
}

// The path with every link followed; the path itself when that fails.
std::string Resolved(const std::string& path) {
    // With an error code the call reports a missing path without throwing, and the paths are then
    // compared as written.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<ChosenDevice> ChooseCaptureDevice(const std::string& spec, std::string& error) {
    const std::vector<ListedDevice> devices = ListDevices();
    if (devices.empty()) {
        error = "no video capture device found";
        return std::nullopt;
    }
    // From the list's 0-based position to the 1-based number.
    const auto chosen = [&](std::size_t i) {
        return ChosenDevice{static_cast<std::int32_t>(i + 1), devices[i].name};
    };
    if (spec.empty()) {
        return chosen(0);
    }
    // Tested before the names, so a camera whose card name is all digits can be chosen by number
    // or path only.
    if (AllDigits(spec)) {
        // Leading zeros go first: "007" becomes "7". For "000" the search finds nothing, the start
        // is capped at the size, and the empty rest is refused below, as there is no device 0.
        const std::string digits = spec.substr(std::min(spec.find_first_not_of('0'), spec.size()));
        // Four digits at most keep std::stoul far from overflow, where it would throw.
        if (digits.size() <= 4 && !digits.empty()) {
            const std::size_t number = std::stoul(digits);
            if (number <= devices.size()) {
                return chosen(number - 1);
            }
        }
        error = "no video capture device number " + spec + " (" + std::to_string(devices.size()) +
                (devices.size() == 1 ? " device" : " devices") + " listed)";
        return std::nullopt;
    }
    if (spec.front() == '/') {
        const std::string wanted = Resolved(spec);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Paths such as "virtual:1" are passed over before any file lookup. Both sides are
            // resolved, so a link to /dev/video2 matches the device listed as /dev/video2.
            if (devices[i].path.rfind("/", 0) == 0 && Resolved(devices[i].path) == wanted) {
                return chosen(i);
            }
        }
        error = "no video capture device at " + spec;
        return std::nullopt;
    }
    // Of several cameras with the same card name the first listed wins; the others need their
    // number or path.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name == spec) {
            return chosen(i);
        }
    }
    error = "no video capture device named '" + spec + "'";
    return std::nullopt;
}

}  // namespace velunor
