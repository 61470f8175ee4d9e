// The camera models the libusb cases and the libusb benchmark plug in.
#pragma once

#include <cstdint>
#include <string>

#include "zkr/emu/usb_camera.h"

namespace libusbtest {

// A Mono8 camera (PX_K0860M, whose width step is 48); a frame rate of 0 sends as fast as read.
inline zkr::emu::UsbCameraConfig Mono8Camera(const std::string& serial, uint32_t width, uint32_t height, int32_t fps)
{
    zkr::emu::UsbCameraConfig c;
    c.serial = serial;
    c.product = "PX_K0860M";
    c.width = width;
    c.height = height;
    c.pixelBits = 8;
    c.frameRate = fps;
    return c;
}

// A 640 x 480 camera of two bytes per pixel (12 bits) at 30 frames per second.
inline zkr::emu::UsbCameraConfig VgaCamera(const std::string& serial)
{
    zkr::emu::UsbCameraConfig c;
    c.serial = serial;
    c.product = "PX_K0310M";
    c.width = 640;
    c.height = 480;
    c.frameRate = 30;
    return c;
}

} // namespace libusbtest
