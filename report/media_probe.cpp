#include "report/media_probe.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "report/libav_handles.h"
#include "report/report_texts.h"

namespace frambit {
namespace {

// Packets decoded at the start (from the first key frame on) and at the end
// (from the last key frame on) of each stream.
constexpr int kRunPackets = 3;
// Key frames decoded on their own across the file, at evenly spread places.
constexpr int kSpreadKeyFrames = 3;
// Packets demuxed between two questions whether to go on.
constexpr int kPacketsPerCheck = 64;

// FFmpeg reports problems through one log for the whole process. Each
// examination collects the first complaint made on its own thread; nothing
// reaches the terminal.
thread_local std::string* tComplaint = nullptr;

void CollectComplaint(void*, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR || tComplaint == nullptr || !tComplaint->empty()) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string complaint(text);
  while (!complaint.empty() && (complaint.back() == '\n' || complaint.back() == ' ')) complaint.pop_back();
  *tComplaint = complaint.empty() ? "?" : complaint;
}

class ComplaintScope {
 public:
  explicit ComplaintScope(std::string& sink) : previous_(tComplaint) {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(CollectComplaint); });
    tComplaint = &sink;
  }
  ~ComplaintScope() { tComplaint = previous_; }
  ComplaintScope(const ComplaintScope&) = delete;
  ComplaintScope& operator=(const ComplaintScope&) = delete;

 private:
  std::string* previous_;
};

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// One stream's decoder. Every frame it gives goes to onFrame; the first
// complaint of the decoder is kept.
class StreamDecoder {
 public:
  explicit StreamDecoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (codec == nullptr) {
      complaint_ = texts::kNoDecoder;
      return;
    }
    context_.reset(avcodec_alloc_context3(codec));
    frame_ = libav::NewFrame();
    if (!context_ || !frame_ || avcodec_parameters_to_context(context_.get(), stream.codecpar) < 0) {
      complaint_ = texts::kNoDecoder;
      return;
    }
    context_->thread_count = 1;  // errors show at the packet that caused them
    context_->pkt_timebase = stream.time_base;
    const int opened = avcodec_open2(context_.get(), codec, nullptr);
    if (opened < 0) complaint_ = ErrorText(opened);
  }

  bool Usable() const { return context_ && complaint_.empty(); }
  const std::string& Complaint() const { return complaint_; }
  std::int64_t FramesDecoded() const { return framesDecoded_; }

  // Decodes packets that follow one another, then drains the decoder and
  // readies it for a new start.
  template <typename OnFrame>
  void DecodeRun(const std::vector<const AVPacket*>& packets, OnFrame&& onFrame) {
    if (!Usable()) return;
    for (const AVPacket* packet : packets) Send(packet, onFrame);
    Send(nullptr, onFrame);
    avcodec_flush_buffers(context_.get());
  }

  // Decodes the next packet of a whole-stream decode; nullptr drains.
  template <typename OnFrame>
  void DecodeNext(const AVPacket* packet, OnFrame&& onFrame) {
    if (Usable()) Send(packet, onFrame);
  }

 private:
  template <typename OnFrame>
  void Send(const AVPacket* packet, OnFrame& onFrame) {
    std::string logged;
    {
      const ComplaintScope scope(logged);
      int result = avcodec_send_packet(context_.get(), packet);
      if (result < 0 && result != AVERROR_EOF) Note(ErrorText(result));
      while (result >= 0 || result == AVERROR(EAGAIN)) {
        result = avcodec_receive_frame(context_.get(), frame_.get());
        if (result < 0) {
          if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) Note(ErrorText(result));
          break;
        }
        ++framesDecoded_;
        if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0)
          Note(texts::kCorruptFrame);
        onFrame(*frame_);
        av_frame_unref(frame_.get());
      }
    }
    if (!logged.empty()) Note(logged);
  }

  void Note(const std::string& complaint) {
    if (firstError_.empty()) firstError_ = complaint;
  }

 public:
  const std::string& FirstError() const { return firstError_; }

 private:
  libav::Codec context_;
  libav::Frame frame_;
  std::string complaint_;   // why the decoder could not be opened
  std::string firstError_;  // the first complaint while decoding
  std::int64_t framesDecoded_ = 0;
};

libav::Packet CopyOf(const AVPacket& packet) {
  libav::Packet copy = libav::NewPacket();
  if (copy && av_packet_ref(copy.get(), &packet) < 0) copy.reset();
  return copy;
}

std::vector<const AVPacket*> Pointers(const std::deque<libav::Packet>& packets) {
  std::vector<const AVPacket*> pointers;
  for (const libav::Packet& packet : packets)
    if (packet) pointers.push_back(packet.get());
  return pointers;
}

// The packets kept of one stream while it is demuxed: the run from its
// first key frame, and the run at its end, each at most kRunPackets long.
// Video ends with the run from its last key frame (the frames after it
// cannot be decoded without it); sound, whose every packet stands alone,
// with its last packets.
struct StreamRuns {
  std::deque<libav::Packet> start;
  bool startClosed = false;
  std::deque<libav::Packet> end;

  void AddVideo(const AVPacket& packet, bool key) {
    AddToStart(packet, key);
    if (key) end.clear();
    if ((key || !end.empty()) && end.size() < kRunPackets) end.push_back(CopyOf(packet));
  }

  void AddSound(const AVPacket& packet) {
    AddToStart(packet, true);
    end.push_back(CopyOf(packet));
    if (end.size() > kRunPackets) end.pop_front();
  }

  // True when the end run holds packets the start run does not.
  bool EndIsNew() const { return !end.empty() && !start.empty() && end.back()->pos > start.back()->pos; }

 private:
  void AddToStart(const AVPacket& packet, bool key) {
    if (startClosed || (start.empty() && !key)) return;  // nothing decodes before a key frame
    start.push_back(CopyOf(packet));
    startClosed = start.size() == kRunPackets;
  }
};

class Examination {
 public:
  Examination(const std::string& path, const ProbeOptions& options) : path_(path), options_(options) {}

  MediaFacts Run() {
    std::string logged;
    {
      const ComplaintScope scope(logged);
      if (!Open()) {
        if (facts_.problem.empty()) facts_.problem = texts::kDoesNotOpen + (logged.empty() ? "" : ": " + logged);
        return std::move(facts_);
      }
    }
    if (!logged.empty()) Note(texts::kDamagedHeader + logged);
    Demux();
    Conclude();
    return std::move(facts_);
  }

 private:
  bool Open() {
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path_.c_str(), av_find_input_format("avi"), nullptr);
    if (opened < 0) {
      facts_.problem = std::string(texts::kDoesNotOpen) + ": " + ErrorText(opened);
      return false;
    }
    format_.reset(raw);
    facts_.opened = true;
    videoIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    soundIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex_ < 0) return true;
    const AVStream& video = *format_->streams[videoIndex_];
    facts_.width = video.codecpar->width;
    facts_.height = video.codecpar->height;
    facts_.videoCodec = avcodec_get_name(video.codecpar->codec_id);
    videoTimeBase_ = av_q2d(video.time_base);
    video_.emplace(video);
    if (soundIndex_ >= 0) {
      facts_.soundCodec = avcodec_get_name(format_->streams[soundIndex_]->codecpar->codec_id);
      sound_.emplace(*format_->streams[soundIndex_]);
    }
    const std::int64_t size = avio_size(format_->pb);
    fileBytes_ = size > 0 ? size : 0;
    return true;
  }

  void Demux() {
    if (videoIndex_ < 0) return;
    const libav::Packet packet = libav::NewPacket();
    if (!packet) return;
    std::string logged;
    for (std::int64_t count = 0;; ++count) {
      if (count % kPacketsPerCheck == 0 && options_.keepGoing && !options_.keepGoing()) {
        facts_.stopped = true;
        break;
      }
      int result;
      {
        const ComplaintScope scope(logged);
        result = av_read_frame(format_.get(), packet.get());
      }
      if (result < 0) {
        if (result != AVERROR_EOF) Note(std::string(texts::kDamagedAt) + ErrorText(result));
        break;
      }
      if (packet->stream_index == videoIndex_) {
        TakeVideo(*packet);
      } else if (packet->stream_index == soundIndex_) {
        TakeSound(*packet);
      }
      av_packet_unref(packet.get());
    }
    if (!logged.empty()) Note(logged);
  }

  void TakeVideo(const AVPacket& packet) {
    ++facts_.videoFrames;
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time != AV_NOPTS_VALUE) {
      firstTime_ = std::min(firstTime_, time);
      lastEnd_ = std::max(lastEnd_, time + std::max<std::int64_t>(packet.duration, 0));
    }
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    if (options_.verify) {
      video_->DecodeNext(&packet, [&](const AVFrame& frame) { Picture(frame, packet.pos); });
      return;
    }
    videoRuns_.AddVideo(packet, key);
    if (videoRuns_.startClosed && !startDecoded_) DecodeStart();
    // A key frame past the next mark is decoded on its own. The first run
    // already holds the first key frame.
    if (key && startDecoded_ && packet.pos >= NextSpreadMark()) {
      ++spreadDecoded_;
      video_->DecodeRun({&packet}, [&](const AVFrame& frame) { Picture(frame, packet.pos); });
    }
  }

  void TakeSound(const AVPacket& packet) {
    ++facts_.soundPackets;
    if (options_.verify) {
      sound_->DecodeNext(&packet, [](const AVFrame&) {});
      return;
    }
    soundRuns_.AddSound(packet);
  }

  std::int64_t NextSpreadMark() const { return fileBytes_ * (spreadDecoded_ + 1) / (kSpreadKeyFrames + 1); }

  void DecodeStart() {
    startDecoded_ = true;
    video_->DecodeRun(Pointers(videoRuns_.start), [&](const AVFrame& frame) { Picture(frame, -1); });
  }

  // Keeps the first picture decoded, and of the later ones the one that lies
  // nearest the middle of the file.
  void Picture(const AVFrame& frame, std::int64_t position) {
    if (!first_) {
      first_ = libav::Frame(av_frame_clone(&frame));
      return;
    }
    if (position < 0) return;
    const std::int64_t distance = std::abs(position - fileBytes_ / 2);
    if (middle_ && distance >= middleDistance_) return;
    middle_ = libav::Frame(av_frame_clone(&frame));
    middleDistance_ = distance;
  }

  void Conclude() {
    if (video_) {
      if (options_.verify) {
        video_->DecodeNext(nullptr, [&](const AVFrame& frame) { Picture(frame, -1); });
      } else {
        if (!startDecoded_) DecodeStart();
        if (videoRuns_.EndIsNew()) video_->DecodeRun(Pointers(videoRuns_.end), [&](const AVFrame& frame) { Picture(frame, -1); });
      }
      facts_.framesDecoded = video_->FramesDecoded();
    }
    if (sound_) {
      if (options_.verify) {
        sound_->DecodeNext(nullptr, [](const AVFrame&) {});
      } else {
        sound_->DecodeRun(Pointers(soundRuns_.start), [](const AVFrame&) {});
        if (soundRuns_.EndIsNew()) sound_->DecodeRun(Pointers(soundRuns_.end), [](const AVFrame&) {});
      }
    }
    facts_.verified = options_.verify && !facts_.stopped;
    if (lastEnd_ > firstTime_) facts_.durationSeconds = static_cast<double>(lastEnd_ - firstTime_) * videoTimeBase_;
    for (const libav::Frame* frame : {&first_, &middle_}) {
      if (!*frame) continue;
      Thumbnail thumbnail = MakeThumbnail(**frame);
      if (!thumbnail.jpeg.empty()) facts_.pictures.push_back(std::move(thumbnail));
    }
    facts_.playsCleanly = facts_.problem.empty() && Verdict().empty();
    if (facts_.problem.empty()) facts_.problem = Verdict();
  }

  // Why the file does not play cleanly, from what its decoders said.
  std::string Verdict() const {
    if (videoIndex_ < 0) return texts::kNoVideoStream;
    if (!video_->Usable()) return std::string(texts::kNoDecoder) + ": " + facts_.videoCodec;
    if (facts_.videoFrames == 0) return texts::kNoFrames;
    if (!video_->FirstError().empty()) return std::string(texts::kDecodeError) + video_->FirstError();
    if (video_->FramesDecoded() == 0) return texts::kNothingDecoded;
    if (sound_ && sound_->Usable() && !sound_->FirstError().empty())
      return std::string(texts::kSoundDecodeError) + sound_->FirstError();
    return {};
  }

  void Note(const std::string& problem) {
    if (facts_.problem.empty()) facts_.problem = problem;
  }

  const std::string& path_;
  const ProbeOptions& options_;
  MediaFacts facts_;
  libav::Format format_;
  int videoIndex_ = -1;
  int soundIndex_ = -1;
  double videoTimeBase_ = 0;
  std::int64_t fileBytes_ = 0;
  std::optional<StreamDecoder> video_;
  std::optional<StreamDecoder> sound_;
  StreamRuns videoRuns_;
  StreamRuns soundRuns_;
  bool startDecoded_ = false;
  int spreadDecoded_ = 0;
  std::int64_t firstTime_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t lastEnd_ = std::numeric_limits<std::int64_t>::min();
  libav::Frame first_;
  libav::Frame middle_;
  std::int64_t middleDistance_ = 0;
};

}  // namespace

MediaFacts ProbeMedia(const std::string& path, const ProbeOptions& options) {
  return Examination(path, options).Run();
}

}  // namespace frambit
