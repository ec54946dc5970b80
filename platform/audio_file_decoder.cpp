/*
 * Decodes the best audio or video stream of a container into plain PCM frames or packed picture
 * frames, with libavformat feeding libavcodec and libswresample or libswscale doing the
 * conversion. Both halves share the same base: OpenContainer opens a path or a byte source, and
 * FeedNextPacket moves packets from the demuxer to the codec whenever the codec has run dry. Audio
 * passes through Fill and TakeFrame into a pending queue that DecodeAudioFile empties, while video
 * hands out one frame per call, pointing into memory the decoder owns. A seek lands at or before
 * the target, flushes the codec and leaves a mark, and the decode path drops output until that
 * mark is reached. A decoder has no lock of its own, so calls on one decoder must not overlap.
 */
#include "platform/audio_file_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {

// pending holds converted frames not yet handed out; skip counts frames
// still to drop after a seek (from the first frame decoded there on);
// nextFrame is the stream frame that pending's first frame stands for.
// The demuxer's reads through a byte source: its own position per context.
struct SourceReader {
  // Borrowed: FreeReader deletes the reader but leaves the source to its owner.
  MediaByteSource* source = nullptr;
  // Offset of the next read, moved by ReadSource and SeekSource alone, so decoders sharing one
  // source do not disturb each other's place.
  int64_t position = 0;
  // Holds the reader's address as its opaque pointer, so the reader must stay at one address and
  // outlive the demuxer.
  AVIOContext* io = nullptr;
};

// Owns all it points to, except the byte source behind reader. Members start out null, which lets
// Free clean up a decoder that failed halfway through opening.
struct AudioFileDecoder {
  SourceReader* reader = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  // Changes only the sample format and layout: input and output rates are equal, so a frame index
  // means the same on both sides.
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  uint32_t rate = 0;
  uint32_t channels = 0;
  // In frames at rate; stays 0 when neither the stream nor the container gives a duration.
  int64_t length = 0;
  int64_t startPts = 0;  // the stream's first time stamp
  std::vector<int16_t> pending;
  size_t pendingStart = 0;  // frames of pending already handed out
  int64_t skipTo = -1;      // after a seek: the first frame to keep
  bool drained = false;     // the decoder has given its last frame
};

namespace {

// A stream's largest reasonable channel count and rate; others are refused
// rather than trusted for allocation sizes.
constexpr int kMaxChannels = 16;
// Together with the channel limit this bounds the sizes computed later, and the rate still fits
// the int that AVRational takes.
constexpr int kMaxRate = 768000;

// Read callback for libavformat. A short read is fine and just moves the position by what came;
// zero bytes must be turned into AVERROR_EOF, since libavformat does not take 0 as the end of the
// data.
int ReadSource(void* opaque, uint8_t* buffer, int size) {
  auto* r = static_cast<SourceReader*>(opaque);
  int32_t got = r->source->ReadAt(r->position, buffer, size);
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  r->position += got;
  return got;
}

// Seek callback for libavformat. It moves only the reader's own position and does not touch the
// source's data, so a position past the end is accepted here and shows up as end of file on the
// next read.
int64_t SeekSource(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<SourceReader*>(opaque);
  const int64_t size = r->source->Size();
  // A size query, not a move: the position must stay as it is.
  if (whence & AVSEEK_SIZE) return size;
  // AVSEEK_FORCE is a hint bit mixed into whence; left in, it would make the comparisons below
  // fail.
  whence &= ~AVSEEK_FORCE;
  int64_t base = whence == SEEK_CUR ? r->position : whence == SEEK_END ? size : 0;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // Tested before adding, because signed overflow is undefined. Only a positive offset can
  // overflow, as base is not negative for a source with a valid size.
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  if (base + offset < 0) return -1;
  r->position = base + offset;
  return r->position;
}

// Hands the codec the next packet of its stream; packets it rejects are
// skipped. At the end of the input the codec is flushed and false returned.
bool FeedNextPacket(AVFormatContext* format, AVCodecContext* codec, AVPacket* packet, int stream) {
  for (;;) {
    // Any read failure counts as the end of the input, a damaged file included. The null packet
    // puts the codec into draining, so frames it still holds for reordering or delay come out
    // before it reports AVERROR_EOF.
    if (av_read_frame(format, packet) < 0) {
      avcodec_send_packet(codec, nullptr);
      return false;
    }
    // Packets of other streams have to be released before the next read, or their data would leak.
    if (packet->stream_index != stream) {
      av_packet_unref(packet);
      continue;
    }
    int sent = avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    // Both callers come here after avcodec_receive_frame asked for input, so the packet is
    // normally taken at once. Any other error means the codec refused this packet, and the loop
    // tries the next one rather than ending the stream.
    if (sent == 0 || sent == AVERROR(EAGAIN)) return true;
  }
}

void FreeReader(SourceReader* r) {
  if (!r) return;
  if (r->io) {
    // Freed through io->buffer and not through the pointer first allocated, because libavformat
    // may have replaced the buffer with another one. avio_context_free does not free it.
    av_freep(&r->io->buffer);
    avio_context_free(&r->io);
  }
  delete r;
}

// Opens the container of a path (local files only: a name that reads as a
// URL must not reach the network, nor a playlist other files) or a source.
bool OpenContainer(const char* nativePath, MediaByteSource* source, AVFormatContext** format, SourceReader** reader) {
  // Process-wide setting: it silences libav logging for other users of the library too.
  av_log_set_level(AV_LOG_QUIET);
  AVDictionary* options = nullptr;
  // Applies to protocols the demuxer opens itself, including files named inside a playlist.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (source) {
    constexpr int kBufferSize = 32768;
    auto* r = new SourceReader;
    r->source = source;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    // The 0 makes the context read-only, hence no write callback. On success the context holds the
    // buffer; on failure the buffer is still ours and is freed on the next line.
    r->io = buffer ? avio_alloc_context(buffer, kBufferSize, 0, r, &ReadSource, nullptr, &SeekSource) : nullptr;
    if (!r->io) av_free(buffer);
    *format = r->io ? avformat_alloc_context() : nullptr;
    // Covers a failure of either allocation. FreeReader copes with a reader whose io is null.
    if (!*format) {
      av_dict_free(&options);
      FreeReader(r);
      return false;
    }
    (*format)->pb = r->io;
    (*format)->flags |= AVFMT_FLAG_CUSTOM_IO;
    *reader = r;
    nativePath = "";
  } else if (!nativePath || !*nativePath) {
    av_dict_free(&options);
    return false;
  }
  int opened = avformat_open_input(format, nativePath, nullptr, &options);
  av_dict_free(&options);
  // avformat_open_input has already freed the context it was given, so the pointer is only
  // cleared. A custom pb is not freed with it, which leaves the reader to be released here.
  if (opened < 0) {
    *format = nullptr;
    FreeReader(*reader);
    *reader = nullptr;
    return false;
  }
  // Reads ahead to fill in what headers may leave out, such as the sample format, channel count or
  // frame rate that the open functions check afterwards.
  if (avformat_find_stream_info(*format, nullptr) < 0) {
    // Closed before the reader is freed, since the demuxer still refers to the reader's
    // AVIOContext. The custom I/O flag keeps the close from touching that context.
    avformat_close_input(format);
    FreeReader(*reader);
    *reader = nullptr;
    return false;
  }
  return true;
}

// Takes a decoder in any stage of opening, because each libav free function used here accepts a
// pointer to null. The reader goes after the format context that reads through it.
void Free(AudioFileDecoder* d) {
  if (!d) return;
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  swr_free(&d->resampler);
  avcodec_free_context(&d->codec);
  avformat_close_input(&d->format);
  FreeReader(d->reader);
  delete d;
}

// Rescales a time in stream units to frames, rounding to the nearest. With a time base of 1/90000
// and a rate of 48000, 45000 gives 24000. Needs stream and rate to be set, and a caller with an
// absolute time stamp subtracts startPts first.
int64_t FrameOfPts(const AudioFileDecoder* d, int64_t pts) {
  AVRational tb = d->format->streams[d->stream]->time_base;
  return av_rescale_q(pts, tb, AVRational{1, static_cast<int>(d->rate)});
}

// Converts the decoded frame into pending; drops what lies before skipTo.
void TakeFrame(AudioFileDecoder* d) {
  AVFrame* f = d->frame;
  if (f->nb_samples <= 0) return;
  // An upper bound on the output frames, used to size the buffer; swr_convert reports how many
  // were really written.
  int capacity = swr_get_out_samples(d->resampler, f->nb_samples);
  if (capacity <= 0) return;
  std::vector<int16_t> out(static_cast<size_t>(capacity) * d->channels);
  // One plane is enough, as the output format is interleaved.
  uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
  int got = swr_convert(d->resampler, planes, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) return;
  size_t first = 0;
  if (d->skipTo >= 0) {
    // A frame without a time stamp is taken to start right at the wanted frame, so it is kept
    // whole and the skipping ends.
    int64_t start = f->pts != AV_NOPTS_VALUE ? FrameOfPts(d, f->pts - d->startPts) : d->skipTo;
    // Lies wholly before the target: skipTo stays set for the next decoded frame.
    if (start + got <= d->skipTo) return;
    // Cuts the front off the frame that holds the target. With skipTo 1000, start 576 and got
    // 1152, first becomes 424 and 728 frames are kept. A frame starting after the target keeps all
    // its samples.
    if (start < d->skipTo) first = static_cast<size_t>(d->skipTo - start);
    d->skipTo = -1;
  }
  d->pending.insert(d->pending.end(), out.begin() + static_cast<ptrdiff_t>(first * d->channels),
                    out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(got) * d->channels));
}

// Decodes until pending holds frames or the stream ends.
void Fill(AudioFileDecoder* d) {
  // Runs only when everything pending has been handed out, so the clear below loses nothing.
  // TakeFrame may add nothing, for example while skipping after a seek, and then the loop asks for
  // another frame.
  while (d->pendingStart * d->channels >= d->pending.size() && !d->drained) {
    d->pending.clear();
    d->pendingStart = 0;
    int r = avcodec_receive_frame(d->codec, d->frame);
    if (r == 0) {
      TakeFrame(d);
      av_frame_unref(d->frame);
      continue;
    }
    // Reached after FeedNextPacket has sent the flush and the codec has given up its held frames.
    // The flag spares later calls from asking again until a seek resets it.
    if (r == AVERROR_EOF) {
      d->drained = true;
      break;
    }
    // A decoding error other than a wish for input ends the stream the same way, so the caller
    // sees 0 frames instead of an endless loop.
    if (r != AVERROR(EAGAIN)) {
      d->drained = true;
      break;
    }
    // The decoder wants input.
    FeedNextPacket(d->format, d->codec, d->packet, d->stream);
  }
}

}  // namespace

namespace {

AudioFileDecoder* OpenAudio(const char* nativePath, MediaByteSource* source) {
  auto* d = new AudioFileDecoder;
  // OpenContainer has released its own objects on failure and nothing else exists yet, so a plain
  // delete is enough.
  if (!OpenContainer(nativePath, source, &d->format, &d->reader)) {
    delete d;
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  // Also picks the decoder for the stream. The index can be valid while codec is null, hence the
  // two tests that follow.
  d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d->stream < 0 || !codec) return Free(d), nullptr;
  AVStream* st = d->format->streams[d->stream];
  d->codec = avcodec_alloc_context3(codec);
  if (!d->codec || avcodec_parameters_to_context(d->codec, st->codecpar) < 0 ||
      avcodec_open2(d->codec, codec, nullptr) < 0)
    return Free(d), nullptr;
  int channels = d->codec->ch_layout.nb_channels;
  int rate = d->codec->sample_rate;
  // Checked after avcodec_open2, since the codec may correct the values the container claimed.
  if (channels <= 0 || channels > kMaxChannels || rate <= 0 || rate > kMaxRate) return Free(d), nullptr;
  d->channels = static_cast<uint32_t>(channels);
  d->rate = static_cast<uint32_t>(rate);

  // Zeroed first: av_channel_layout_copy() uninits (and may free) its target,
  // and av_channel_layout_default() leaves fields unset for unusual counts.
  AVChannelLayout outLayout = {};
  // The output gets the default layout for the same channel count, so the interleaved result has
  // as many samples per frame as the source.
  av_channel_layout_default(&outLayout, channels);
  AVChannelLayout inLayout = {};
  int r = 0;
  // A layout without speaker positions gives the resampler nothing to map from, so the default one
  // for that count takes its place.
  if (d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inLayout, channels);
  else
    r = av_channel_layout_copy(&inLayout, &d->codec->ch_layout);
  if (r >= 0)
    r = swr_alloc_set_opts2(&d->resampler, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout, d->codec->sample_fmt,
                            rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  // Also catches a failed layout copy, in which case the resampler was never allocated and
  // swr_init is not reached.
  if (r < 0 || swr_init(d->resampler) < 0) return Free(d), nullptr;
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame) return Free(d), nullptr;

  // Some streams do not start at zero; subtracting this makes frame 0 the first one in the stream.
  if (st->start_time != AV_NOPTS_VALUE) d->startPts = st->start_time;
  // The stream's own duration comes first. Otherwise the container's is used, which counts in
  // microseconds: 2500000 at 44100 Hz gives 110250 frames.
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    d->length = FrameOfPts(d, st->duration);
  else if (d->format->duration > 0 && d->format->duration != AV_NOPTS_VALUE)
    d->length = av_rescale(d->format->duration, rate, AV_TIME_BASE);
  return d;
}

}  // namespace

AudioFileDecoder* OpenAudioFileDecoder(const char* nativePath) {
  if (!nativePath || !*nativePath) return nullptr;
  return OpenAudio(nativePath, nullptr);
}

AudioFileDecoder* OpenAudioSourceDecoder(MediaByteSource* source) {
  return source ? OpenAudio(nullptr, source) : nullptr;
}

void CloseAudioFileDecoder(AudioFileDecoder* decoder) { Free(decoder); }

uint32_t AudioFileDecoderRate(const AudioFileDecoder* decoder) { return decoder ? decoder->rate : 0; }
uint32_t AudioFileDecoderChannels(const AudioFileDecoder* decoder) { return decoder ? decoder->channels : 0; }
int64_t AudioFileDecoderLength(const AudioFileDecoder* decoder) { return decoder ? decoder->length : 0; }

// Gathers frames from as many decoded chunks as needed to fill the request. With 1152 frames
// pending and maxFrames 1000, it copies 1000 and leaves 152 for the next call.
uint32_t DecodeAudioFile(AudioFileDecoder* d, int16_t* buffer, uint32_t maxFrames) {
  if (!d || !buffer) return 0;
  uint32_t done = 0;
  while (done < maxFrames) {
    Fill(d);
    size_t available = d->pending.size() / d->channels - d->pendingStart;
    // Fill returned without frames, so the stream has ended; what was gathered before still
    // counts.
    if (available == 0) break;
    size_t n = std::min<size_t>(available, maxFrames - done);
    std::memcpy(buffer + static_cast<size_t>(done) * d->channels, d->pending.data() + d->pendingStart * d->channels,
                n * d->channels * sizeof(int16_t));
    d->pendingStart += n;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// A failed seek returns before the codec, the resampler and the pending frames are touched.
bool SeekAudioFile(AudioFileDecoder* d, int64_t frame) {
  if (!d) return false;
  if (frame < 0) frame = 0;
  AVStream* st = d->format->streams[d->stream];
  int64_t ts = av_rescale_q(frame, AVRational{1, static_cast<int>(d->rate)}, st->time_base);
  ts += d->startPts;
  // BACKWARD makes the demuxer land at or before the target, so TakeFrame can drop the surplus;
  // landing after it would lose samples. The second try also accepts positions that are not key
  // frames.
  if (av_seek_frame(d->format, d->stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(d->format, d->stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
    return false;
  // Drops frames from the old position and also ends draining, without which a codec that had
  // reached the end would refuse new packets.
  avcodec_flush_buffers(d->codec);
  // Initialising again discards samples the resampler may still hold from before the seek.
  swr_init(d->resampler);
  d->pending.clear();
  d->pendingStart = 0;
  // Lets Fill run again after the end had been reached.
  d->drained = false;
  d->skipTo = frame;
  return true;
}

// --- Video ---

struct VideoFileDecoder {
  SourceReader* reader = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int64_t startPts = 0;
  int64_t duration = 0;   // 100 ns
  int64_t frameTime = 0;  // 100 ns
  int64_t skipBefore = -1;  // after a seek: frames ending before this are skipped
  bool discontinuity = true;
  bool drained = false;
  // Set once the codec has been told to flush; NextFrame then stops feeding it and only collects
  // what is left.
  bool inputEnded = false;
  // Pixels of a converted or flipped frame. It keeps its memory between frames, and a returned
  // frame may point into it.
  std::vector<uint8_t> converted;
};

namespace {

constexpr AVRational kReferenceTime = {1, 10000000};

void FreeVideo(VideoFileDecoder* d) {
  if (!d) return;
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  sws_freeContext(d->scaler);
  avcodec_free_context(&d->codec);
  avformat_close_input(&d->format);
  FreeReader(d->reader);
  delete d;
}

// Names the packed layouts passed on unchanged, with their bits per pixel. The default gives 32
// because such frames are converted to BGR0.
VideoLayout LayoutOf(int format, int32_t* bits) {
  switch (format) {
    case AV_PIX_FMT_BGR24: *bits = 24; return VideoLayout::bgr24;
    case AV_PIX_FMT_BGR0: *bits = 32; return VideoLayout::bgr0;
    case AV_PIX_FMT_BGRA: *bits = 32; return VideoLayout::bgra;
    case AV_PIX_FMT_YUYV422: *bits = 16; return VideoLayout::yuyv422;
    case AV_PIX_FMT_YVYU422: *bits = 16; return VideoLayout::yvyu422;
    case AV_PIX_FMT_UYVY422: *bits = 16; return VideoLayout::uyvy422;
    default: *bits = 32; return VideoLayout::other;
  }
}

VideoFileDecoder* OpenVideo(const char* nativePath, MediaByteSource* source) {
  auto* d = new VideoFileDecoder;
  if (!OpenContainer(nativePath, source, &d->format, &d->reader)) {
    delete d;
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (d->stream < 0 || !codec) return FreeVideo(d), nullptr;
  AVStream* st = d->format->streams[d->stream];
  // Cover art in a music file appears as a video stream with a single still picture; such a file
  // counts as having no video.
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return FreeVideo(d), nullptr;
  d->codec = avcodec_alloc_context3(codec);
  if (!d->codec || avcodec_parameters_to_context(d->codec, st->codecpar) < 0) return FreeVideo(d), nullptr;
  // Has to be set before avcodec_open2. A single thread also avoids the extra frames of delay that
  // frame threading brings.
  d->codec->thread_count = 1;
  if (avcodec_open2(d->codec, codec, nullptr) < 0) return FreeVideo(d), nullptr;
  // Keeps width * 4 well within an int, at most 131072 bytes a row.
  if (d->codec->width <= 0 || d->codec->height <= 0 || d->codec->width > 32768 || d->codec->height > 32768)
    return FreeVideo(d), nullptr;
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame) return FreeVideo(d), nullptr;
  if (st->start_time != AV_NOPTS_VALUE) d->startPts = st->start_time;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    d->duration = av_rescale_q(st->duration, st->time_base, kReferenceTime);
  else if (d->format->duration > 0 && d->format->duration != AV_NOPTS_VALUE)
    d->duration = av_rescale_q(d->format->duration, AVRational{1, AV_TIME_BASE}, kReferenceTime);
  AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
  // The inverse of the rate is the length of one frame: 25 per second gives 400000, and 30000/1001
  // gives 333667.
  if (rate.num > 0 && rate.den > 0) d->frameTime = av_rescale_q(1, av_inv_q(rate), kReferenceTime);
  return d;
}

// The next decoded frame into d->frame; 1, 0 at the end, -1 on an error.
int32_t NextFrame(VideoFileDecoder* d) {
  for (;;) {
    int r = avcodec_receive_frame(d->codec, d->frame);
    if (r == 0) return 1;
    if (r == AVERROR_EOF) return 0;
    if (r != AVERROR(EAGAIN)) return -1;
    // The input is used up and the codec still asks for more, so no frame can follow.
    if (d->inputEnded) return 0;
    if (!FeedNextPacket(d->format, d->codec, d->packet, d->stream)) d->inputEnded = true;
  }
}

}  // namespace

VideoFileDecoder* OpenVideoFileDecoder(const char* nativePath) {
  if (!nativePath || !*nativePath) return nullptr;
  return OpenVideo(nativePath, nullptr);
}

VideoFileDecoder* OpenVideoSourceDecoder(MediaByteSource* source) {
  return source ? OpenVideo(nullptr, source) : nullptr;
}

void CloseVideoFileDecoder(VideoFileDecoder* decoder) { FreeVideo(decoder); }
int64_t VideoFileDuration(const VideoFileDecoder* d) { return d ? d->duration : 0; }
int64_t VideoFileFrameTime(const VideoFileDecoder* d) { return d ? d->frameTime : 0; }

// Delivers one frame, skipping those a seek left in front of the target. The fields of out are
// reliable only when the result is 1.
int32_t DecodeVideoFileFrame(VideoFileDecoder* d, VideoFileFrame* out) {
  if (!d || !out) return -1;
  for (;;) {
    // Releases the previous frame, and with it the pixels an earlier call may have handed out
    // directly. It also clears a frame skipped by the continue below.
    av_frame_unref(d->frame);
    const int32_t r = NextFrame(d);
    if (r <= 0) return r;
    AVFrame* f = d->frame;
    // Tested for each frame, because a stream can change its picture size after opening.
    if (f->width <= 0 || f->height <= 0 || f->width > 32768 || f->height > 32768) return -1;
    AVStream* st = d->format->streams[d->stream];
    // The codec library's own estimate fills gaps in the time stamps; the raw one is the fallback.
    int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    int64_t start = pts != AV_NOPTS_VALUE ? av_rescale_q(pts - d->startPts, st->time_base, kReferenceTime) : 0;
    int64_t length = d->frameTime > 0 ? d->frameTime : f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, st->time_base, kReferenceTime) : 0;
    // A length of at least one unit keeps stop after start.
    if (length <= 0) length = 1;
    // Compares the end and not the start, so the frame on display at the target is kept. For a
    // target of 10000000 and a length of 400000, a frame starting at 9600000 is skipped and one at
    // 9800000 is delivered.
    if (d->skipBefore >= 0 && start + length <= d->skipBefore) continue;
    d->skipBefore = -1;
    int32_t bits = 0;
    VideoLayout layout = LayoutOf(f->format, &bits);
    if (layout != VideoLayout::other) {
      if (f->linesize[0] == 0 || !f->data[0]) return -1;
      // No copy: the caller reads the codec's own picture, and the pitch may include padding after
      // each row.
      if (f->linesize[0] > 0) {
        out->data = f->data[0];
        out->pitch = f->linesize[0];
      } else {
        // Bottom-up rows (an uncompressed DIB): data[0] is the top row and
        // rows step downwards in memory. Copied top-down, each row's pixels.
        const int pitch = f->width * (bits / 8);
        d->converted.resize(static_cast<size_t>(pitch) * f->height);
        // With a negative line size each step goes back in memory, so the rows end up top-down and
        // tightly packed.
        for (int y = 0; y < f->height; ++y)
          std::memcpy(d->converted.data() + static_cast<size_t>(y) * pitch,
                      f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], static_cast<size_t>(pitch));
        out->data = d->converted.data();
        out->pitch = pitch;
      }
    } else {
      // Reuses the scaler while size and format stay the same and replaces it otherwise. Source
      // and target sizes are equal, so only the pixel format changes.
      d->scaler = sws_getCachedContext(d->scaler, f->width, f->height, AVPixelFormat(f->format), f->width,
                                       f->height, AV_PIX_FMT_BGR0, kVideoScaleFlags, nullptr, nullptr, nullptr);
      if (!d->scaler) return -1;
      const int pitch = f->width * 4;
      d->converted.resize(static_cast<size_t>(pitch) * f->height);
      uint8_t* planes[4] = {d->converted.data(), nullptr, nullptr, nullptr};
      int strides[4] = {pitch, 0, 0, 0};
      if (sws_scale(d->scaler, f->data, f->linesize, 0, f->height, planes, strides) != f->height) return -1;
      out->data = d->converted.data();
      out->pitch = pitch;
      layout = VideoLayout::bgr0;
    }
    // Computed in 64 bits, because 32768 rows of 131072 bytes make 4294967296, more than length
    // can hold.
    const int64_t total = static_cast<int64_t>(out->pitch) * f->height;
    if (total > INT32_MAX) return -1;
    out->length = static_cast<int32_t>(total);
    out->width = f->width;
    out->height = f->height;
    out->bitCount = bits;
    out->layout = layout;
    out->start = start;
    out->stop = start + length;
    out->discontinuity = d->discontinuity;
    // Cleared only once a frame is really delivered, so skipped or failed ones do not use up the
    // mark.
    d->discontinuity = false;
    return 1;
  }
}

// Positions the demuxer and resets the decode state; the skipping itself happens in
// DecodeVideoFileFrame. A failed seek leaves the codec and the marks as they were.
bool SeekVideoFile(VideoFileDecoder* d, int64_t time) {
  if (!d) return false;
  if (time < 0) time = 0;
  AVStream* st = d->format->streams[d->stream];
  int64_t ts = av_rescale_q(time, kReferenceTime, st->time_base) + d->startPts;
  // The target is also the upper limit, so the demuxer may land anywhere before it but not after.
  // The second try drops the demand for a key frame.
  if (avformat_seek_file(d->format, d->stream, INT64_MIN, ts, ts, 0) < 0 &&
      avformat_seek_file(d->format, d->stream, INT64_MIN, ts, ts, AVSEEK_FLAG_ANY) < 0)
    return false;
  avcodec_flush_buffers(d->codec);
  av_frame_unref(d->frame);
  // Without this NextFrame would report the end at once after a seek from the end of the file.
  d->inputEnded = false;
  d->skipBefore = time;
  d->discontinuity = true;
  return true;
}

}  // namespace platform
