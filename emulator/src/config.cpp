// Parsing of ZKR_EMULATED_CAMERAS.
#include "zkr/emu/config.h"

#include <cstdlib>

#include "zkr/os/debug_sink.h"

namespace zkr::emu {
namespace {

// Keeps empty pieces, so "a;;b" gives "a", "" and "b", and an empty text gives one empty string.
// The result therefore has at least one element, and callers must deal with empty ones themselves.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void Reject(const std::string& entry, const char* why)
{
    const std::string text = "ZKR_EMULATED_CAMERAS: skipped \"" + entry + "\": " + why + "\n";
    zkr::os::DebugOutput(text.c_str());
}

} // namespace

// A bad entry is reported and skipped as a whole, while the entries around it still count and keep
// their order. Empty entries, such as the one after a trailing ';', are passed over without a
// report.
std::vector<CameraSpec> ParseCameraList(const std::string& text)
{
    std::vector<CameraSpec> cameras;
    for (const std::string& entry : Split(text, ';')) {
        if (entry.empty())
            continue;
        const std::vector<std::string> fields = Split(entry, ':');
        if (fields.size() < 3) {
            Reject(entry, "expected family:serial:model");
            continue;
        }
        CameraSpec cameraSpec{fields[0], fields[1], fields[2], {}};
        if (cameraSpec.family != "usb" && cameraSpec.family != "drn") {
            Reject(entry, "unknown family");
            continue;
        }
        if (cameraSpec.serial.empty() || cameraSpec.model.empty()) {
            Reject(entry, "empty serial or model");
            continue;
        }
        bool ok = true;
        for (size_t i = 3; i < fields.size(); ++i) {
            // Only the first '=' separates, so "a=b=c" gives key "a" with value "b=c", and "a="
            // gives an empty value. "=5" is refused because its key would be empty.
            const size_t eq = fields[i].find('=');
            if (eq == std::string::npos || eq == 0) {
                ok = false;
                break;
            }
            cameraSpec.options[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
        }
        if (!ok) {
            Reject(entry, "option is not key=value");
            continue;
        }
        cameras.push_back(std::move(cameraSpec));
    }
    return cameras;
}

std::vector<CameraSpec> CamerasFromEnvironment(const std::string& family)
{
    // The variable is read once, on the first call for whichever family; later changes to the
    // environment have no effect in this process.
    static const std::vector<CameraSpec> all = [] {
        const char* text = std::getenv("ZKR_EMULATED_CAMERAS");
        return text ? ParseCameraList(text) : std::vector<CameraSpec>{};
    }();
    std::vector<CameraSpec> matching;
    for (const CameraSpec& cameraSpec : all)
        if (cameraSpec.family == family)
            matching.push_back(cameraSpec);
    return matching;
}

} // namespace zkr::emu
