// Mono8 through the range table; the other layouts through a threaded libswscale context.
#include "FramePlanes.h"

#include <array>
#include <cstring>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// Adding 127, half the divisor, before the integer division rounds to nearest: 0 gives 16, 128
// gives 16 + 28159 / 255 = 126, and 255 gives 16 + 219 = 235.
constexpr std::array<uint8_t, 256> MakeLumaTable()
{
    std::array<uint8_t, 256> table{};
    // The counter is wider than a byte because a uint8_t would wrap to 0 and never reach 256.
    for (unsigned v = 0; v < 256; ++v)
        table[v] = uint8_t(16 + (v * 219 + 127) / 255);
    return table;
}
constexpr std::array<uint8_t, 256> kLuma = MakeLumaTable();

AVPixelFormat SourceFormat(uint32_t bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 2: return AV_PIX_FMT_GRAY16LE;
    case 3: return AV_PIX_FMT_BGR24;
    case 4: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_NONE;
    }
}

// The scaler takes its source as a counted frame; the rows stay the caller's.
void KeepRows(void*, uint8_t*) {}

} // namespace

uint8_t FramePlanes::LimitedLuma(uint8_t grey) { return kLuma[grey]; }

std::unique_ptr<FramePlanes> FramePlanes::Create(uint32_t bytesPerPixel, int width, int height, int threads)
{
    std::unique_ptr<FramePlanes> planes(new FramePlanes());
    planes->m_bytesPerPixel = bytesPerPixel;
    planes->m_width = width;
    planes->m_height = height;
    // Mono8 leaves m_scaler null, and Fill picks the table path by that null.
    if (bytesPerPixel == 1)
        return planes;
    const AVPixelFormat source = SourceFormat(bytesPerPixel);
    SwsContext* s = planes->m_scaler = sws_alloc_context();
    planes->m_source = av_frame_alloc();
    // An early return here destroys the half-built object; its destructor copes because both libav
    // free calls accept null.
    if (source == AV_PIX_FMT_NONE || !s || !planes->m_source)
        return nullptr;
    av_opt_set_int(s, "srcw", width, 0);
    av_opt_set_int(s, "srch", height, 0);
    av_opt_set_int(s, "src_format", source, 0);
    av_opt_set_int(s, "dstw", width, 0);
    av_opt_set_int(s, "dsth", height, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(s, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(s, "threads", threads, 0);
    // The options above must be set before this call, which builds the context from them.
    if (sws_init_context(s, nullptr, nullptr) < 0)
        return nullptr;
    AVFrame* f = planes->m_source;
    f->format = source;
    f->width = width;
    f->height = height;
    // The caller's rows carry no padding, so 641 pixels of BGR24 give a stride of 1923 bytes.
    f->linesize[0] = int(bytesPerPixel) * width;
    return planes;
}

FramePlanes::~FramePlanes()
{
    av_frame_free(&m_source);
    sws_freeContext(m_scaler);
}

bool FramePlanes::Fill(const uint8_t* pixels, AVFrame* out)
{
    if (!m_scaler) {
        for (int y = 0; y < m_height; ++y) {
            const uint8_t* in = pixels + size_t(y) * size_t(m_width);
            // The output steps by its own linesize, which may exceed the width, while the input
            // steps by exactly the width.
            uint8_t* luma = out->data[0] + size_t(y) * size_t(out->linesize[0]);
            for (int x = 0; x < m_width; ++x)
                luma[x] = kLuma[in[x]];
        }
        // Odd sizes round up so the last column and row still get chroma: a 5 x 3 frame has 3 x 2
        // chroma samples.
        const int chromaWidth = (m_width + 1) / 2, chromaHeight = (m_height + 1) / 2;
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < chromaHeight; ++y)
                std::memset(out->data[plane] + size_t(y) * size_t(out->linesize[plane]), 128, size_t(chromaWidth));
        return true;
    }
    const size_t bytes = size_t(m_source->linesize[0]) * size_t(m_height);
    // This wraps the rows without copying them. KeepRows is the release callback, so dropping the
    // last reference frees nothing, and the read-only flag goes with the const_cast.
    m_source->buf[0] = av_buffer_create(const_cast<uint8_t*>(pixels), bytes, KeepRows, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!m_source->buf[0])
        return false;
    m_source->data[0] = m_source->buf[0]->data;
    const int err = sws_scale_frame(m_scaler, out, m_source);
    // The rows are lent for this call alone, so the reference and the pointer go whether or not
    // scaling succeeded.
    av_buffer_unref(&m_source->buf[0]);
    m_source->data[0] = nullptr;
    return err >= 0;
}
