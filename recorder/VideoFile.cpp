// Setting up FFmpeg for one recording, encoding its frames and finishing its file.
#include "VideoFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "ZKR_SDKDef.h"

namespace {

// MPEG-4 part 2 codes each side in 13 bits.
constexpr uint32_t kMaxSide = 8191;
// Its time base is at most 65535 ticks per second.
constexpr int kMaxTimeBase = 65535;
// Fixed quantiser: visually clean frames at a predictable bit rate.
constexpr int kQuantiser = 3;

AVPixelFormat SourceFormat(uint32_t bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 1: return AV_PIX_FMT_GRAY8;
    case 2: return AV_PIX_FMT_GRAY16LE;
    case 3: return AV_PIX_FMT_BGR24;
    case 4: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_NONE;
    }
}

bool EndsWith(std::string_view name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - std::ptrdiff_t(suffix.size()),
                      [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
}

// Only these muxers: each writes exactly the one file it is given.
const AVOutputFormat* ContainerFor(std::string_view name)
{
    const char* muxer = "avi";
    if (EndsWith(name, ".mp4"))
        muxer = "mp4";
    else if (EndsWith(name, ".mov"))
        muxer = "mov";
    else if (EndsWith(name, ".mkv"))
        muxer = "matroska";
    return av_guess_format(muxer, nullptr, nullptr);
}

// Muxers must not open further files or URLs of their own.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

uint32_t WriteFailure(int err) { return err == AVERROR(ENOMEM) ? RESULT_NO_MEMORY : RESULT_SAVE_FAILED; }
uint32_t EncodeFailure(int err) { return err == AVERROR(ENOMEM) ? RESULT_NO_MEMORY : RESULT_FAILED; }

} // namespace

uint32_t VideoFile::Open(const VideoFormat& f, std::unique_ptr<VideoFile>& out)
{
    if (!f.fileName || !*f.fileName || f.width == 0 || f.height == 0 || !std::isfinite(f.frameRate) ||
        !(f.frameRate > 0))
        return RESULT_INVALID_PARAMETER;
    const AVPixelFormat source = SourceFormat(f.bytesPerPixel);
    if (source == AV_PIX_FMT_NONE || f.width > kMaxSide || f.height > kMaxSide)
        return RESULT_NOT_SUPPORTED;
    if (f.frameRate < 1.0 / kMaxTimeBase || f.frameRate > kMaxTimeBase)
        return RESULT_INVALID_PARAMETER;
    const AVRational rate = av_d2q(f.frameRate, kMaxTimeBase);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVOutputFormat* container = ContainerFor(f.fileName);
    if (!codec || !container)
        return RESULT_NOT_SUPPORTED;

    std::unique_ptr<VideoFile> v(new VideoFile());
    v->m_stride = f.bytesPerPixel * f.width;
    if (avformat_alloc_output_context2(&v->m_format, container, nullptr, nullptr) < 0 || !v->m_format)
        return RESULT_NO_MEMORY;
    v->m_format->io_open = RefuseOpen;
    v->m_format->url = av_strdup(f.fileName);
    v->m_stream = avformat_new_stream(v->m_format, nullptr);
    v->m_encoder = avcodec_alloc_context3(codec);
    v->m_frame = av_frame_alloc();
    v->m_packet = av_packet_alloc();
    if (!v->m_format->url || !v->m_stream || !v->m_encoder || !v->m_frame || !v->m_packet)
        return RESULT_NO_MEMORY;

    AVCodecContext* e = v->m_encoder;
    e->width = int(f.width);
    e->height = int(f.height);
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = av_inv_q(rate);
    e->framerate = rate;
    e->gop_size = 12;
    e->max_b_frames = 0; // B-frames in AVI need packed bitstreams that some players reject
    e->flags |= AV_CODEC_FLAG_QSCALE;
    e->global_quality = FF_QP2LAMBDA * kQuantiser;
    // Several recordings may run side by side, each with its writer thread: a few slices each,
    // and no more than the frame has rows of macroblocks.
    e->thread_count = int(std::clamp(std::min(std::thread::hardware_concurrency(), f.height / 16), 1u, 4u));
    e->thread_type = FF_THREAD_SLICE;
    if (container->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::strcmp(container->name, "avi") == 0)
        e->codec_tag = MKTAG('X', 'V', 'I', 'D'); // the tag the widest range of players knows
    int err = avcodec_open2(e, codec, nullptr);
    if (err < 0)
        return EncodeFailure(err);
    if (avcodec_parameters_from_context(v->m_stream->codecpar, e) < 0)
        return RESULT_NO_MEMORY;
    v->m_stream->time_base = e->time_base;
    v->m_stream->avg_frame_rate = rate;

    v->m_scaler = sws_getContext(e->width, e->height, source, e->width, e->height, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    v->m_frame->format = AV_PIX_FMT_YUV420P;
    v->m_frame->width = e->width;
    v->m_frame->height = e->height;
    if (!v->m_scaler || av_frame_get_buffer(v->m_frame, 0) < 0)
        return RESULT_NO_MEMORY;

    v->m_file = OutputFile::Create(f.fileName);
    if (!v->m_file)
        return RESULT_SAVE_FAILED;
    if (!v->m_file->Context()) {
        v->m_file->Remove();
        return RESULT_NO_MEMORY;
    }
    v->m_format->pb = v->m_file->Context();
    v->m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    err = avformat_write_header(v->m_format, nullptr);
    if (err < 0 || v->m_format->pb->error) {
        v->m_file->Remove();
        return err < 0 ? WriteFailure(err) : RESULT_SAVE_FAILED;
    }
    out = std::move(v);
    return RESULT_OK;
}

VideoFile::~VideoFile()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    sws_freeContext(m_scaler);
    avcodec_free_context(&m_encoder);
    if (m_format)
        m_format->pb = nullptr; // ours: freed with m_file
    avformat_free_context(m_format);
}

uint32_t VideoFile::Encode(const uint8_t* pixels)
{
    int err = av_frame_make_writable(m_frame);
    if (err < 0)
        return RESULT_NO_MEMORY;
    const uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {int(m_stride), 0, 0, 0};
    sws_scale(m_scaler, planes, strides, 0, m_encoder->height, m_frame->data, m_frame->linesize);
    m_frame->pts = m_nextPts++;
    // A fixed-quantiser encoder codes each frame at the quality the frame carries.
    m_frame->quality = m_encoder->global_quality;
    err = avcodec_send_frame(m_encoder, m_frame);
    if (err < 0)
        return EncodeFailure(err);
    return Drain();
}

uint32_t VideoFile::Drain()
{
    for (;;) {
        int err = avcodec_receive_packet(m_encoder, m_packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return RESULT_OK;
        if (err < 0)
            return EncodeFailure(err);
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        err = av_interleaved_write_frame(m_format, m_packet); // takes the packet's data
        if (err < 0 || m_format->pb->error)
            return err < 0 ? WriteFailure(err) : RESULT_SAVE_FAILED;
    }
}

uint32_t VideoFile::Finish()
{
    uint32_t result = RESULT_OK;
    const int err = avcodec_send_frame(m_encoder, nullptr);
    if (err < 0 && err != AVERROR_EOF)
        result = EncodeFailure(err);
    if (result == RESULT_OK)
        result = Drain();
    // The trailer is written even after a failure, so that what was written stays playable.
    const int trailer = av_write_trailer(m_format);
    if (result == RESULT_OK && trailer < 0)
        result = WriteFailure(trailer);
    if (!m_file->Close() && result == RESULT_OK)
        result = RESULT_SAVE_FAILED;
    return result;
}
