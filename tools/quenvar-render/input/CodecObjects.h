#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
}

#include <memory>

namespace quenvar::render
{
// Frees FFmpeg's coding objects, each with the library's own function; a room's own freer adds
// the objects only it holds (a demuxer, a muxer, a resampler).
struct CodecObjectFreer
{
    void operator() (AVCodecContext* codec) const
    {
        avcodec_free_context (&codec);
    }
    void operator() (AVPacket* packet) const
    {
        av_packet_free (&packet);
    }
    void operator() (AVFrame* frame) const
    {
        av_frame_free (&frame);
    }
};

} // namespace quenvar::render
