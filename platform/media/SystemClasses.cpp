#include "platform/media/SystemClasses.h"

#include <mutex>

#include "platform/media/DeviceEnum.h"
#include "platform/media/Guids.h"
#include "platform/media/internal/FormatConverter.h"

namespace media {

void RegisterSystemClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        com::RegisterClassFactory(CLSID_FilterGraph, CreateFilterGraph);
        com::RegisterClassFactory(CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder);

        // ---- the video devices: the system device enumerator
        // (CLSID_SystemDeviceEnum) and the format converter
        // (CLSID_FormatConverter) are registered here ----
        com::RegisterClassFactory(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
        com::RegisterClassFactory(CLSID_FormatConverter, CreateFormatConverter);
    });
}

}  // namespace media
