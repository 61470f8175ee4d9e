// Save benchmarks: ZKR_SaveFile against the bare library writing the same 5 MP colour image
// with the same settings (libjpeg-turbo at quality 90; a bottom-up bitmap by writev, and by
// fwrite; libtiff with one LZW strip). The bare writers are handed red-green-blue rows, so they
// do no swap. Every iteration of either side writes a fresh file: the file of the previous
// iteration is removed outside the timing, so neither side pays for replacing an old file
// (ours renames over the name, a bare writer would truncate: different work on ext4).
// ZKR_BENCH_SAVE_DIR names the folder to write in (default: a new folder in /tmp).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <tiffio.h>

#include "BenchImages.h"
#include "ZKR_Imscribe.h"

namespace {

// Times whole image saves, from the open of a new file to its close, and reports them as raw pixel
// throughput. Each benchmark takes its path and pixels from one shared set of images, prepares
// what it can ahead of the loop, and hands a lambda doing one complete save to the common timing
// loop. The lambda answers whether the save succeeded, and a false marks the benchmark as failed.
// The shared images are built on first use, and their destructor removes the written files at
// exit.
constexpr uint32_t kWidth = 2592, kHeight = 1944;
// Each file a benchmark writes must be listed here: the destructor unlinks just these names, and a
// file left over would make its rmdir fail. The two sides use different names, so neither meets
// the other's file.
constexpr const char* kNames[] = {"a.jpg", "b.jpg", "a.bmp", "b.bmp", "c.bmp", "a.tif", "b.tif"};

struct Images {
    std::vector<uint8_t> rgb = bench::MakeScene(kWidth, kHeight);
    std::vector<uint8_t> bgr;
    std::string folder;
    Images()
    {
        bgr = rgb;
        // Steps a pixel at a time and swaps its first and third byte, so the length must be a
        // multiple of 3.
        for (size_t i = 0; i < bgr.size(); i += 3)
            std::swap(bgr[i], bgr[i + 2]);
        const char* base = std::getenv("ZKR_BENCH_SAVE_DIR");
        // An empty variable counts as unset. The base folder must already exist, as mkdtemp
        // creates just the last component.
        std::string templ = std::string(base && *base ? base : "/tmp") + "/zkr-bench-XXXXXX";
        // mkdtemp overwrites the six X in place, hence the writable buffer; if it fails, the files
        // go straight into /tmp.
        const char* made = mkdtemp(templ.data());
        folder = made ? made : "/tmp";
    }
    ~Images()
    {
        for (const char* name : kNames)
            unlink(Path(name).c_str());
        rmdir(folder.c_str());
    }
    std::string Path(const char* name) const { return folder + "/" + name; }
};

const Images& TheImages()
{
    // Callers reach this before their timed loop, so making the scene and its swapped copy is
    // never timed.
    static const Images images;
    return images;
}

// Runs `write` once per iteration into a fresh file at `path`.
template <class Write>
void FreshFiles(benchmark::State& state, const std::string& path, Write&& write)
{
    for (auto _ : state) {
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
        if (!write())
            state.SkipWithError("save failed");
    }
    // Counts the uncompressed input, 2592 * 1944 * 3 = 15,116,544 bytes per save, whatever the
    // file's size. The cast comes first so that the product is formed in 64 bits: 285 iterations
    // already pass 2^32.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void Ours(benchmark::State& state, int32_t type, const char* name)
{
    const std::string path = TheImages().Path(name);
    const uint8_t* bgr = TheImages().bgr.data();
    FreshFiles(state, path, [&] { return ZKR_SaveFile(0, bgr, path.c_str(), type, kWidth, kHeight, 24, 90) == 1; });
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
    FreshFiles(state, path, [&] {
        FILE* out = fopen(path.c_str(), "wb");
        if (!out)
            return false;
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        // The error manager must be in place before jpeg_create_compress, which may already report
        // through it. Its default handler exits the process on a fatal error, so false comes from
        // fopen or fclose alone.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // Reads in_color_space, so that is set above; it also resets the quantisation tables, so
        // the quality has to follow.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // A marker is accepted only after the start of compression and before the first scanline.
        // sizeof includes the terminating null, which is written too.
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment);
        // The library may take fewer rows than offered, so each pass resumes at next_scanline.
        while (cinfo.next_scanline < kHeight)
            jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, kHeight - cinfo.next_scanline);
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        return fclose(out) == 0;
    });
}

// The 54 bytes of headers of the bench's 24-bit bitmap (its rows need no padding).
struct BmpHead {
    // 2592 * 3 = 7776 is a multiple of 4, as bitmap rows must be. A width of 2590 would give 7770
    // and need 2 bytes of padding per row.
    static constexpr uint32_t kStride = kWidth * 3;
    uint8_t bytes[54] = {'B', 'M'};
    BmpHead()
    {
        // memcpy copes with the unaligned field offsets and stores the host's byte order, which
        // must be little-endian for this format. Bytes not set here stay zero, which for the
        // compression field means uncompressed.
        const uint32_t fileSize = 54 + kStride * kHeight, offset = 54, infoSize = 40, imageSize = kStride * kHeight;
        memcpy(bytes + 2, &fileSize, 4);
        memcpy(bytes + 10, &offset, 4);
        memcpy(bytes + 14, &infoSize, 4);
        memcpy(bytes + 18, &kWidth, 4);
        // A positive height declares the rows bottom-up, so both bitmap writers start from the
        // last row.
        memcpy(bytes + 22, &kHeight, 4);
        bytes[26] = 1;
        bytes[28] = 24;
        memcpy(bytes + 34, &imageSize, 4);
    }
};

void BM_Save_Bmp_Writev(benchmark::State& state)
{
    const std::string path = TheImages().Path("b.bmp");
    const uint8_t* bgr = TheImages().bgr.data();
    BmpHead head;
    // The entries point into head and the image without copying, so head must outlive the loop.
    std::vector<iovec> parts{{head.bytes, sizeof head.bytes}};
    for (uint32_t y = kHeight; y-- > 0;)
        parts.push_back({const_cast<uint8_t*>(bgr + size_t(y) * BmpHead::kStride), BmpHead::kStride});
    FreshFiles(state, path, [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        bool ok = true;
        // One header and 1944 rows make 1945 entries; with Linux's IOV_MAX of 1024 that is two
        // calls, of 1024 and 921 entries.
        for (size_t i = 0; ok && i < parts.size(); i += IOV_MAX) {
            const int n = int(std::min<size_t>(IOV_MAX, parts.size() - i));
            size_t bytes = 0;
            for (int k = 0; k < n; ++k)
                bytes += parts[i + k].iov_len;
            ok = writev(fd, &parts[i], n) == ssize_t(bytes); // page-cache writes of this size are whole
        }
        // close comes first in the condition so that the descriptor is released after a failed
        // write as well.
        return close(fd) == 0 && ok;
    });
}

void BM_Save_Bmp_Fwrite(benchmark::State& state)
{
    const std::string path = TheImages().Path("c.bmp");
    const uint8_t* bgr = TheImages().bgr.data();
    BmpHead head;
    FreshFiles(state, path, [&] {
        FILE* out = fopen(path.c_str(), "wb");
        if (!out)
            return false;
        bool ok = fwrite(head.bytes, 1, sizeof head.bytes, out) == sizeof head.bytes;
        for (uint32_t y = kHeight; ok && y-- > 0;)
            ok = fwrite(bgr + size_t(y) * BmpHead::kStride, 1, BmpHead::kStride, out) == BmpHead::kStride;
        return fclose(out) == 0 && ok;
    });
}

void BM_Save_Tiff_Bare(benchmark::State& state)
{
    const std::string path = TheImages().Path("b.tif");
    const uint8_t* rgb = TheImages().rgb.data();
    FreshFiles(state, path, [&] {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (!tif)
            return false;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Rows per strip equal to the height put the whole image in one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
        bool ok = true;
        for (uint32_t y = 0; ok && y < kHeight; ++y)
            ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(rgb + size_t(y) * kWidth * 3), y, 0) == 1;
        // TIFFClose returns nothing, so the flush is what reveals a failure in writing the last
        // buffered data. It stands before ok so that it runs even after a failed row.
        ok = TIFFFlush(tif) == 1 && ok;
        TIFFClose(tif);
        return ok;
    });
}

} // namespace

BENCHMARK(BM_Save_Jpeg_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Jpeg_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bmp_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bmp_Writev)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Bmp_Fwrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Tiff_Imscribe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Tiff_Bare)->Unit(benchmark::kMillisecond);
