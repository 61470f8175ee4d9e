// The emulated back-end of platform/usb: devices are the emulated USB3 cameras of the process's
// emulated bus. It registers itself as this library loads, so a program that loads the emulator
// finds its cameras through the same device interface as real ones.
#include <atomic>

#include "zkr/emu/usb_bus.h"
#include "zkr/usb/backend.h"

namespace zkr::emu {
namespace {

using usb::ControlSetup;
using usb::Device;
using usb::DeviceIdentity;
using usb::NoticeRegistration;
using usb::Speed;
using usb::detail::Backend;
using usb::detail::GateScope;
using usb::detail::NoticeFn;
using usb::detail::TransferGate;

DeviceIdentity IdentityOf(const UsbCamera& camera)
{
    const emu::UsbCameraConfig& config = camera.Config();
    DeviceIdentity id;
    id.vendorId = config.vendorId;
    id.productId = camera.ProductId();
    id.release = config.release;
    id.serial = config.serial.substr(0, 255);
    id.product = config.product.substr(0, 255);
    id.speed = config.speed >= 3 ? Speed::Super : config.speed == 2 ? Speed::High : Speed::Full;
    id.token = camera.Token();
    return id;
}

class EmulatedDevice final : public Device {
public:
    EmulatedDevice(std::shared_ptr<UsbCamera> camera, uint64_t session, DeviceIdentity identity)
        : m_camera(std::move(camera)), m_session(session), m_identity(std::move(identity))
    {
    }
    ~EmulatedDevice() override { Close(); }

    const DeviceIdentity& Identity() const override { return m_identity; }

    bool ControlOut(const ControlSetup& setup, const uint8_t* data, uint32_t& length) override
    {
        GateScope scope(m_gate);
        if (!scope) {
            length = 0;
            return false;
        }
        // The model takes a writable buffer for both directions; OUT data is only read.
        return m_camera->Control(m_session, uint8_t(setup.type), setup.request, setup.value, setup.index,
                                 const_cast<uint8_t*>(data), length);
    }

    bool ControlIn(const ControlSetup& setup, uint8_t* data, uint32_t& length) override
    {
        GateScope scope(m_gate);
        if (!scope) {
            length = 0;
            return false;
        }
        return m_camera->Control(m_session, uint8_t(0x80 | uint8_t(setup.type)), setup.request, setup.value,
                                 setup.index, data, length);
    }

    bool BulkIn(uint8_t* buffer, uint32_t length, uint32_t& received) override
    {
        received = 0;
        GateScope scope(m_gate);
        if (!scope)
            return false;
        // Taken after entering the gate: an abort that begins a close is seen by this read.
        const uint64_t generation = m_abortGeneration.load();
        if (m_gate.Closing())
            return false;
        return m_camera->BulkIn(m_session, buffer, length, received, m_timeoutMs.load(), m_abortGeneration,
                                generation);
    }

    void SetBulkTimeout(uint32_t timeoutMs) override { m_timeoutMs = timeoutMs ? timeoutMs : 1; }
    uint32_t BulkTimeout() const override { return m_timeoutMs; }

    bool ResetPipe() override
    {
        GateScope scope(m_gate);
        return scope && m_camera->ResetPipe(m_session);
    }

    void Abort() override
    {
        m_abortGeneration.fetch_add(1);
        m_camera->Abort(m_session);
    }

    void Close() override
    {
        if (!m_gate.BeginClose())
            return;
        Abort();
        m_gate.WaitIdle();
        m_camera->CloseSession(m_session);
    }

    bool IsOpen() const override { return !m_gate.Closing(); }

private:
    const std::shared_ptr<UsbCamera> m_camera;
    const uint64_t m_session;
    const DeviceIdentity m_identity;
    TransferGate m_gate;
    std::atomic<uint64_t> m_abortGeneration{0};
    std::atomic<uint32_t> m_timeoutMs{1000};
};

class Registration final : public NoticeRegistration {
public:
    explicit Registration(int id) : m_id(id) {}
    ~Registration() override { UsbBus::Instance().Unwatch(m_id); }

private:
    const int m_id;
};

class EmulatedBus final : public Backend {
public:
    // Once the environment named an emulated usb camera or a test added one.
    bool Listed() override { return UsbBus::Instance().Active(); }

    std::vector<DeviceIdentity> List(uint16_t vendorId) override
    {
        std::vector<DeviceIdentity> list;
        for (const auto& camera : UsbBus::Instance().Plugged())
            if (camera->Config().vendorId == vendorId)
                list.push_back(IdentityOf(*camera));
        return list;
    }

    std::unique_ptr<Device> Open(const DeviceIdentity& listed) override
    {
        std::shared_ptr<UsbCamera> camera = UsbBus::Instance().FindByToken(listed.token);
        if (!camera)
            return nullptr;
        const std::optional<uint64_t> session = camera->OpenSession();
        if (!session)
            return nullptr;
        DeviceIdentity identity = IdentityOf(*camera);
        identity.token = listed.token;
        return std::make_unique<EmulatedDevice>(std::move(camera), *session, std::move(identity));
    }

    std::unique_ptr<NoticeRegistration> Watch(uint16_t vendorId, NoticeFn notify) override
    {
        const int id = UsbBus::Instance().Watch([vendorId, notify](bool arrived, uint16_t vid, uint64_t token) {
            if (vid == vendorId)
                notify(arrived, vid, token);
        });
        return std::make_unique<Registration>(id);
    }
};

// Registered as the emulator loads; never destroyed (devices may outlive the program's threads).
const bool g_registered = [] {
    usb::detail::RegisterBackend(new EmulatedBus);
    return true;
}();

} // namespace

} // namespace zkr::emu
