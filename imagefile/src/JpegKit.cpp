// The JPEG kit: baseline sequential encoding at the record's quality, YCbCr with 2 x 2 luma
// sampling for colour input, one grey component for grey input, the record's comment segment.
// libjpeg reports errors through error_exit, which leaves by longjmp to the kit call it broke.
// The coded bytes go to the file in large blocks through a destination of the kit's own.
#include "JpegKit.h"

#include <jerror.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Writers.h"
#include "zkr/os/replace_file.h"

namespace zkr::imagefile {
namespace {

void ErrorExit(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    cinfo->err->format_message(cinfo, text);
    DebugPrintf("JPEG: %s\n", text);
    longjmp(error->escape, 1);
}

void NoMessage(j_common_ptr, int) {}

// libjpeg's destination: a block of coded bytes written out whenever it is full and at the end.
struct FileDestination {
    static constexpr size_t kBlock = 256 * 1024;
    jpeg_destination_mgr base{};
    zkr::os::ReplaceFile* file = nullptr;
    std::unique_ptr<JOCTET[]> block{new JOCTET[kBlock]};

    static FileDestination& Of(j_compress_ptr cinfo) { return *reinterpret_cast<FileDestination*>(cinfo->dest); }
    static void Init(j_compress_ptr cinfo)
    {
        FileDestination& d = Of(cinfo);
        d.base.next_output_byte = d.block.get();
        d.base.free_in_buffer = kBlock;
    }
    // libjpeg asks for a new block only when the whole block is full.
    static boolean Empty(j_compress_ptr cinfo)
    {
        FileDestination& d = Of(cinfo);
        if (!d.file->Write(d.block.get(), kBlock))
            ERREXIT(cinfo, JERR_FILE_WRITE);
        Init(cinfo);
        return TRUE;
    }
    static void Term(j_compress_ptr cinfo)
    {
        FileDestination& d = Of(cinfo);
        if (!d.file->Write(d.block.get(), kBlock - d.base.free_in_buffer))
            ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    explicit FileDestination(zkr::os::ReplaceFile& f) : file(&f)
    {
        base.init_destination = Init;
        base.empty_output_buffer = Empty;
        base.term_destination = Term;
    }
};

// Encoding proper, with no object of its own that a longjmp would skip.
bool Encode(JpegEncoderRecord& record, FileDestination& destination, JSAMPROW* rows)
{
    jpeg_compress_struct& cinfo = record.cinfo;
    if (setjmp(record.error.escape)) {
        jpeg_abort_compress(&cinfo);
        cinfo.dest = nullptr;
        return false;
    }
    cinfo.dest = &destination.base;
    cinfo.image_width = record.outputWidth;
    cinfo.image_height = record.outputHeight;
    cinfo.input_components = int(record.inputChannels);
    cinfo.in_color_space = record.inputColour;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(record.quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (record.comment)
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(record.comment), record.commentLength);
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(&cinfo, rows + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    cinfo.dest = nullptr; // the destination lives only for this call
    return true;
}

} // namespace

bool JpegKitInit(JpegEncoderRecord& record)
{
    record.cinfo.err = jpeg_std_error(&record.error.base);
    record.error.base.error_exit = ErrorExit;
    record.error.base.emit_message = NoMessage;
    if (setjmp(record.error.escape))
        return false;
    jpeg_create_compress(&record.cinfo);
    return true;
}

void JpegKitRelease(JpegEncoderRecord& record) { jpeg_destroy_compress(&record.cinfo); }

bool JpegKitWriteFile(JpegEncoderRecord& record)
{
    const bool grey = record.inputColour == JCS_GRAYSCALE;
    if (!record.inputPixels || record.inputWidth != record.outputWidth || record.inputHeight != record.outputHeight ||
        (grey ? record.inputChannels != 1 : record.inputChannels != 3))
        return false;
    const size_t rowBytes = size_t(record.inputWidth) * record.inputChannels + record.inputPadding;
    std::vector<JSAMPROW> rows(record.inputHeight);
    for (uint32_t y = 0; y < record.inputHeight; ++y)
        rows[y] = const_cast<JSAMPROW>(record.inputPixels + rowBytes * y);

    zkr::os::ReplaceFile file;
    if (!file.Open(record.fileName.c_str()))
        return false;
    FileDestination destination(file);
    if (!Encode(record, destination, rows.data()))
        return false;
    return file.Commit();
}

} // namespace zkr::imagefile
