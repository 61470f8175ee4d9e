// Runs the image benchmarks in interleaved rounds and ends with each of our paths as a ratio to
// its reference from the same rounds (time ours / reference; below 1 is faster), with the PSNR
// where one was taken.
#include "RoundsReporter.h"
#include "zkr/os/debug_sink.h"

int main(int argc, char** argv)
{
    zkr::os::SetDebugSink([](const char*) {}); // the writer's per-save diagnostics are not measured
    static const std::vector<bench::Pair> pairs = {
        {"BM_Convert20_SdkBgr8", "BM_Convert20_OpenCV", "20 MP BGR8, SDK conversion / OpenCV default threads"},
        {"BM_Convert20_SdkBgr8Gains", "BM_Convert20_OpenCVLut", "20 MP BGR8 gains, SDK / OpenCV + LUT, default thr."},
        {"BM_Convert20_SdkBgr8Gains", "BM_Convert20_OpenCV", "20 MP BGR8 gains, SDK / OpenCV without LUT"},
        {"BM_Bilinear20_Imscribe", "BM_Convert20_OpenCV", "20 MP bilinear, writer export / OpenCV default thr."},
        {"BM_Bilinear_Imscribe", "BM_Bilinear_OpenCV", "bilinear 8-bit, writer export (RGB) / OpenCV"},
        {"BM_Bilinear_SdkBgr8", "BM_Bilinear_OpenCV", "bilinear 8-bit, SDK BGR8 identity tables / OpenCV"},
        {"BM_Bilinear_SdkBgr8Gains", "BM_Bilinear_OpenCV", "bilinear 8-bit, SDK BGR8 with gains / OpenCV"},
        {"BM_Bilinear_SdkBgr8Gains", "BM_Bilinear_OpenCVLut", "bilinear 8-bit, SDK BGR8 with gains / OpenCV + LUT"},
        {"BM_Ahd_Imscribe", "BM_Ahd_Dc1394", "AHD, writer export / libdc1394"},
        {"BM_Save_Jpeg_Imscribe", "BM_Save_Jpeg_Bare", "JPEG save / bare libjpeg-turbo"},
        {"BM_Save_Bmp_Imscribe", "BM_Save_Bmp_Writev", "BMP save / bare writev"},
        {"BM_Save_Bmp_Imscribe", "BM_Save_Bmp_Fwrite", "BMP save / bare fwrite"},
        {"BM_Save_Tiff_Imscribe", "BM_Save_Tiff_Bare", "TIFF save / bare libtiff"},
    };
    return bench::RunInRounds(argc, argv, 5, "image paths, time ours / reference", pairs);
}
