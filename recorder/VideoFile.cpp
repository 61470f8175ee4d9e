// Setting up FFmpeg for one recording, encoding its frames and finishing its file.
#include "VideoFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "FramePlanes.h"
#include "ZKR_SDKDef.h"

namespace {

// MPEG-4 part 2 codes each side in 13 bits.
constexpr uint32_t kMaxSide = 8191;
// Its time base is at most 65535 ticks per second.
constexpr int kMaxTimeBase = 65535;
// Fixed quantiser: visually clean frames at a predictable bit rate.
constexpr int kQuantiser = 3;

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

// Threads for the encoder's slices and the scaler: the cores this process may run on, shared
// evenly by the recordings open at the time (this one included), and no more than the frame has rows of macroblocks
// (nor than the encoder takes).
std::atomic<int> g_openFiles{0};
constexpr int kMaxEncoderThreads = 32;

int ThreadsFree(uint32_t height)
{
    cpu_set_t set;
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0)
        cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int share = cores / std::max(1, g_openFiles.load(std::memory_order_relaxed));
    return std::clamp(std::min(share, int((height + 15) / 16)), 1, kMaxEncoderThreads);
}

// What the end of a file may take, on top of its frames: the index or sample tables the
// containers write at the end, and what each frame costs beside its packet (chunk and block
// headers, index entries written on the way). Bounds of what the AVI, MP4/MOV and Matroska
// muxers write, with room to spare.
constexpr uint64_t kEndBytes = 16 * 1024;
constexpr uint64_t kBytesPerFrame = 96;

uint32_t WriteFailure(int err) { return err == AVERROR(ENOMEM) ? RESULT_NO_MEMORY : RESULT_SAVE_FAILED; }
uint32_t EncodeFailure(int err) { return err == AVERROR(ENOMEM) ? RESULT_NO_MEMORY : RESULT_FAILED; }

} // namespace

uint32_t VideoFile::Open(const VideoFormat& f, std::unique_ptr<VideoFile>& out)
{
    if (!f.fileName || !*f.fileName || f.width == 0 || f.height == 0 || !std::isfinite(f.frameRate) ||
        !(f.frameRate > 0))
        return RESULT_INVALID_PARAMETER;
    if (f.bytesPerPixel < 1 || f.bytesPerPixel > 4 || f.width > kMaxSide || f.height > kMaxSide)
        return RESULT_NOT_SUPPORTED;
    if (f.frameRate < 1.0 / kMaxTimeBase || f.frameRate > kMaxTimeBase)
        return RESULT_INVALID_PARAMETER;
    const AVRational rate = av_d2q(f.frameRate, kMaxTimeBase);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVOutputFormat* container = ContainerFor(f.fileName);
    if (!codec || !container)
        return RESULT_NOT_SUPPORTED;

    std::unique_ptr<VideoFile> v(new VideoFile());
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
    const int threads = ThreadsFree(f.height);
    e->thread_count = threads;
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

    v->m_planes = FramePlanes::Create(f.bytesPerPixel, e->width, e->height, threads);
    if (!v->m_planes || !v->NewFrameBuffer())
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
    if (err >= 0)
        avio_flush(v->m_format->pb);
    // From the start there is room for the file's end, so that it can always be finished.
    v->m_planned = uint64_t(avio_tell(v->m_format->pb)) + kEndBytes;
    if (err < 0 || v->m_format->pb->error || v->m_file->Failed() || !v->m_file->Reserve(v->m_planned)) {
        v->m_file->Remove();
        return err < 0 ? WriteFailure(err) : RESULT_SAVE_FAILED;
    }
    out = std::move(v);
    return RESULT_OK;
}

VideoFile::VideoFile() { g_openFiles.fetch_add(1, std::memory_order_relaxed); }

VideoFile::~VideoFile()
{
    g_openFiles.fetch_sub(1, std::memory_order_relaxed);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_encoder);
    if (m_format)
        m_format->pb = nullptr; // ours: freed with m_file
    avformat_free_context(m_format);
}

uint32_t VideoFile::Encode(const uint8_t* pixels)
{
    // The encoder may still hold the previous frame: then a fresh buffer, without copying the
    // old content into it as av_frame_make_writable would.
    if (!av_frame_is_writable(m_frame) && !NewFrameBuffer())
        return RESULT_NO_MEMORY;
    if (!m_planes->Fill(pixels, m_frame))
        return RESULT_FAILED;
    int err = 0;
    m_frame->pts = m_nextPts++;
    // A fixed-quantiser encoder codes each frame at the quality the frame carries.
    m_frame->quality = m_encoder->global_quality;
    err = avcodec_send_frame(m_encoder, m_frame);
    if (err < 0)
        return EncodeFailure(err);
    return Drain();
}

bool VideoFile::NewFrameBuffer()
{
    av_frame_unref(m_frame);
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = m_encoder->width;
    m_frame->height = m_encoder->height;
    return av_frame_get_buffer(m_frame, 0) >= 0;
}

uint32_t VideoFile::Drain()
{
    for (;;) {
        int err = avcodec_receive_packet(m_encoder, m_packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return RESULT_OK;
        if (err < 0)
            return EncodeFailure(err);
        // A frame that would not leave room for the file's end is not written: the recording
        // stops before it and can still be finished.
        const uint64_t planned = m_planned + uint64_t(m_packet->size) + kBytesPerFrame;
        if (!m_file->Reserve(planned)) {
            av_packet_unref(m_packet);
            return RESULT_SAVE_FAILED;
        }
        m_planned = planned;
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        err = av_interleaved_write_frame(m_format, m_packet); // takes the packet's data
        if (err < 0)
            return WriteFailure(err);
        if (m_frames == 0) {
            // The first frame goes into the file at once (past what the muxer would hold back),
            // and then the recording may take an older file's place: it holds a frame.
            av_write_frame(m_format, nullptr);
            avio_flush(m_format->pb);
            if (m_file->Failed())
                return RESULT_SAVE_FAILED;
            if (m_file->Replacing())
                (void)m_file->PutInPlace(); // else tried again when the file is finished
        }
        ++m_frames;
        if (m_file->Failed())
            return RESULT_SAVE_FAILED;
    }
}

uint32_t VideoFile::Finish(uint32_t failure)
{
    uint32_t result = failure;
    if (result == RESULT_OK) {
        const int err = avcodec_send_frame(m_encoder, nullptr);
        if (err < 0 && err != AVERROR_EOF)
            result = EncodeFailure(err);
        if (result == RESULT_OK)
            result = Drain();
    }
    // The trailer is written after a failure too (it fits in the room set aside), so a recording
    // that stopped short plays as far as it got, and so does what a FIFO's reader got.
    const int trailer = av_write_trailer(m_format);
    if (result == RESULT_OK && trailer < 0)
        result = WriteFailure(trailer);
    if (result == RESULT_OK && m_file->Failed())
        result = RESULT_SAVE_FAILED;
    if (m_frames == 0 && (result != RESULT_OK || m_file->Replacing())) {
        m_file->Remove(); // nothing recorded: an older file stays as it was
        return result;
    }
    if (!m_file->Close() && result == RESULT_OK)
        result = RESULT_SAVE_FAILED;
    return result;
}
