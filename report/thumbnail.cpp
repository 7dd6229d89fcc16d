/*
 * Turns a decoded video frame, or a drawn grey placeholder, into a small JPEG thumbnail.
 * MakeThumbnail scales the frame with swscale into a YUVJ420P picture made by NewPicture.
 * PlaceholderThumbnail fills such a picture by hand instead. Both hand the picture to EncodeJpeg,
 * which opens a one-off MJPEG encoder at the picture's size and copies out the single packet. Any
 * failed step, from an unsupported pixel format to a failed encode, yields a Thumbnail with no
 * bytes rather than an error.
 */
#include "report/thumbnail.h"

#include <algorithm>
#include <cstring>

#include "report/libav_handles.h"

namespace frambit {
namespace {

// JPEG wants even sides for its 4:2:0 chroma.
int EvenAtLeastTwo(int value) { return std::max(2, value & ~1); }

// Encodes a YUVJ420P frame as one JPEG picture.
Thumbnail EncodeJpeg(AVFrame& picture) {
  // A libavcodec build without the MJPEG encoder gives an empty thumbnail.
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (encoder == nullptr) return {};
  libav::Codec context(avcodec_alloc_context3(encoder));
  if (!context) return {};
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // The encoder requires a time base to open. The value plays no part in a single still picture.
  context->time_base = {1, 25};
  // With AV_CODEC_FLAG_QSCALE the encoder uses a fixed quantiser instead of a bitrate. Here that
  // quantiser is 4, expressed in lambda units.
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * 4;  // a clear picture at a few kilobytes
  context->thread_count = 1;
  if (avcodec_open2(context.get(), encoder, nullptr) < 0) return {};
  // The frame carries the same fixed quality as the context, since under QSCALE the frame's own
  // quality field is what gets applied.
  picture.quality = context->global_quality;
  picture.pts = 0;
  const libav::Packet packet = libav::NewPacket();
  // One send followed by one receive, with no flush, because MJPEG codes every frame on its own
  // and returns its packet at once.
  if (!packet || avcodec_send_frame(context.get(), &picture) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0)
    return {};
  // The thumbnail takes the picture's size and exactly packet->size bytes. The memcpy below fills
  // them.
  Thumbnail thumbnail{picture.width, picture.height, std::vector<std::byte>(static_cast<std::size_t>(packet->size))};
  std::memcpy(thumbnail.jpeg.data(), packet->data, thumbnail.jpeg.size());
  return thumbnail;
}

libav::Frame NewPicture(int width, int height) {
  libav::Frame picture = libav::NewFrame();
  if (!picture) return picture;
  picture->format = AV_PIX_FMT_YUVJ420P;
  picture->width = width;
  picture->height = height;
  // If buffer allocation fails, the frame is released so callers see an empty handle, the same as
  // when allocation of the frame itself fails.
  if (av_frame_get_buffer(picture.get(), 0) < 0) picture.reset();
  return picture;
}

}  // namespace

Thumbnail MakeThumbnail(const AVFrame& frame) {
  // Frames without a size or with a pixel format swscale cannot read are refused before any
  // allocation.
  if (frame.width <= 0 || frame.height <= 0 || frame.format < 0 ||
      sws_isSupportedInput(static_cast<AVPixelFormat>(frame.format)) == 0)
    return {};
  // Never enlarged: 200 pixels stay 200, and 1921 becomes 320. Clearing the low bit then makes an
  // odd width even, and a width of 1 becomes 2.
  const int width = EvenAtLeastTwo(std::min(frame.width, kThumbnailMaxWidth));
  // Rounded, so a 16:9 frame stays 16:9.
  const auto scaledHeight = (static_cast<long long>(frame.height) * width + frame.width / 2) / frame.width;
  // The height is capped at 4096 before it is made even, which bounds very tall, narrow frames.
  const int height = EvenAtLeastTwo(static_cast<int>(std::min<long long>(scaledHeight, 4096)));
  const libav::Scaler scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                                            height, AV_PIX_FMT_YUVJ420P, SWS_AREA, nullptr, nullptr, nullptr));
  libav::Frame picture = NewPicture(width, height);
  if (!scaler || !picture) return {};
  // sws_scale returns the number of output rows written, so zero or a negative value means nothing
  // was scaled.
  if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, picture->data, picture->linesize) <= 0)
    return {};
  return EncodeJpeg(*picture);
}

Thumbnail PlaceholderThumbnail() {
  // 320x180 is 16:9 and within kThumbnailMaxWidth, matching what a typical frame scales to.
  constexpr int kWidth = 320;
  constexpr int kHeight = 180;
  libav::Frame picture = NewPicture(kWidth, kHeight);
  if (!picture) return {};
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
    // Luma 200 makes the background light grey.
    std::memset(row, 200, kWidth);
    // Two diagonals, three pixels thick.
    const int across = y * kWidth / kHeight;
    for (int x : {across, kWidth - 1 - across})
      for (int dx = -1; dx <= 1; ++dx)
        if (x + dx >= 0 && x + dx < kWidth) row[x + dx] = 110;
  }
  // Both chroma planes of 4:2:0 are half width and half height. Filling them with 128 gives no
  // colour, so the picture stays grey.
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < kHeight / 2; ++y)
      std::memset(picture->data[plane] + static_cast<std::ptrdiff_t>(y) * picture->linesize[plane], 128, kWidth / 2);
  return EncodeJpeg(*picture);
}

}  // namespace frambit
