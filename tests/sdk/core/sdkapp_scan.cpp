// Scans one family and writes to standard error what the scan answered, the count it left (77 when untouched) and
// whether the first DRN camera is in the device table afterwards.
#include <cstdio>
#include <cstdlib>

#include "KX_SDK.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    uint8_t count = 77;
    const RESULT_CODE scan = KX_DeviceScan(&count, uint32_t(std::atoi(argv[1])));
    int32_t first = 0;
    DeviceInfo info{};
    const RESULT_CODE drn = KX_DeviceGetInfo(&first, &info, DEVICE_INDEX, FAMILY_DRN);
    std::fprintf(stderr, "scan=0x%04X count=%u drn=0x%04X\n", unsigned(scan), unsigned(count), unsigned(drn));
    return 0;
}
