// ZKR_DemosaicConvert: the index limit, the refusals of the demosaic methods (null pointers,
// images too small for the method, sizes beyond the address space) and the method choice.
#include "Demosaic.h"
#include "SizeCheck.h"
#include "ZKR_ExportGuard.h"
#include "ZKR_Imscribe.h"

uint32_t ZKR_DemosaicConvert(int32_t index, const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                             BAYER_FILTER filter, BAYER_METHOD method, int32_t /*reserved*/)
{
    if (index > 255 || !pSrc || !pDst)
        return 0;
    const int32_t minimum = method == BAYER_BILINEAR ? 2 : 5;
    if (width < minimum || height < minimum)
        return 0;
    if (!zkr::imagefile::ImageBytes(uint32_t(width), uint32_t(height), 3))
        return 0;
    // Phase codes outside the four behave as BAYER_BG.
    const uint32_t phase = filter >= BAYER_RG && filter <= BAYER_BG ? uint32_t(filter) : uint32_t(BAYER_BG);
    // Only allocation can fail, before anything is written.
    return zkr::GuardValue(uint32_t(0), [&] {
        if (method == BAYER_BILINEAR)
            zkr::imagefile::DemosaicBilinearRgb(pSrc, pDst, uint32_t(width), uint32_t(height), phase);
        else
            zkr::imagefile::DemosaicAhdRgb(pSrc, pDst, uint32_t(width), uint32_t(height), phase);
        return uint32_t(1);
    });
}
