// The USB3 input/output tests' cameras and work files.
#include "usbio_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace usbio {

zkr::emu::UsbCameraConfig Camera(const std::string& serial, const std::string& product)
{
    // Both choices go through the same helper; only the last argument differs, -1 for the
    // PX_K0310M and 8 for the rest.
    return zkr::test::SmallUsbCamera(serial, product, 64, 32, product == "PX_K0310M" ? -1 : 8);
}

std::string WorkPath(const std::string& name)
{
    const char* work = std::getenv("ZKR_TEST_WORK");
    const std::string folder = work != nullptr ? work : "/tmp";
    // The result is ignored because the folder usually exists already. Only the last level is
    // created, so a missing parent shows up later, when the file is opened.
    mkdir(folder.c_str(), 0700);
    return folder + "/" + name;
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened reads as empty text.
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
    // Stepping on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

} // namespace usbio
