// The emulated cameras that a program gets from ZKR_EMULATED_CAMERAS: cameras separated by ';',
// each "family:serial:model" with optional ":key=value" fields after it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZKR_Export.h"

namespace zkr::emu {

struct CameraSpec {
    std::string family;                         // "usb" or "drn"
    std::string serial;
    std::string model;
    std::map<std::string, std::string> options; // the key=value fields
};

// Parses the variable's text. A malformed entry is reported on the debug sink and skipped.
ZKR_API std::vector<CameraSpec> ParseCameraList(const std::string& text);

// The entries of one family from ZKR_EMULATED_CAMERAS (read once per process).
ZKR_API std::vector<CameraSpec> CamerasFromEnvironment(const std::string& family);

} // namespace zkr::emu
