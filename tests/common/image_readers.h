// Independent readers for the files the writer makes: a plain BMP parser, libtiff, libjpeg and
// the djpeg program, and a temporary folder per test. Shared by the image-file and frame-convert
// tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csetjmp>
#include <jpeglib.h>
#include <tiffio.h>

namespace readers {

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same as an empty file; the parsers
    // here turn that into ok = false by their size checks.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The top byte is widened to unsigned first, because shifting a promoted int of 0x80 or more by 24
// would reach the sign bit. Bytes 36 00 0C 00 give 0x000C0036 = 786486.
inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Fields may be filled although ok is false, when the headers were readable but the sizes did not
// agree.
struct Bmp {
    bool ok = false;
    uint32_t fileSize = 0, offset = 0, width = 0, height = 0, bits = 0, compression = 0, imageSize = 0;
    std::vector<uint8_t> palette;  // 4 bytes per entry
    std::vector<uint8_t> pixels;   // top row first, width x bits / 8 bytes per row (padding dropped)
    std::vector<uint8_t> padding;  // every padding byte, in file order
};

// A plain reader of uncompressed bottom-up Windows bitmaps.
inline Bmp ReadBmp(const std::string& path)
{
    Bmp bmp;
    const std::vector<uint8_t> f = ReadAll(path);
    // 54 is the 14-byte file header plus the 40-byte info header. The size test stands first so
    // that the header reads after it stay inside the file.
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || Le32(&f[14]) != 40 || Le16(&f[26]) != 1)
        return bmp;
    bmp.fileSize = Le32(&f[2]);
    bmp.offset = Le32(&f[10]);
    bmp.width = Le32(&f[18]);
    bmp.height = Le32(&f[22]);
    bmp.bits = Le16(&f[28]);
    bmp.compression = Le32(&f[30]);
    bmp.imageSize = Le32(&f[34]);
    // Stored rows are rounded up to 4 bytes. A 24-bit row 5 pixels wide has 120 bits: (120 + 31) /
    // 32 = 4 words, so stride is 16, row is 15 and one padding byte is left.
    const size_t stride = ((size_t(bmp.bits) * bmp.width + 31) / 32) * 4;
    const size_t row = size_t(bmp.width) * bmp.bits / 8;
    // The file must end exactly with the last row. A top-down bitmap fails here too: its negative
    // height reads as a huge unsigned number.
    if (bmp.fileSize != f.size() || bmp.offset + stride * bmp.height != f.size())
        return bmp;
    // Everything between the headers and the pixel data counts as palette; it is empty when the
    // offset is 54.
    bmp.palette.assign(f.begin() + 54, f.begin() + bmp.offset);
    bmp.pixels.resize(row * bmp.height);
    for (uint32_t y = 0; y < bmp.height; ++y) {
        // The file stores the bottom row first: with height 3, y = 0 takes stored row 2.
        const uint8_t* src = &f[bmp.offset + stride * (bmp.height - 1 - y)];
        memcpy(&bmp.pixels[row * y], src, row);
        bmp.padding.insert(bmp.padding.end(), src + row, src + stride);
    }
    bmp.ok = true;
    return bmp;
}

// TIFFGetField leaves its output alone when a tag is absent, so a field of 0 can mean that the
// file does not carry the tag.
struct Tiff {
    bool ok = false;
    uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
    uint16_t samples = 0, bitsPerSample = 0, photometric = 0, planar = 0, sampleFormat = 0, compression = 0,
             orientation = 0, extraSamples = 0;
    std::vector<uint8_t> pixels; // rows as stored
};

inline Tiff ReadTiff(const std::string& path)
{
    Tiff t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return t;
    // For extra samples libtiff returns a count and a pointer to an array it owns. Only the count
    // is kept, and the array must not be freed here.
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bitsPerSample);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &t.extraSamples, &extra);
    t.strips = TIFFNumberOfStrips(tif);
    const tmsize_t line = TIFFScanlineSize(tif);
    t.pixels.resize(size_t(line) * t.height);
    t.ok = true;
    // After the first failed row the && stops further reads; the remaining rows stay zero and ok
    // stays false.
    for (uint32_t y = 0; y < t.height; ++y)
        t.ok = t.ok && TIFFReadScanline(tif, &t.pixels[size_t(line) * y], y, 0) == 1;
    TIFFClose(tif);
    return t;
}

struct Jpeg {
    bool ok = false;
    uint32_t width = 0, height = 0, components = 0;
    int lumaH = 0, lumaV = 0;
    bool progressive = false, arithmetic = false;
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    std::vector<std::vector<uint8_t>> comments;
    std::vector<uint8_t> pixels; // decoded, RGB or grey
};

// The base must stay the first member: libjpeg hands back a pointer to it, which JpegErrorExit
// casts to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr base;
    jmp_buf escape;
};

// libjpeg's own handler ends the process. A replacement must not return either, hence the jump
// back into ReadJpeg.
inline void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->escape, 1); }

inline Jpeg ReadJpeg(const std::string& path)
{
    Jpeg j;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in)
        return j;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.base);
    // Set after jpeg_std_error, which fills in the whole table and would overwrite it.
    err.base.error_exit = JpegErrorExit;
    // setjmp returns 0 at first and 1 when JpegErrorExit jumps back, so a fatal decoding error
    // ends in this one cleanup, which frees the decoder and closes the file.
    if (setjmp(err.escape)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(in);
        j.ok = false;
        return j;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    // Must come before the header is read, or the comments are skipped. A marker's length is a
    // 16-bit number, so the limit of 0xFFFF cuts none short.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_COM)
            j.comments.emplace_back(m->data, m->data + m->data_length);
    j.colourSpace = cinfo.jpeg_color_space;
    j.progressive = cinfo.progressive_mode;
    j.arithmetic = cinfo.arith_code;
    j.lumaH = cinfo.comp_info[0].h_samp_factor;
    j.lumaV = cinfo.comp_info[0].v_samp_factor;
    jpeg_start_decompress(&cinfo);
    // The output sizes are taken after jpeg_start_decompress, which settles them.
    j.width = cinfo.output_width;
    j.height = cinfo.output_height;
    j.components = uint32_t(cinfo.output_components);
    j.pixels.resize(size_t(j.width) * j.height * j.components);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &j.pixels[size_t(cinfo.output_scanline) * j.width * j.components];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(in);
    j.ok = true;
    return j;
}

// The file decoded by libjpeg-turbo's own djpeg program into a binary PNM: width, height and
// pixels (red-green-blue or grey); ok false when djpeg failed.
struct Pnm {
    bool ok = false;
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};

inline Pnm DecodeWithDjpeg(const std::string& jpegPath)
{
    Pnm pnm;
    const std::string out = jpegPath + ".pnm";
    // The quotes keep a path with spaces in one piece for the shell.
    const std::string command = "djpeg -pnm -outfile '" + out + "' '" + jpegPath + "'";
    if (std::system(command.c_str()) != 0)
        return pnm;
    const std::vector<uint8_t> f = ReadAll(out);
    // Removed once read, so that a test listing its folder does not find this helper's output.
    std::remove(out.c_str());
    char magic[3] = {};
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    // %n stores the characters consumed and is not counted among the 4 conversions. For "P6", "4
    // 2" and "255" on lines of their own, used is 10; one whitespace byte follows, so the pixels
    // start at 11 and take 4 x 2 x 3 = 24 bytes.
    if (f.size() < 16 || sscanf(reinterpret_cast<const char*>(f.data()), "%2s %u %u %u%n", magic, &w, &h, &max, &used) != 4)
        return pnm;
    pnm.channels = std::string(magic) == "P6" ? 3 : 1;
    const size_t bytes = size_t(w) * h * pnm.channels;
    if (max != 255 || f.size() < size_t(used) + 1 + bytes)
        return pnm;
    pnm.width = w;
    pnm.height = h;
    pnm.pixels.assign(f.begin() + used + 1, f.begin() + used + 1 + long(bytes));
    pnm.ok = true;
    return pnm;
}

// Peak signal-to-noise ratio in decibels over n samples of 8 bits; both arrays must hold n. Equal
// data would divide by zero, so it answers 99. A difference of 1 in every sample gives 10
// log10(65025), about 48.1.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// A fresh folder under the test's work folder, removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        const char* work = getenv("ZKR_TEST_WORK");
        std::filesystem::path base = work && *work ? work : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string templ = (base / "imgXXXXXX").string();
        // mkdtemp puts the chosen name into templ itself. On failure the path stays empty, and the
        // destructor's remove_all then removes nothing.
        path_ = mkdtemp(templ.data()) ? templ : std::string();
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Names of everything in the folder.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

} // namespace readers
