// A program that records into one file through the video-record library, for the tests that need
// a process of its own: one with a file-size limit, one that is killed while it records.
// Arguments: the recorder's path, the file, the frames ("moving": 160x120 Mono8 frames that code
// small; "noise": 320x240 Mono8 noise that codes large), then what to do:
//   limit <bytes> <frames>  record up to <frames> frames under a file-size limit of <bytes> (a write
//                           past the limit raises SIGXFSZ and ends the program), then stop; prints
//                           "added <frames taken> add <first failing add, hex> stop <stop, hex>"
//   forever                 record until killed; prints "frame <n>" after each frame taken
// Exit codes: 0 done, 2 the recorder did not load, 3 the start failed (its result printed).
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestFrames.h"
#include "ZKR_AVIProcess.h"

namespace {

struct Shape {
    uint32_t width, height;
    bool noise;
};

std::vector<uint8_t> Frame(const Shape& shape, uint32_t k)
{
    return shape.noise ? testframes::Noise(size_t(shape.width) * shape.height, k + 1)
                       : testframes::MovingFrame(1, shape.width, shape.height, k);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 1;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto start = reinterpret_cast<decltype(&ZKRAVI_FFMPGStart)>(dlsym(library, "ZKRAVI_FFMPGStart"));
    const auto compress = reinterpret_cast<decltype(&ZKRAVI_FFMPGCompressFrame)>(dlsym(library, "ZKRAVI_FFMPGCompressFrame"));
    const auto stop = reinterpret_cast<decltype(&ZKRAVI_FFMPGStop)>(dlsym(library, "ZKRAVI_FFMPGStop"));
    if (!start || !compress || !stop)
        return 2;
    const Shape shape = std::strcmp(argv[3], "noise") == 0 ? Shape{320, 240, true} : Shape{160, 120, false};
    const std::string mode = argv[4];
    if (mode == "limit" && argc == 7) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(std::strtoull(argv[5], nullptr, 10));
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    const uint32_t started = start(0, 0, 0, argv[2], 1, shape.width, shape.height, 25.0);
    if (started != 0) {
        std::printf("start 0x%04X\n", unsigned(started));
        return 3;
    }
    if (mode == "forever") {
        for (uint32_t k = 0;; ++k) {
            const std::vector<uint8_t> frame = Frame(shape, k);
            if (compress(0, 0, frame.data(), uint32_t(frame.size())) != 0)
                return 4;
            std::printf("frame %u\n", unsigned(k + 1));
            std::fflush(stdout);
        }
    }
    const uint32_t frames = argc == 7 ? uint32_t(std::strtoul(argv[6], nullptr, 10)) : 0;
    uint32_t added = 0, failed = 0;
    while (added < frames) {
        const std::vector<uint8_t> frame = Frame(shape, added);
        failed = compress(0, 0, frame.data(), uint32_t(frame.size()));
        if (failed != 0)
            break;
        ++added;
    }
    const uint32_t stopped = stop(0, 0);
    std::printf("added %u add 0x%04X stop 0x%04X\n", unsigned(added), unsigned(failed), unsigned(stopped));
    return 0;
}
