/*
 * Checks the system device enumerator: which cameras it lists, in what order, and what it answers
 * when there is nothing to list. The fixture creates the enumerator through COM for each test, and
 * List walks it as an application would, reading each name and binding each moniker. Tests change
 * the set of cameras through virtual camera registration or a fake V4L2 source, then compare the
 * whole list, so order and extra entries count too.
 */
#include <gtest/gtest.h>

#include "platform/media/internal/FormatConverter.h"
#include "tests/v4l2/FakeV4l2Device.h"
#include "tests/v4l2/GraphFixture.h"

namespace {

using namespace media;

class DeviceEnumTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        ASSERT_EQ(com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC,
                                        IID_ICreateDevEnum, m_devEnum.PutVoid()),
                  com::S_OK);
    }
    void TearDown() override {
        // The reference is released before the base fixture is torn down.
        m_devEnum.Reset();
        GraphTest::TearDown();
    }

    // The friendly names of the video input devices, in order; binds each.
    std::vector<std::wstring> List() {
        com::Ref<IEnumMoniker> monikers;
        std::vector<std::wstring> names;
        // S_FALSE, the answer for an empty category, is itself a success code, so the comparison
        // must be with S_OK.
        if (m_devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) !=
            com::S_OK) {
            return names;
        }
        for (;;) {
            com::Ref<IMoniker> moniker;
            ULONG fetched = 0;
            if (monikers->Next(1, moniker.Put(), &fetched) != com::S_OK) {
                EXPECT_EQ(fetched, 0U);
                break;
            }
            EXPECT_EQ(fetched, 1U);
            com::Ref<IPropertyBag> bag;
            EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()),
                      com::S_OK);
            std::wstring name;
            bag->Read(L"FriendlyName", &name);
            names.push_back(name);
            // Both filters are held at the same time, so different addresses prove two objects; a
            // released first one could have had its address reused.
            com::Ref<IBaseFilter> first;
            com::Ref<IBaseFilter> second;
            EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, first.PutVoid()),
                      com::S_OK);
            EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, second.PutVoid()),
                      com::S_OK);
            EXPECT_TRUE(first && second && first.Get() != second.Get());  // fresh each time
        }
        return names;
    }

    com::Ref<ICreateDevEnum> m_devEnum;
};

TEST_F(DeviceEnumTest, EmptyOrOtherCategoryGivesSFalseAndNoEnumerator) {
    const GUID audio = MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
    for (const GUID& category : {CLSID_VideoInputDeviceCategory, audio}) {
        // A non-null start value shows that the call itself writes null.
        IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(this);
        EXPECT_EQ(m_devEnum->CreateClassEnumerator(category, &monikers, 0), com::S_FALSE);
        EXPECT_EQ(monikers, nullptr);
    }
    // With a camera registered, the audio category must still be empty, so the category is what
    // decides here.
    RegisterVirtualCamera(CameraOptions());
    IEnumMoniker* monikers = nullptr;
    EXPECT_EQ(m_devEnum->CreateClassEnumerator(audio, &monikers, 0), com::S_FALSE);
    EXPECT_EQ(monikers, nullptr);
}

TEST_F(DeviceEnumTest, VirtualCamerasInRegistrationOrder) {
    RegisterVirtualCamera(CameraOptions(30, false, L"First"));
    EXPECT_EQ(List(), (std::vector<std::wstring>{L"First"}));
    auto second = RegisterVirtualCamera(CameraOptions(30, false, L"Second"));
    EXPECT_EQ(List(), (std::vector<std::wstring>{L"First", L"Second"}));
    second->Disappear();
    EXPECT_EQ(List(), (std::vector<std::wstring>{L"First"}));
}

TEST_F(DeviceEnumTest, RealCamerasComeFirstAndCanBeLeftOut) {
    auto source = std::make_shared<fake::FakeSource>();
    // The nodes are added as 7 then 1, but video1 is expected first, so the order of adding must
    // not show through. The accented name also checks the conversion from the narrow card name to
    // a wide string.
    source->Add("video7", std::make_shared<fake::FakeCamera>("Seven"));
    source->Add("video1", std::make_shared<fake::FakeCamera>("Caméra Un"));
    SetV4l2DeviceSource(source);
    RegisterVirtualCamera(CameraOptions(30, false, L"Virtual"));
    SetRealCamerasEnabled(true);
    EXPECT_EQ(List(), (std::vector<std::wstring>{L"Caméra Un", L"Seven", L"Virtual"}));
    SetRealCamerasEnabled(false);
    EXPECT_EQ(List(), (std::vector<std::wstring>{L"Virtual"}));
}

TEST_F(DeviceEnumTest, FactoryRefusesAggregation) {
    // A non-null outer object asks for aggregation. The fixture is not a real IUnknown, so the
    // factory must refuse without calling it.
    void* out = this;
    EXPECT_EQ(CreateSystemDeviceEnum(reinterpret_cast<IUnknown*>(this), com::IID_IUnknown, &out),
              com::CLASS_E_NOAGGREGATION);
}

}  // namespace
