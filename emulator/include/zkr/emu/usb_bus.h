// The emulated USB bus: the emulated USB3 cameras of this process, in the order they were
// attached, with unplug and replug and the device-change notices they raise. The first use
// attaches the "usb:" entries of ZKR_EMULATED_CAMERAS; tests add and remove cameras here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZKR_Export.h"
#include "zkr/emu/usb_camera.h"

namespace zkr::emu {

class ZKR_API UsbBus {
public:
    static UsbBus& Instance();

    // True once the environment named a usb camera or a test added one.
    bool Active() const;

    // Attaches a new camera (an arrival notice follows). Null when the product text is unknown
    // and the config names no sensor type.
    std::shared_ptr<UsbCamera> Add(UsbCameraConfig config);
    // Unplugs a camera and forgets it.
    void Remove(const std::shared_ptr<UsbCamera>& camera);
    void RemoveAll();

    // Pulls the cable: transfers fail, open sessions die, a removal notice follows.
    void Unplug(const std::shared_ptr<UsbCamera>& camera);
    // Plugs it in again: power-on state, a new token, an arrival notice.
    void Replug(const std::shared_ptr<UsbCamera>& camera);

    // The plugged cameras, in bus order.
    std::vector<std::shared_ptr<UsbCamera>> Plugged() const;
    std::shared_ptr<UsbCamera> Find(const std::string& serial) const;
    std::shared_ptr<UsbCamera> FindByToken(uint64_t token) const;

    // Device-change notices: arrived or removed, with the vendor id and the attachment's token.
    // Called on the thread that plugged or unplugged. A watcher must not call Unwatch itself.
    using Watcher = std::function<void(bool arrived, uint16_t vendorId, uint64_t token)>;
    int Watch(Watcher watcher);
    // Returns after a running call of the watcher has finished.
    void Unwatch(int id);

private:
    UsbBus();
    void Notify(bool arrived, uint16_t vendorId, uint64_t token);
    uint64_t NextToken();

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<UsbCamera>> m_cameras;
    bool m_active = false;
    uint64_t m_nextToken = 1;

    std::mutex m_notifyMutex;  // held while watchers run
    std::map<int, Watcher> m_watchers;
    int m_nextWatcher = 1;
};

} // namespace zkr::emu
