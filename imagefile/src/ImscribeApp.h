// The image-file writer's application object: the table of JPEG encoder records, one slot per
// save index, and the lock the JPEG branch runs under.
#pragma once

#include <array>
#include <mutex>

#include "Writers.h"

namespace zkr::imagefile {

inline constexpr int kJpegSlots = 255;

class CZKR_ImscribeApp {
public:
    CZKR_ImscribeApp() { InitInstance(); }
    ~CZKR_ImscribeApp() { ExitInstance(); }
    CZKR_ImscribeApp(const CZKR_ImscribeApp&) = delete;
    CZKR_ImscribeApp& operator=(const CZKR_ImscribeApp&) = delete;

    int InitInstance();
    int ExitInstance();

    std::array<JpegEncoderRecord*, kJpegSlots> g_JpegEncoder{};
    std::mutex jpegLock;
};

CZKR_ImscribeApp& TheApp();

} // namespace zkr::imagefile
