#pragma once
// The system device enumerator (CLSID_SystemDeviceEnum).
//
// CreateClassEnumerator(CLSID_VideoInputDeviceCategory) lists, at the
// moment of the call: the V4L2 capture devices in device-number order
// (unless SetRealCamerasEnabled(false)), then the registered virtual
// cameras that have not disappeared, in the order registered. An empty
// category, and every other category, gives S_FALSE and no enumerator.
// Each moniker's BindToObject(IID_IBaseFilter) makes a fresh filter for its
// device (a V4L2 device is opened then); BindToStorage(IID_IPropertyBag)
// gives "FriendlyName" (the card's name) and "DevicePath" ("/dev/video2",
// or "virtual:<n>" for a virtual camera).
//
// Threads: the enumerator on the main thread; the switches as each says.

#include "platform/media/DeviceInterfaces.h"

namespace media {

// Ours: a device's filter could not be made because the device has gone.
inline constexpr HRESULT VFW_E_DEVICE_GONE = MakeHResult(0x80070015);  // ERROR_NOT_READY

// Whether the enumerator lists V4L2 devices (on by default). Tests turn it
// off so that a developer's webcam does not change what they see. Any thread.
void SetRealCamerasEnabled(bool enabled);
bool RealCamerasEnabled();

// The class factory of CLSID_SystemDeviceEnum (no aggregation).
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** out);

}  // namespace media
