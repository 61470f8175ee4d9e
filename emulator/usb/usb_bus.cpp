// The emulated USB bus: cameras in attach order, unplug and replug, device-change notices.
#include "zkr/emu/usb_bus.h"

#include <algorithm>

#include "zkr/os/debug_sink.h"

namespace zkr::emu {

// Keeps the emulated cameras in attach order and gives each attachment it makes a fresh token, by
// which the camera can be looked up while plugged. The first call builds the bus from the
// environment; after that Add, Remove, Unplug and Replug change it and tell the watchers. Add and
// Replug take m_mutex and, inside it, the camera's own mutex, so code holding a camera's mutex
// must not call into the bus. Watchers are called after both are released, under a separate
// m_notifyMutex.
UsbBus& UsbBus::Instance()
{
    // Never destroyed: devices and threads of other libraries may still use it during exit.
    static UsbBus* bus = new UsbBus;
    return *bus;
}

UsbBus::UsbBus()
{
    for (const CameraSpec& cameraSpec : CamerasFromEnvironment("usb")) {
        std::optional<UsbCameraConfig> config = UsbCameraConfigFromSpec(cameraSpec);
        // A camera needs a sensor type from the product table or from its own spec; a bad entry is
        // reported and skipped, so the others still come up.
        if (!config || (!FindUsbProduct(config->product) && !config->sensorType)) {
            const std::string text = "ZKR_EMULATED_CAMERAS: skipped usb camera \"" + cameraSpec.serial + "\": unknown model or option\n";
            os::DebugOutput(text.c_str());
            continue;
        }
        auto camera = std::make_shared<UsbCamera>(std::move(*config));
        {
            // PlugLocked expects the camera's mutex to be held. No watcher can be registered yet,
            // so unlike Add there is no notice.
            std::lock_guard lock(camera->m_mutex);
            camera->PlugLocked(NextToken());
        }
        m_cameras.push_back(std::move(camera));
        m_active = true;
    }
}

uint64_t UsbBus::NextToken()
{
    // Tokens of emulated attachments carry the top bit, so they never equal a real device's.
    return (1ull << 63) | m_nextToken++;
}

bool UsbBus::Active() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

std::shared_ptr<UsbCamera> UsbBus::Add(UsbCameraConfig config)
{
    if (!FindUsbProduct(config.product) && !config.sensorType)
        return nullptr;
    auto camera = std::make_shared<UsbCamera>(std::move(config));
    uint64_t token;
    {
        std::lock_guard lock(m_mutex);
        token = NextToken();
        {
            std::lock_guard cameraLock(camera->m_mutex);
            camera->PlugLocked(token);
        }
        m_cameras.push_back(camera);
        m_active = true;
    }
    // The notice goes out after both locks are dropped, so a watcher may call FindByToken and
    // already finds the camera.
    Notify(true, camera->Config().vendorId, token);
    return camera;
}

void UsbBus::Remove(const std::shared_ptr<UsbCamera>& camera)
{
    if (!camera)
        return;
    // Unplugging comes first so that open sessions fail and watchers hear of the departure before
    // the camera leaves the list.
    Unplug(camera);
    std::lock_guard lock(m_mutex);
    std::erase(m_cameras, camera);
}

void UsbBus::RemoveAll()
{
    // Remove takes m_mutex and erases from m_cameras, so the loop walks a copy.
    std::vector<std::shared_ptr<UsbCamera>> cameras;
    {
        std::lock_guard lock(m_mutex);
        cameras = m_cameras;
    }
    for (const auto& camera : cameras)
        Remove(camera);
}

void UsbBus::Unplug(const std::shared_ptr<UsbCamera>& camera)
{
    if (!camera)
        return;
    uint64_t token = 0;
    {
        std::lock_guard lock(camera->m_mutex);
        if (!camera->m_plugged)
            return;
        // A Replug on another thread can replace m_token once the lock is gone, so the notice uses
        // this copy.
        token = camera->m_token;
        camera->UnplugLocked();
    }
    Notify(false, camera->Config().vendorId, token);
}

void UsbBus::Replug(const std::shared_ptr<UsbCamera>& camera)
{
    if (!camera)
        return;
    uint64_t token = 0;
    {
        std::lock_guard lock(m_mutex);
        // A camera taken off by Remove cannot come back this way.
        if (std::find(m_cameras.begin(), m_cameras.end(), camera) == m_cameras.end())
            return;
        std::lock_guard cameraLock(camera->m_mutex);
        if (camera->m_plugged)
            return;
        token = NextToken();
        camera->PlugLocked(token);
    }
    Notify(true, camera->Config().vendorId, token);
}

std::vector<std::shared_ptr<UsbCamera>> UsbBus::Plugged() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<UsbCamera>> plugged;
    for (const auto& camera : m_cameras)
        if (camera->Plugged())
            plugged.push_back(camera);
    return plugged;
}

std::shared_ptr<UsbCamera> UsbBus::Find(const std::string& serial) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& camera : m_cameras)
        if (camera->Config().serial == serial)
            return camera;
    return nullptr;
}

std::shared_ptr<UsbCamera> UsbBus::FindByToken(uint64_t token) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& camera : m_cameras)
        if (camera->Plugged() && camera->Token() == token)
            return camera;
    return nullptr;
}

int UsbBus::Watch(Watcher watcher)
{
    std::lock_guard lock(m_notifyMutex);
    const int id = m_nextWatcher++;
    m_watchers[id] = std::move(watcher);
    return id;
}

void UsbBus::Unwatch(int id)
{
    std::lock_guard lock(m_notifyMutex);
    m_watchers.erase(id);
}

void UsbBus::Notify(bool arrived, uint16_t vendorId, uint64_t token)
{
    // Holding the mutex through the calls means that once Unwatch returns on another thread, the
    // callback is no longer running. A callback must therefore not call Watch, Unwatch or anything
    // that notifies.
    std::lock_guard lock(m_notifyMutex);
    for (const auto& [id, watcher] : m_watchers)
        watcher(arrived, vendorId, token);
}

} // namespace zkr::emu
