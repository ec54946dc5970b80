// The old layer's movie writer: record order of lossless and lossy movies
// (deferred frames, the last frame, sound blocks), the header rewritten at
// the end, states, the encoder thread and frames whose coding fails.
#include "kolmo/zri_animation_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "zri_test_images.h"
#include "tests/support/heap_balance.h"

namespace zri_animation_writer_test {

using namespace Kolmo;

class ZRIAnimationWriterTest : public kolmo_test::TransformTablesTest {};

constexpr int32_t kW = 48, kH = 32;

ZRIImageInfo ImageHeader(bool lossy) { return kolmo_test::MovieHeader(lossy, kW, kH); }

QMASoundInfo SoundHeader() { return kolmo_test::MovieSoundHeader(); }

// A smooth scene, moved by k pixels.
std::vector<uint8_t> Scene(int k) { return kolmo_test::WaveScene(kW, kH, k); }

ZGL_IMAGE_INFO Zgl(std::vector<uint8_t>& px) { return kolmo_test::PlainZgl(ImageHeader(false), px); }

// Entry i of stream and entry i of bodies belong to the same record, so a position in the letter
// string of Letters also finds that record's bytes. header and sound keep their initial values
// when their record is absent or shorter than the structure.
struct Movie {
  ZRIFileHeader header{};
  QMASoundInfo sound{};
  std::vector<std::string> stream;  // tags inside "Stream  "
  std::vector<std::vector<uint8_t>> bodies;
};

// Reads a finished file back in two passes, first the records inside the header, then those inside
// the stream. The checks are EXPECTs, so a damaged file still yields a partly filled Movie and the
// calling test goes on to its own comparisons.
Movie ReadMovie(EMemoryFile& file) {
  Movie m;
  file.Seek(0, ZSLFileObject::seekStart);
  ZMCFile c;
  EXPECT_EQ(c.Open(&file, nullptr), ZSL_SUCCESS);
  EXPECT_EQ(c.DescendFile(kZRITagHeader), ZSL_SUCCESS);
  // A null tag takes whatever record comes next, and the loop ends at the first descent that
  // fails. Each descent that succeeds has to be paired with an AscendFile, otherwise the next one
  // would look inside the current record instead of beside it.
  while (c.DescendFile(nullptr) == ZSL_SUCCESS) {
    const std::string tag(reinterpret_cast<const char*>(c.GetRecordTag()), 8);
    // The buffer is cleared for every record and takes at most 68 bytes of it. Comparing the count
    // actually read with kSize keeps Load from filling a structure out of a record that is too
    // short.
    uint8_t b[68] = {};
    const uint32_t got = c.Read(b, sizeof b);
    if (tag == kZRITagFileHeader && got >= ZRIFileHeader::kSize) m.header.Load(b);
    if (tag == kZRITagSoundInfo && got >= QMASoundInfo::kSize) m.sound.Load(b);
    c.AscendFile();
  }
  // Leaves the header record itself. The stream record is its neighbour, not its child, so it can
  // be found only from this level.
  c.AscendFile();
  EXPECT_EQ(c.DescendFile(kZRITagStream), ZSL_SUCCESS);
  while (c.DescendFile(nullptr) == ZSL_SUCCESS) {
    m.stream.emplace_back(reinterpret_cast<const char*>(c.GetRecordTag()), 8);
    std::vector<uint8_t> body(c.GetLength());
    c.Read(body.data(), static_cast<uint32_t>(body.size()));
    m.bodies.push_back(body);
    c.AscendFile();
  }
  c.Close();
  return m;
}

// The frame tags only, as letters: I key, D difference, S sound.
std::string Letters(const Movie& m) {
  std::string s;
  // A tag of another kind, such as a preview, becomes '?' instead of being skipped, which keeps
  // letter positions equal to record positions.
  for (const std::string& t : m.stream) s += t == kZRITagImageFrame ? 'I' : t == kZRITagDiffFrame ? 'D' : t == kZRITagSoundStream ? 'S' : '?';
  return s;
}

// The defaults describe a silent lossy movie of seven scenes, each moved one pixel further than
// the last. sequence is the number of entries to write, with 0 writing no sequence at all, and
// flags may be shorter than shifts: frames beyond its end are coded with flags 0.
struct Options {
  bool lossy = true;
  uint32_t interval = 0;
  bool sound = false;
  bool thread = false;
  uint32_t sequence = 0;
  std::vector<int> shifts = {0, 1, 2, 3, 4, 5, 6};
  std::vector<uint32_t> flags;
};

// Takes the writer through the one order of calls its states allow, then reads the result back.
// With lastResult given, the result of every frame overwrites the one before and is not checked
// here, so the caller sees only what the final frame's call returned.
Movie Write(const Options& o, ZRIAnimationWriter& w, EMemoryFile& file, ZSLResult* lastResult = nullptr) {
  EXPECT_EQ(w.Open(&file), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginFileHeader(o.interval), ZSL_SUCCESS);
  EXPECT_EQ(w.WriteImageInfo(ImageHeader(o.lossy)), ZSL_SUCCESS);
  if (o.sound) {
    EXPECT_EQ(w.WriteSoundInfo(SoundHeader()), ZSL_SUCCESS);
  }
  if (o.sequence) {
    std::vector<ZRISequenceEntry> entries(o.sequence, ZRISequenceEntry{0, 100});
    EXPECT_EQ(w.WriteSequence(entries.data(), o.sequence), ZSL_SUCCESS);
  }
  EXPECT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  // The choice is made before BeginStream, so the check two lines below can expect the encoder
  // thread to exist, or not, as soon as the stream has begun.
  w.EnableMultiThread(o.thread);
  EXPECT_EQ(w.BeginStream(), ZSL_SUCCESS);
  EXPECT_EQ(w.HasEncoderThread(), o.thread);
  // Two interleaved values for each of 735 sample positions; WriteSound is given 735, so its count
  // is per channel and not the number of int16_t values.
  std::vector<int16_t> pcm(2 * 735);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(3000 * std::sin(i * 0.05));
  for (size_t i = 0; i < o.shifts.size(); ++i) {
    if (o.sound) {
      EXPECT_EQ(w.WriteSound(pcm.data(), 735), ZSL_SUCCESS);
    }
    // px lives for one turn of the loop, while a deferred frame or one handed to the thread may be
    // coded later. The writer therefore cannot depend on the caller's pixels once the call has
    // returned.
    std::vector<uint8_t> px = Scene(o.shifts[i]);
    const ZSLResult r = w.EncodeImageFrame(Zgl(px), i < o.flags.size() ? o.flags[i] : 0);
    if (lastResult) *lastResult = r;
    else EXPECT_EQ(r, ZSL_SUCCESS) << i;
  }
  EXPECT_EQ(w.EndStream(1234), ZSL_SUCCESS);
  w.Close();
  return ReadMovie(file);
}

TEST_F(ZRIAnimationWriterTest, LosslessKeepsDifferencesUnlessTheKeyIsSmaller) {
  ZRIAnimationWriter w;
  EMemoryFile file;
  file.Create(0);
  Options o;
  o.lossy = false;
  // Three identical scenes and then one moved by a pixel. The kind of the last frame depends on
  // which coding comes out smaller, so only the first three letters are compared.
  o.shifts = {0, 0, 0, 1};
  const Movie m = Write(o, w, file);
  ASSERT_EQ(m.stream.size(), 4u);
  // Unchanged frames code as all-zero differences.
  EXPECT_EQ(Letters(m).substr(0, 3), "IDD");
  EXPECT_LT(m.bodies[1].size(), m.bodies[0].size());
  EXPECT_EQ(m.header.frameCount, 4u);
  // 1234 is the time Write hands to EndStream. Together with the frame count it is known only at
  // the end, so finding it here shows that the header was rewritten after the stream.
  EXPECT_EQ(m.header.totalTime, 1234u);
  EXPECT_EQ(m.header.containedFlags, zriContainsImageInfo);
  EXPECT_EQ(m.header.version, kZRIFileVersion);
}

TEST_F(ZRIAnimationWriterTest, LossyMoviesDeferTwoOfThree) {
  const struct {
    std::vector<int> shifts;
    const char* letters;  // the reference frames' kind left open as '*'
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6}, "IDD*DD*"},
      {{0, 1, 2, 3, 4}, "IDD*I"},         // the last deferred frame ends the movie as a key frame
      {{0, 1, 2, 3, 4, 5}, "IDD*DI"},
      {{0, 1}, "II"},
  };
  for (const auto& c : cases) {
    ZRIAnimationWriter w;
    EMemoryFile file;
    file.Create(0);
    Options o;
    // Frame 0 is a key frame, then two frames are held back until the third arrives as their
    // reference: 1 and 2 wait for 3, and 4 and 5 wait for 6. With five frames, 4 is still waiting
    // at EndStream and has no later reference, so it is coded as a key frame.
    o.shifts = c.shifts;
    const Movie m = Write(o, w, file);
    std::string letters = Letters(m);
    // An ASSERT, because the loop below indexes c.letters by the length of letters.
    ASSERT_EQ(letters.size(), std::string(c.letters).size()) << c.letters;
    for (size_t i = 0; i < letters.size(); ++i)
      if (c.letters[i] == '*') letters[i] = '*';
    EXPECT_EQ(letters, c.letters);
    EXPECT_EQ(m.header.frameCount, c.shifts.size());
  }
}

// The header counts the frames written, with or without a sequence of
// fewer, as many or more runs.
TEST_F(ZRIAnimationWriterTest, SequenceKeepsItsFrameCount) {
  // With four frames written, the values stand for no sequence, fewer entries than frames, as
  // many, and more. The count in the header must come out as 4 each time.
  for (uint32_t sequence : {0u, 3u, 4u, 6u}) {
    ZRIAnimationWriter w;
    EMemoryFile file;
    file.Create(0);
    Options o;
    o.sequence = sequence;
    o.shifts = {0, 1, 2, 3};
    const Movie m = Write(o, w, file);
    EXPECT_EQ(m.header.frameCount, 4u) << sequence;
  }
}

TEST_F(ZRIAnimationWriterTest, SoundBlockBeforeEachFrameRecord) {
  ZRIAnimationWriter w;
  EMemoryFile file;
  file.Create(0);
  Options o;
  o.sound = true;
  // The interval makes frame 4 a key frame where the two-of-three pattern alone would have
  // deferred it, which restarts the pattern: 5 is deferred and 6 is left waiting at the end.
  o.interval = 4;
  o.shifts = {0, 1, 2, 3, 4, 5, 6};
  const Movie m = Write(o, w, file);
  // Frame 0 key; 1, 2 deferred; 3 reference; 4 key by the interval; 5, 6
  // deferred and 6 ends the movie as a key frame.
  std::string letters = Letters(m);
  // Seven frame records and four sound records. Sound handed over with frames that are held back
  // is gathered, so the seven WriteSound calls do not give seven blocks.
  ASSERT_EQ(letters.size(), 11u) << letters;
  // Position 5 is frame 3, the reference frame, which may be coded as a key or as a difference.
  letters[5] = '*';
  EXPECT_EQ(letters, "SIDDS*SIDSI");
  // Key blocks after key frames; the block before frame 3 is not.
  const auto key = [&](size_t i) { return (m.bodies[i][1] & 1) != 0; };
  // 0, 4, 6 and 9 are the positions of the four S letters; the frames right behind them are 0, 3,
  // 4 and 6.
  EXPECT_TRUE(key(0));
  EXPECT_FALSE(key(4));
  EXPECT_TRUE(key(6));
  EXPECT_TRUE(key(9));
  // No samples are lost when blocks are merged: the four blocks together account for all 7 x 735 =
  // 5145 samples.
  EXPECT_EQ(m.sound.sampleCount, 7u * 735);
  EXPECT_EQ(m.header.containedFlags, zriContainsImageInfo | zriContainsSoundInfo);
}

// Compares whole files byte for byte, sound included, so the thread may change when a frame is
// coded but neither the order of the records nor their contents.
TEST_F(ZRIAnimationWriterTest, TheThreadWritesTheSameFile) {
  for (bool lossy : {false, true}) {
    std::vector<uint8_t> files[2];
    for (int thread = 0; thread < 2; ++thread) {
      ZRIAnimationWriter w;
      EMemoryFile file;
      file.Create(0);
      Options o;
      o.lossy = lossy;
      o.thread = thread != 0;
      o.sound = true;
      Write(o, w, file);
      // The bytes are copied out because file is gone at the end of this turn, before the two
      // results are compared.
      files[thread].assign(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    }
    EXPECT_EQ(files[0], files[1]) << lossy;
  }
}

TEST_F(ZRIAnimationWriterTest, CallsOutOfTheirStateFail) {
  ZRIAnimationWriter w;
  ZRIImageInfo info = ImageHeader(true);
  std::vector<uint8_t> px = Scene(0);
  // Nothing is open yet, so the calls must be refused without touching a file. From here on,
  // ASSERT marks the steps that move the writer to its next state, since the later refusals mean
  // nothing if one of them fails.
  EXPECT_EQ(w.BeginFileHeader(0), ZSL_FAILURE);
  EXPECT_EQ(w.BeginStream(), ZSL_FAILURE);
  EXPECT_EQ(w.WriteImageFrame(Zgl(px)), ZSL_FAILURE);
  EMemoryFile file;
  file.Create(0);
  ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
  EXPECT_EQ(w.WriteImageInfo(info), ZSL_FAILURE);
  ASSERT_EQ(w.BeginFileHeader(0), ZSL_SUCCESS);
  ASSERT_EQ(w.WriteImageInfo(info), ZSL_SUCCESS);
  EXPECT_EQ(w.BeginStream(), ZSL_FAILURE);  // before EndFileHeader
  EXPECT_EQ(w.EndStream(0), ZSL_FAILURE);
  ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  EXPECT_EQ(w.EndFileHeader(), ZSL_FAILURE);
  ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
  EXPECT_EQ(w.WriteImageInfo(info), ZSL_FAILURE);
  // Closed in the middle of the stream: everything is released.
  EXPECT_EQ(w.WriteImageFrame(Zgl(px)), ZSL_SUCCESS);
  // In a lossy movie the second frame is deferred, so it is still waiting for a reference when
  // Close comes without EndStream.
  EXPECT_EQ(w.WriteImageFrame(Zgl(px)), ZSL_SUCCESS);
  w.Close();
  EXPECT_EQ(w.GetState(), 0u);
}

// Frames that do not match the header are refused, whatever their size.
TEST_F(ZRIAnimationWriterTest, FramesOfTheWrongSizeFail) {
  const struct {
    int32_t width, height;
    uint32_t bpp;
  } cases[] = {{kW / 2, kH, 24}, {kW, kH / 2, 24}, {kW, kH, 8}, {0, 0, 24}};
  for (bool lossy : {false, true}) {
    for (const auto& c : cases) {
      EMemoryFile file;  // outlives the writer, which closes into it
      file.Create(0);
      ZRIAnimationWriter w;
      ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
      ASSERT_EQ(w.BeginFileHeader(1), ZSL_SUCCESS);
      ASSERT_EQ(w.WriteImageInfo(ImageHeader(lossy)), ZSL_SUCCESS);
      ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
      ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
      // The lower bound of 1 gives the 0 x 0 case a real buffer of 3 bytes, so that frame is
      // refused for its size and not for a missing pixel pointer.
      std::vector<uint8_t> px(size_t(std::max(c.width, 1)) * std::max(c.height, 1) * (c.bpp / 8));
      ZGL_IMAGE_INFO z{};
      z.formatFlags = 1;
      z.pixels = px.data();
      z.width = c.width;
      z.height = c.height;
      z.bitsPerPixel = c.bpp;
      z.pitch = c.width * static_cast<int32_t>(c.bpp / 8);
      EXPECT_EQ(w.WriteImageFrame(z), ZSL_FAILURE) << c.width << " " << c.height << " " << c.bpp;
      // A refused frame does not spoil the stream: it can still be ended normally, here without a
      // single frame in it.
      EXPECT_EQ(w.EndStream(0), ZSL_SUCCESS);
    }
  }
}

// Closed in the middle of a stream with the thread on, or the thread
// switched on mid-stream: the thread ends and everything is released.
TEST_F(ZRIAnimationWriterTest, ClosingWithTheThreadInTheStream) {
  // Variant 0 is lossy with the thread on from the start, 1 is lossless and 2 lossy with the
  // thread switched on before frame 2. Only variant 2 ends its stream; in the other two Close has
  // to stop the thread while frames may still be queued.
  for (int variant = 0; variant < 3; ++variant) {
    EMemoryFile file;
    file.Create(0);
    ZRIAnimationWriter w;
    ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
    ASSERT_EQ(w.BeginFileHeader(0), ZSL_SUCCESS);
    ASSERT_EQ(w.WriteImageInfo(ImageHeader(variant != 1)), ZSL_SUCCESS);
    ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
    w.EnableMultiThread(variant == 0);
    ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
    for (int f = 0; f < 5; ++f) {
      if (f == 2) w.EnableMultiThread(true);
      std::vector<uint8_t> px = Scene(f);
      EXPECT_EQ(w.WriteImageFrame(Zgl(px)), ZSL_SUCCESS);
    }
    EXPECT_TRUE(w.HasEncoderThread());
    if (variant == 2) {
      EXPECT_EQ(w.EndStream(0), ZSL_SUCCESS);
      EXPECT_FALSE(w.HasEncoderThread());
    }
    w.Close();
  }
}

TEST_F(ZRIAnimationWriterTest, PreviewDecodesWithItsOwnHeader) {
  EMemoryFile file;
  file.Create(0);
  ZRIAnimationWriter w;
  ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
  ASSERT_EQ(w.BeginFileHeader(0), ZSL_SUCCESS);
  // The preview is lossless and 16 x 8 while the movie is lossy and 48 x 32, so the preview can be
  // coded correctly only with an encoder set up from its own header.
  ZRIImageInfo preview = ImageHeader(false);
  preview.width = 16;
  preview.height = 8;
  ASSERT_EQ(w.WritePreviewInfo(preview), ZSL_SUCCESS);
  ASSERT_EQ(w.WriteImageInfo(ImageHeader(true)), ZSL_SUCCESS);
  ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
  std::vector<uint8_t> small(16 * 8 * 3);
  for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i * 13);
  ZGL_IMAGE_INFO z{};
  z.formatFlags = 1;
  z.pixels = small.data();
  z.width = 16;
  z.height = 8;
  z.bitsPerPixel = 24;
  z.pitch = 48;
  EXPECT_EQ(w.WritePreview(z, 0), ZSL_SUCCESS);
  z.width = 15;  // not the preview's size
  EXPECT_EQ(w.WritePreview(z, 0), ZSL_FAILURE);
  std::vector<uint8_t> px = Scene(0);
  EXPECT_EQ(w.WriteImageFrame(Zgl(px)), ZSL_SUCCESS);
  EXPECT_EQ(w.EndStream(100), ZSL_SUCCESS);
  w.Close();
  const Movie m = ReadMovie(file);
  ASSERT_GE(m.stream.size(), 2u);
  EXPECT_EQ(m.stream[0], kZRITagPreview);
  KolmoDecoder d;
  ASSERT_EQ(d.Initialize(preview), 0);
  EMemoryFile body;
  // m is const and Attach is given a writable pointer, so the record's bytes are copied first.
  std::vector<uint8_t> coded = m.bodies[0];
  body.Attach(coded.data(), static_cast<uint32_t>(coded.size()));
  KolmoDecodeContext context;
  context.AttachFile(&body);
  std::vector<uint8_t> back(small.size());
  ZGL_IMAGE_INFO out = z;
  // z still has the width of 15 from the refused call, so the output description needs the real
  // width back.
  out.width = 16;
  out.pixels = back.data();
  ASSERT_EQ(d.DecodeImage(out, &context, 0), 0);
  EXPECT_EQ(back, small);
}

TEST_F(ZRIAnimationWriterTest, RefusedHeadersGiveTheirMessages) {
  EMemoryFile file;
  file.Create(0);
  ZRIAnimationWriter w;
  ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
  ASSERT_EQ(w.BeginFileHeader(0), ZSL_SUCCESS);
  ZRIImageInfo info = ImageHeader(true);
  // WriteImageInfo only stores the header and accepts this format; the refusal comes at
  // BeginStream, where the image encoder is set up.
  info.formatType = 3;
  ASSERT_EQ(w.WriteImageInfo(info), ZSL_SUCCESS);
  ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
  const ZSLResult r = w.BeginStream();
  // A result of 0x10000 or more is the address of a message text, smaller ones are plain codes.
  // The ASSERT must come before the cast, or a plain code would be read as a string pointer.
  ASSERT_GE(r, 0x10000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r), "画像エンコーダの初期化に失敗しました");
  EMemoryFile readOnly;
  uint8_t none[4] = {};
  // A length of 0 leaves no room for a single byte. Open writes the start of the file itself, so
  // the failure shows there and not at a later call.
  readOnly.Attach(none, 0);
  const ZSLResult open = w.Open(&readOnly);
  ASSERT_GE(open, 0x10000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(open), "ファイルヘッダの書き出しに失敗しました。");
}

TEST_F(ZRIAnimationWriterTest, DerivedParameters) {
  ZRIAnimationWriter w;
  IMAGE_ENCODE_PARAMETER p;
  p.lumaLowScale = 0.8f;
  p.chromaLowScale = 0.4f;
  p.lumaCoefficientLimit = 30;
  p.chromaCoefficientLimit = 10;
  p.forwardFactor = 1.5f;
  p.bidirectionalFactor = 0.5f;
  p.maxCodedSize = 1000;
  p.minCodedSize = 100;
  w.SetImageEncodeParameter(p);
  const IMAGE_ENCODE_PARAMETER& f = w.ForwardParameter();
  // Scales are multiplied by the factor: 0.8 x 1.5 = 1.2 for the low luma scale and 0.4 x 1.5 =
  // 0.6 for chroma. The expected middle scale is three quarters of the low one, 0.45, and the high
  // scale half of it, 0.6 for luma.
  EXPECT_FLOAT_EQ(f.lumaLowScale, 1.2f);
  EXPECT_FLOAT_EQ(f.chromaMiddleScale, 0.75f * 0.6f);
  EXPECT_FLOAT_EQ(f.lumaHighScale, 0.6f);
  // The distance to 64 shrinks to a third, in whole numbers: 64 - 30 = 34 and 34 / 3 = 11 give 53,
  // and for chroma 54 / 3 = 18 gives 46.
  EXPECT_EQ(f.lumaCoefficientLimit, 64 - 34 / 3);
  EXPECT_EQ(f.chromaCoefficientLimit, 64 - 54 / 3);
  EXPECT_EQ(f.maxCodedSize, 975);
  EXPECT_EQ(f.minCodedSize, 60);
  const IMAGE_ENCODE_PARAMETER& b = w.BidirectionalParameter();
  EXPECT_FLOAT_EQ(b.lumaLowScale, 0.4f);
  // Halfway between the forward limit and 64: (53 + 64) / 2 = 58.
  EXPECT_EQ(b.lumaCoefficientLimit, (f.lumaCoefficientLimit + 64) / 2);
  EXPECT_EQ(b.maxCodedSize, 250);
  EXPECT_EQ(b.minCodedSize, 16);
  EXPECT_EQ(w.KeyParameter().lumaLowScale, 0.8f);
}

// An encoder that fails every frame carrying encode flag 0x1000.
class FailingEncoder : public KolmoEncoder {
 public:
  // Any result other than 0 counts as a failure. Frames without the flag go through the real
  // encoder, so a test can pick the exact frame that fails by its entry in Options::flags.
  int32_t EncodeImage(const ZGL_IMAGE_INFO& image, KolmoEncodeContext* context, uint32_t flags) override {
    return (flags & 0x1000) ? 1 : KolmoEncoder::EncodeImage(image, context, flags);
  }
};
class FailingWriter : public ZRIAnimationWriter {
 public:
  KolmoEncoder* CreateImageEncoder() override { return new FailingEncoder; }
};

TEST_F(ZRIAnimationWriterTest, ADeferredFrameThatFailsIsLeftOutAndReported) {
  FailingWriter w;
  EMemoryFile file;
  file.Create(0);
  Options o;
  o.shifts = {0, 1, 2, 3};
  // Frame 1 fails, but it is a deferred frame, so its coding waits until frame 3 arrives. The call
  // for frame 3 is the one that returns the failure, which is why the last result is checked.
  o.flags = {0, 0x1000, 0, 0};
  ZSLResult last = 0;
  const Movie m = Write(o, w, file, &last);
  EXPECT_EQ(last, ZSL_FAILURE);
  std::string letters = Letters(m);
  // Frames 0, 2 and 3 remain. The failure costs only the frame concerned, and Write still expects
  // EndStream to succeed afterwards.
  ASSERT_EQ(letters.size(), 3u) << letters;
  letters[2] = '*';
  EXPECT_EQ(letters, "ID*");
}


// A sound encoder that notes the blocks it is handed and codes nothing.
class NotingSoundEncoder : public QMAEncoder {
 public:
  explicit NotingSoundEncoder(std::vector<QMABlockHeader>* blocks) : m_pBlocks(blocks) {}
  int32_t Initialize(const QMASoundInfo&) override { return 0; }
  // The header is noted before the size is judged, so an oversized block shows up in the list as
  // well as making the call fail.
  int32_t EncodeSound(KolmoEncodeContext*, const QMABlockHeader& header, const void*) override {
    m_pBlocks->push_back(header);
    return header.sampleCount > Kolmo::kQMAMaxRecordSamples ? 1 : 0;
  }

 private:
  // Not owned: the list belongs to the NotingSoundWriter, so the test can still read it after
  // Close.
  std::vector<QMABlockHeader>* m_pBlocks;
};
class NotingSoundWriter : public ZRIAnimationWriter {
 public:
  QMAEncoder* CreateSoundEncoder() override { return new NotingSoundEncoder(&blocks); }
  std::vector<QMABlockHeader> blocks;
};

// Sound longer than one block holds is split into blocks of at most
// kQMAMaxRecordSamples frames, the first of them a key block.
TEST_F(ZRIAnimationWriterTest, LongSoundIsSplitIntoBlocks) {
  QMASoundInfo mono = SoundHeader();
  mono.transformation = kQMATransformLossless;
  mono.architecture = kQMACoderPlanes;
  mono.channelCount = 1;
  mono.bitsPerSample = 8;
  // Five samples more than the first block is expected to take. At one channel of 8 bits a sample
  // is one byte, so the same number is also the size of pcm.
  const uint32_t frames = kQMAUnitSampleLimit + 5;
  const std::vector<uint8_t> pcm(frames, 0x80);
  // The split must be the same with and without pictures. With them both blocks go out ahead of
  // the frame record, giving SSI; without them there is no frame to write them before, and the
  // stream holds just SS.
  for (bool images : {true, false}) {
    NotingSoundWriter w;
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(w.Open(&file), ZSL_SUCCESS);
    ASSERT_EQ(w.BeginFileHeader(0), ZSL_SUCCESS);
    if (images) {
      ASSERT_EQ(w.WriteImageInfo(ImageHeader(false)), ZSL_SUCCESS);
    }
    ASSERT_EQ(w.WriteSoundInfo(mono), ZSL_SUCCESS);
    ASSERT_EQ(w.EndFileHeader(), ZSL_SUCCESS);
    ASSERT_EQ(w.BeginStream(), ZSL_SUCCESS);
    EXPECT_EQ(w.WriteSound(pcm.data(), frames), ZSL_SUCCESS) << images;
    if (images) {
      std::vector<uint8_t> px = Scene(0);
      EXPECT_EQ(w.WriteImageFrame(Zgl(px)), ZSL_SUCCESS);
    }
    EXPECT_EQ(w.EndStream(1000), ZSL_SUCCESS) << images;
    w.Close();
    ASSERT_EQ(w.blocks.size(), 2u) << images;
    EXPECT_EQ(w.blocks[0].sampleCount, kQMAUnitSampleLimit);
    EXPECT_EQ(w.blocks[1].sampleCount, 5u);
    EXPECT_TRUE(w.blocks[0].IsKeyBlock());
    EXPECT_EQ(Letters(ReadMovie(file)), images ? "SSI" : "SS") << images;
  }
}

}  // namespace zri_animation_writer_test
