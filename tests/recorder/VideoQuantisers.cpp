// Decodes every frame with the quantiser side data switched on.
#include "VideoQuantisers.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/video_enc_params.h>
}

namespace {

// One frame's macroblock quantisers (base plus each block's delta). The decoder exports the
// quantisers of MPEG-4 part 2 doubled (the finer scale its parameter record uses); halved here.
bool RangeOf(const AVFrame* frame, QuantiserRange& range)
{
    // Without this side data the frame has no readable quantisers, and the false return ends the
    // whole read.
    const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!side)
        return false;
    auto* params = reinterpret_cast<AVVideoEncParams*>(side->data);
    // Inverted limits let the first block set both ends.
    range = {INT_MAX, INT_MIN};
    for (unsigned i = 0; i < params->nb_blocks; ++i) {
        // A base of 6 with a delta of 2 gives (6 + 2) / 2 = 4.
        const int qp = (params->qp + av_video_enc_params_block(params, i)->delta_qp) / 2;
        range.lowest = std::min(range.lowest, qp);
        range.highest = std::max(range.highest, qp);
    }
    // With no blocks the inverted limits would remain, so the frame's base quantiser stands for
    // both ends.
    if (params->nb_blocks == 0)
        range = {params->qp / 2, params->qp / 2};
    return true;
}

} // namespace

std::vector<QuantiserRange> FrameQuantisers(const std::string& path)
{
    std::vector<QuantiserRange> out;
    AVFormatContext* format = nullptr;
    // The "file:" prefix keeps a name such as "pipe:1" from being opened as a protocol.
    if (avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) < 0)
        return out;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    // The order matters: a negative stream index stops the chain before it can index the streams.
    bool ok = stream >= 0 && (decoder = avcodec_alloc_context3(codec)) &&
              avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0;
    if (ok) {
        // The export flag has to be set before the decoder is opened.
        decoder->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
        decoder->thread_count = 1;
        ok = avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    // Takes out the frames that are ready; one packet may yield none, so running dry is no
    // failure.
    auto receive = [&] {
        while (ok && avcodec_receive_frame(decoder, frame) >= 0) {
            QuantiserRange range;
            ok = RangeOf(frame, range);
            out.push_back(range);
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream)
            ok = avcodec_send_packet(decoder, packet) >= 0;
        av_packet_unref(packet);
        receive();
    }
    // A null packet starts draining, which releases frames the decoder still holds back.
    if (ok && avcodec_send_packet(decoder, nullptr) >= 0)
        receive();
    // Callers get all ranges or none, never a partial list.
    if (!ok)
        out.clear();
    // Reached on failure too; these calls accept pointers that are still null.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return out;
}
