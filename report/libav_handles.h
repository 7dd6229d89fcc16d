/*
 * Wraps FFmpeg's demuxer, decoder, frame, packet and scaler objects in std::unique_ptr aliases
 * whose deleters call the matching FFmpeg release function, so each object is freed once when its
 * owner is destroyed. NewFrame and NewPacket allocate the two that have a plain allocator; the
 * others are reset() from what FFmpeg's open or alloc calls return.
 */
#pragma once

// Owners for FFmpeg's objects, each freed by its own function.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace frambit::libav {

struct FormatCloser {
  // These release functions take the pointer's address and set it to null; only the deleter's own
  // copy is cleared, which unique_ptr no longer uses.
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
  // Unlike the others, sws_freeContext takes the pointer itself.
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// Holds nullptr when allocation fails, so callers test the result before use.
inline Frame NewFrame() { return Frame(av_frame_alloc()); }
inline Packet NewPacket() { return Packet(av_packet_alloc()); }

}  // namespace frambit::libav
