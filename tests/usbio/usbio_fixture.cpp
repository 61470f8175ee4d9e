// The USB3 input/output tests' fixture: the fast process clock, camera set-up and the logs.
#include "usbio_fixture.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ZKR_TinyXML.h"
#include "sdk_trace.h"
#include "zkr/os/clock.h"

namespace usbio {

// Puts one emulated camera on the bus, opens it through the SDK, and gives tests a view of the
// requests it received and the lines logged meanwhile. Open has to run before the request helpers,
// which read the camera it stores. The remaining functions handle small text files in the work
// folder.
zkr::emu::UsbCameraConfig Camera(const std::string& serial, const std::string& product)
{
    zkr::emu::UsbCameraConfig c;
    c.serial = serial;
    c.product = product;
    c.width = 64;
    c.height = 32;
    c.frameRate = 200;
    // The PX_K0310M keeps the configuration's own default bit depth.
    if (product != "PX_K0310M")
        c.pixelBits = 8;
    return c;
}

void UsbIoTest::SetUp()
{
    zkr::test::EnableSdkTrace();
    zkr::emu::UsbBus::Instance().RemoveAll();
    m_log.emplace();
}

void UsbIoTest::TearDown()
{
    // Closing comes first, while the log watch and the camera still exist, so a test can leave its
    // device open.
    Close();
    m_log.reset();
    zkr::emu::UsbBus::Instance().RemoveAll();
    m_camera.reset();
}

void UsbIoTest::Open(const zkr::emu::UsbCameraConfig& config,
                     const std::function<void(zkr::emu::UsbCamera&)>& prepare)
{
    m_camera = zkr::emu::UsbBus::Instance().Add(config);
    ASSERT_TRUE(m_camera);
    // Runs between the adding and the scan, so the SDK finds the registers as the test wants them.
    if (prepare)
        prepare(*m_camera);
    uint8_t count = 0;
    ASSERT_EQ(KX_DeviceScan(&count, FAMILY_USB), RESULT_OK);
    ASSERT_EQ(KX_DeviceOpen(config.serial.c_str(), &m_device, DEVICE_SN, FAMILY_USB), RESULT_OK);
    ASSERT_NE(m_device, nullptr);
    // Drops the requests of the opening itself, so a test's log starts with its own.
    m_camera->ClearRequests();
}

void UsbIoTest::Close()
{
    // A test may close early; the null handle then makes the teardown's second close do nothing.
    if (m_device != nullptr) {
        EXPECT_EQ(KX_DeviceClose(&m_device), RESULT_OK);
    }
    m_device = nullptr;
}

std::vector<std::pair<uint16_t, uint32_t>> UsbIoTest::Writes(size_t from) const
{
    std::vector<std::pair<uint16_t, uint32_t>> out;
    const std::vector<zkr::emu::UsbRequest> requests = m_camera->Requests();
    // `from` counts requests of every kind, not writes: 5 skips five requests even if only two of
    // them wrote a register.
    for (size_t i = from; i < requests.size(); ++i) {
        const auto c = zkr::emu::DecodeRegisterCommand(requests[i]);
        if (c && c->write)
            out.emplace_back(c->address, c->value);
    }
    return out;
}

std::vector<zkr::emu::UsbRequest> UsbIoTest::RequestsOf(uint8_t request) const
{
    std::vector<zkr::emu::UsbRequest> out;
    for (const zkr::emu::UsbRequest& r : m_camera->Requests())
        if ((r.kind == zkr::emu::UsbRequest::Kind::ControlOut || r.kind == zkr::emu::UsbRequest::Kind::ControlIn) &&
            r.request == request)
            out.push_back(r);
    return out;
}

size_t UsbIoTest::LogCount(const std::string& fragment) const { return m_log->Count(fragment); }

std::vector<std::string> UsbIoTest::LogLines() const { return m_log->Lines(); }

std::string WorkPath(const std::string& name)
{
    const char* work = std::getenv("ZKR_TEST_WORK");
    const std::string folder = work != nullptr ? work : "/tmp";
    mkdir(folder.c_str(), 0700);
    return folder + "/" + name;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

size_t Occurrences(const std::string& text, const std::string& fragment)
{
    size_t n = 0;
    // Steps on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

} // namespace usbio
