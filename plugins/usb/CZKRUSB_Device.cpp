// Which USB device is the camera, and the few bulk-endpoint controls the threads need. Closing
// takes both endpoint locks, so the device never goes away under a transfer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CZKRUSB.h"

using namespace zkr::usbcam;

namespace {

std::string Bounded(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

} // namespace

bool CZKRUSB::OpenCameraDevice()
{
    const uint16_t vendorId = m_pDeviceInfo->VendorId;
    const uint16_t productId = m_pDeviceInfo->DeviceType;
    const std::string serial = Bounded(m_pDeviceInfo->SerialNumber, sizeof m_pDeviceInfo->SerialNumber);
    const std::string product = Bounded(m_pDeviceInfo->Name, sizeof m_pDeviceInfo->Name);

    const std::vector<zkr::usb::DeviceIdentity> devices = zkr::usb::ListDevices(vendorId);
    const size_t count = std::min<size_t>(devices.size(), 255); // the device count is 8-bit
    for (size_t i = 0; i < count; ++i) {
        const zkr::usb::DeviceIdentity& listed = devices[i];
        if (listed.vendorId != vendorId || listed.productId != productId)
            continue;
        std::unique_ptr<zkr::usb::Device> device = zkr::usb::OpenDevice(vendorId, uint32_t(i));
        if (!device)
            continue; // a device that will not open is passed over
        const zkr::usb::DeviceIdentity& id = device->Identity();
        if (id.vendorId == vendorId && id.productId == productId && id.serial == serial && id.product == product) {
            std::scoped_lock lock(m_csControl, m_csBulk);
            m_pUsbDevice = std::move(device);
            return true;
        }
        device->Close();
    }
    return false;
}

void CZKRUSB::CloseCameraDevice()
{
    std::unique_ptr<zkr::usb::Device> device;
    {
        std::scoped_lock lock(m_csControl, m_csBulk);
        device = std::move(m_pUsbDevice);
    }
    if (device)
        device->Close();
}

const char* CZKRUSB::CameraSpeedText() const
{
    const zkr::usb::Speed speed = m_pUsbDevice ? m_pUsbDevice->Identity().speed : zkr::usb::Speed::Unknown;
    if (speed == zkr::usb::Speed::Super)
        return "3.0";
    if (speed == zkr::usb::Speed::High)
        return "2.0";
    return "1.1";
}

void CZKRUSB::SetBulkTimeout(uint32_t timeoutMs)
{
    if (m_pUsbDevice)
        m_pUsbDevice->SetBulkTimeout(timeoutMs);
}

uint32_t CZKRUSB::BulkTimeout() const { return m_pUsbDevice ? m_pUsbDevice->BulkTimeout() : 0; }

// Deliberately without m_csBulk: the abort must reach a read that holds it.
void CZKRUSB::AbortBulkTransfers()
{
    if (m_pUsbDevice)
        m_pUsbDevice->Abort();
}

bool CZKRUSB::ResetBulkPipe() { return m_pUsbDevice && m_pUsbDevice->ResetPipe(); }
