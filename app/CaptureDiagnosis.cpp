/*
 * Works out which of three reasons to report after a capture graph failed to start. It looks for
 * video input devices first and at the graph only when one is listed, so the device list is that
 * of the moment of the call, not of the failed start.
 */
#include "app/CaptureDiagnosis.h"

#include "capture/CaptureGraph.h"
#include "platform/com/Ref.h"
#include "platform/com/Runtime.h"
#include "platform/media/DeviceInterfaces.h"
#include "platform/media/Guids.h"

namespace velunor {

namespace {

// Whether the platform lists at least one video input device now.
bool AnyVideoInputDevice() {
    com::Ref<media::ICreateDevEnum> devEnum;
    if (com::FAILED(com::CoCreateInstance(media::CLSID_SystemDeviceEnum, nullptr,
                                          com::CLSCTX_INPROC_SERVER, media::IID_ICreateDevEnum,
                                          devEnum.PutVoid()))) {
        return false;
    }
    com::Ref<media::IEnumMoniker> monikers;
    // An empty category gives S_FALSE, which is a success code, and no enumerator, so the test is
    // for S_OK exactly.
    if (devEnum->CreateClassEnumerator(media::CLSID_VideoInputDeviceCategory, monikers.Put(), 0) !=
            com::S_OK ||
        !monikers) {
        return false;
    }
    com::Ref<media::IMoniker> first;
    return monikers->Next(1, first.Put(), nullptr) == com::S_OK && first;
}

}  // namespace

std::string DescribeCaptureFailure(const CCaptureGraph& graph) {
    if (!AnyVideoInputDevice()) {
        return kNoCaptureDevice;
    }
    if (!graph.m_pCapture) {
        return "cannot open the video capture device";
    }
    return "cannot build the capture graph";
}

}  // namespace velunor
