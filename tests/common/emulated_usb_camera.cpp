// The emulated USB3 camera fixture.
#include "emulated_usb_camera.h"

#include <cstdio>

#include "sdk_trace.h"

namespace zkr::test {

void EmulatedUsbCameraTest::SetUp()
{
    EnableSdkTrace();
    UnplugAll();
    m_log.emplace();
}

void EmulatedUsbCameraTest::TearDown()
{
    Close();
    if (HasFailure())
        std::fprintf(stderr, "--- %s bus, debug output of the failed test:\n%s", BusName(), m_log->Text().c_str());
    m_log.reset();
    UnplugAll();
    m_camera.reset();
}

std::shared_ptr<emu::UsbCamera> EmulatedUsbCameraTest::Plug(const emu::UsbCameraConfig& config)
{
    return emu::UsbBus::Instance().Add(config);
}

void EmulatedUsbCameraTest::UnplugAll() { emu::UsbBus::Instance().RemoveAll(); }

void EmulatedUsbCameraTest::Open(const emu::UsbCameraConfig& config,
                                 const std::function<void(emu::UsbCamera&)>& prepare)
{
    m_camera = Plug(config);
    ASSERT_TRUE(m_camera);
    if (prepare)
        prepare(*m_camera);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_GE(count, 1);
    ASSERT_EQ(KX_DeviceOpen(config.serial.c_str(), &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    ASSERT_NE(m_device, nullptr);
    m_camera->ClearRequests();
}

void EmulatedUsbCameraTest::Close()
{
    if (m_device != nullptr) {
        EXPECT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
    }
    m_device = nullptr;
}

std::vector<std::pair<uint16_t, uint32_t>> EmulatedUsbCameraTest::Writes(size_t from) const
{
    std::vector<std::pair<uint16_t, uint32_t>> out;
    const std::vector<emu::UsbRequest> requests = m_camera->Requests();
    for (size_t i = from; i < requests.size(); ++i) {
        const auto c = emu::DecodeRegisterCommand(requests[i]);
        if (c && c->write)
            out.emplace_back(c->address, c->value);
    }
    return out;
}

std::vector<emu::UsbRequest> EmulatedUsbCameraTest::RequestsOf(uint8_t request) const
{
    std::vector<emu::UsbRequest> out;
    for (const emu::UsbRequest& r : m_camera->Requests())
        if ((r.kind == emu::UsbRequest::Kind::ControlOut || r.kind == emu::UsbRequest::Kind::ControlIn) &&
            r.request == request)
            out.push_back(r);
    return out;
}

size_t EmulatedUsbCameraTest::LogCount(const std::string& fragment) const { return m_log->Count(fragment); }

std::vector<std::string> EmulatedUsbCameraTest::LogLines() const { return m_log->Lines(); }

} // namespace zkr::test
