// Save benchmarks: ZKR_SaveFile against the bare library writing the same 5 MP colour image
// with the same settings (libjpeg-turbo at quality 90, fwrite of a bottom-up bitmap, libtiff
// with one LZW strip). The bare writers are handed red-green-blue rows, so they do no swap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <jpeglib.h>
#include <tiffio.h>

#include "BenchImages.h"
#include "ZKR_Imscribe.h"

namespace {

constexpr uint32_t kWidth = 2592, kHeight = 1944;

struct Images {
    std::vector<uint8_t> rgb = bench::MakeScene(kWidth, kHeight);
    std::vector<uint8_t> bgr;
    std::string folder;
    Images()
    {
        bgr = rgb;
        for (size_t i = 0; i < bgr.size(); i += 3)
            std::swap(bgr[i], bgr[i + 2]);
        char templ[] = "/tmp/zkr-bench-XXXXXX";
        const char* made = mkdtemp(templ);
        folder = made ? made : "/tmp";
    }
    ~Images()
    {
        for (const char* name : {"/a.jpg", "/b.jpg", "/a.bmp", "/b.bmp", "/a.tif", "/b.tif"})
            unlink((folder + name).c_str());
        rmdir(folder.c_str());
    }
    std::string Path(const char* name) const { return folder + "/" + name; }
};

const Images& TheImages()
{
    static const Images images;
    return images;
}

void Ours(benchmark::State& state, int32_t type, const char* name)
{
    const std::string path = TheImages().Path(name);
    for (auto _ : state)
        if (!ZKR_SaveFile(0, TheImages().bgr.data(), path.c_str(), type, kWidth, kHeight, 24, 90))
            state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_Save_Jpeg_Imscribe(benchmark::State& state) { Ours(state, SAVE_FILE_JPEG, "a.jpg"); }
void BM_Save_Bmp_Imscribe(benchmark::State& state) { Ours(state, SAVE_FILE_BMP, "a.bmp"); }
void BM_Save_Tiff_Imscribe(benchmark::State& state) { Ours(state, SAVE_FILE_TIFF, "a.tif"); }

void BM_Save_Jpeg_Bare(benchmark::State& state)
{
    const std::string path = TheImages().Path("b.jpg");
    const uint8_t* rgb = TheImages().rgb.data();
    static const char comment[] = "Intel(R) JPEG Library, version [2.0.18.50]";
    std::vector<JSAMPROW> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        rows[y] = const_cast<JSAMPROW>(rgb + size_t(y) * kWidth * 3);
    for (auto _ : state) {
        FILE* out = fopen(path.c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment);
        while (cinfo.next_scanline < kHeight)
            jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, kHeight - cinfo.next_scanline);
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        fclose(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_Save_Bmp_Bare(benchmark::State& state)
{
    const std::string path = TheImages().Path("b.bmp");
    const uint8_t* bgr = TheImages().bgr.data();
    const uint32_t stride = kWidth * 3; // already a multiple of 4
    uint8_t head[54] = {'B', 'M'};
    const uint32_t fileSize = 54 + stride * kHeight, offset = 54, infoSize = 40, imageSize = stride * kHeight;
    memcpy(head + 2, &fileSize, 4);
    memcpy(head + 10, &offset, 4);
    memcpy(head + 14, &infoSize, 4);
    memcpy(head + 18, &kWidth, 4);
    memcpy(head + 22, &kHeight, 4);
    head[26] = 1;
    head[28] = 24;
    memcpy(head + 34, &imageSize, 4);
    for (auto _ : state) {
        FILE* out = fopen(path.c_str(), "wb");
        fwrite(head, 1, sizeof head, out);
        for (uint32_t y = kHeight; y-- > 0;)
            fwrite(bgr + size_t(y) * stride, 1, stride, out);
        fclose(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void BM_Save_Tiff_Bare(benchmark::State& state)
{
    const std::string path = TheImages().Path("b.tif");
    const uint8_t* rgb = TheImages().rgb.data();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        for (uint32_t y = 0; y < kHeight; ++y)
            TIFFWriteScanline(tif, const_cast<uint8_t*>(rgb + size_t(y) * kWidth * 3), y, 0);
        TIFFClose(tif);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

} // namespace

BENCHMARK(BM_Save_Jpeg_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Jpeg_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bmp_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bmp_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Tiff_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Tiff_Bare)->Unit(benchmark::kMillisecond);
