// The movie file reader and its frame decoding over movies written by the
// MZI output stream: frame order with bidirectional frames, the frame on
// show, padding, seeks through the key-frame table, palettes, sound
// delivery and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kolmo/mgl_movie_file_player.h"
#include "mzi_test_movie.h"

namespace mgl_movie_file_player_test {

using Kolmo::MGLMovieFilePlayer;
using mzi_test::MovieSpec;

// A player that records the sound it is given.
class RecordingPlayer : public MGLMovieFilePlayer {
 public:
  bool OpenSound(uint32_t c, uint32_t rate, uint32_t bits) override {
    channels = c;
    frequency = rate;
    bitsPerSample = bits;
    ++opened;
    // Answering false makes the player treat the movie as silent, which the refusal test relies
    // on.
    return acceptSound;
  }
  void CloseSound() override { ++closed; }
  void OutputSound(const void* pcm, uint32_t bytes) override {
    const auto* p = static_cast<const int16_t*>(pcm);
    // The length comes in bytes while the samples are 16 bits wide, hence the division by two. The
    // samples are copied at once, so the pointer is not kept after the call.
    sound.insert(sound.end(), p, p + bytes / 2);
  }
  bool acceptSound = true;
  uint32_t channels = 0, frequency = 0, bitsPerSample = 0;
  int opened = 0, closed = 0;
  std::vector<int16_t> sound;
};

// The stored record tags of "Stream  ", frames as I/P/B with the frame's
// file order.
std::string FrameLayout(const codec_test::Bytes& bytes) {
  codec_test::MemoryFile file(bytes);
  Kolmo::MGLMediaFile media;
  // A question mark cannot occur in a layout, so a file that fails to open is not mistaken for a
  // movie without frames.
  if (media.Open(&file, false) != 0) return "?";
  std::string layout;
  while (media.Descend(nullptr) == 0) {
    if (media.IsCurrentChunkID("ImageFrm")) {
      layout += 'I';
    } else if (media.IsCurrentChunkID("DiffeFrm")) {
      // Bit 1 of the record's second byte marks a bidirectional frame. The zeroed buffer makes a
      // record too short to hold that byte count as P.
      uint8_t head[2] = {};
      media.Read(head, 2);
      layout += (head[1] & 2) ? 'B' : 'P';
    }
    // Leaves the record before the next Descend, whether or not its content was read. Other
    // records, such as sound, are stepped over and add no letter.
    media.Ascend();
  }
  return layout;
}

// The frame the player shows, identified by its pixels.
int32_t ShownFrame(MGLMovieFilePlayer& player, const MovieSpec& spec) {
  MirelGL::MGLImageObject* image = player.GetCurrentImage();
  // Negative answers, -2 for no image and -3 for a failed lock, cannot be confused with a frame
  // number in a failure message.
  if (!image) return -2;
  MirelGL::MGLImageBuffer buffer;
  MirelGL::MGLImageBufferLock lock(image, buffer, MirelGL::MGLImageObject::lockRead);
  if (!lock.IsLocked()) return -3;
  uint8_t* top = buffer.pixels;
  ptrdiff_t pitch = buffer.info.pitchLine;
  return mzi_test::IdentifyFrame(spec, top, pitch);
}

struct MovieFixture : ::testing::Test {
  static const codec_test::Bytes& Lossy() {
    // Written on first use and then shared by the tests, since encoding a movie is the slow part.
    // Tests that damage or extend the bytes have to work on a copy.
    static const codec_test::Bytes bytes = mzi_test::WriteMovie(LossySpec());
    return bytes;
  }
  // A reference every third frame gives I0 B1 B2 P3 B4 B5 P6. The key interval of 15 is longer
  // than the movie, so frame 0 is its one key frame.
  static MovieSpec LossySpec() {
    MovieSpec spec;
    spec.frames = 7;
    spec.keyInterval = 15;
    spec.referenceDistance = 3;
    return spec;
  }
  // Nine frames over 900 ms make 100 ms a frame, and an interval of 4 puts the keys at 0, 4 and 8.
  // Later tests count on these numbers.
  static MovieSpec LosslessSpec() {
    MovieSpec spec;
    spec.lossless = true;
    spec.frames = 9;
    spec.keyInterval = 4;
    spec.durationMs = 900;
    return spec;
  }
  static const codec_test::Bytes& Lossless() {
    static const codec_test::Bytes bytes = mzi_test::WriteMovie(LosslessSpec());
    return bytes;
  }
};

TEST_F(MovieFixture, BidirectionalFramesDecodeAfterTheirReference) {
  // The file stores the frames in the order they are shown, so B1 and B2 lie before the P3 they
  // depend on. The player has to read past them, decode P3 and then come back to them.
  ASSERT_EQ(FrameLayout(Lossy()), "IBBPBBP");
  codec_test::MemoryFile file(Lossy());
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  // I0 primed, P3 decoded: P3 is the newest reference, I0 on show.
  EXPECT_EQ(player.GetFrameIndexOf(player.GetNewestReference()), 3u);
  // The two references alternate between slots 0 and 1, so flipping the lowest bit of the newest
  // one's slot gives the older. Slot 2 receives the bidirectional frames.
  EXPECT_EQ(player.GetFrameIndexOf(player.GetNewestReference() ^ 1), 0u);
  EXPECT_EQ(player.GetCurrentFrame(), 0u);
  EXPECT_EQ(player.GetPendingBidirectional(), 2);
  EXPECT_EQ(ShownFrame(player, LossySpec()), 0);
  // Then B1, B2, P6, B4, B5: shown 1, 2, 3, 4, 5, each picture matching.
  const uint64_t decodedIntoSlot2[] = {1, 2, 2, 4, 5};
  // When frame 3 is shown, slot 2 still holds B2: P3 was decoded earlier into a reference slot and
  // only has to be put on show. That is why 2 appears twice in the table.
  for (uint64_t shown = 1; shown <= 5; ++shown) {
    ASSERT_EQ(player.AdvanceFrames(0), 0);
    EXPECT_EQ(player.GetCurrentFrame(), shown);
    EXPECT_EQ(player.GetFrameIndexOf(2), decodedIntoSlot2[shown - 1]) << shown;
    EXPECT_EQ(ShownFrame(player, LossySpec()), int32_t(shown));
  }
  EXPECT_EQ(player.GetFrameIndexOf(player.GetNewestReference()), 6u);
  // Past the end: the last frame stays on show.
  ASSERT_EQ(player.AdvanceFrames(0), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 6u);
  ASSERT_EQ(player.AdvanceFrames(3), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 6u);
  EXPECT_EQ(ShownFrame(player, LossySpec()), 6);
}

TEST_F(MovieFixture, LossyWithoutBidirectionalFramesShowsOneReferenceLate) {
  MovieSpec spec = LossySpec();
  spec.referenceDistance = 1;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  ASSERT_EQ(FrameLayout(bytes).find('B'), std::string::npos);
  ASSERT_EQ(FrameLayout(bytes).substr(0, 2), "IP");
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 0u);
  EXPECT_EQ(player.GetFrameIndexOf(player.GetNewestReference()), 1u);
  EXPECT_EQ(ShownFrame(player, spec), 0);
  // The argument is the number of frames to pass over, so the move is one more than that: from 0,
  // AdvanceFrames(2) lands on 3, and AdvanceFrames(0) is a single step.
  ASSERT_EQ(player.AdvanceFrames(2), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 3u);
  EXPECT_EQ(ShownFrame(player, spec), 3);
}

TEST_F(MovieFixture, LosslessFramesDecodeInFileOrderIntoOneImage) {
  const MovieSpec spec = LosslessSpec();
  codec_test::MemoryFile file(Lossless());
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  EXPECT_TRUE(player.IsLossless());
  // The value is -1, not 0, for a lossless movie, which has no bidirectional frames to wait for.
  // It also has one image, in slot 0; the other slots stay empty.
  EXPECT_EQ(player.GetPendingBidirectional(), -1);
  EXPECT_NE(player.GetFrameImage(0), nullptr);
  for (uint32_t slot = 1; slot < MGLMovieFilePlayer::kFrameSlots; ++slot) {
    EXPECT_EQ(player.GetFrameImage(slot), nullptr);
    EXPECT_EQ(player.GetFrameIndexOf(slot), MGLMovieFilePlayer::kNoFrame);
  }
  // At 800 ms the movie would be eight frames behind, yet none may be skipped, because no
  // bidirectional frames are pending.
  EXPECT_EQ(player.GetSkippableFrames(800), 0u);
  for (uint32_t f = 0; f < spec.frames; ++f) {
    EXPECT_EQ(player.GetCurrentFrame(), f);
    MirelGL::MGLImageBuffer buffer;
    MirelGL::MGLImageBufferLock lock(player.GetCurrentImage(), buffer, MirelGL::MGLImageObject::lockRead);
    ASSERT_TRUE(lock.IsLocked());
    // Lossless decoding has to reproduce the picture exactly, so the error is compared with 0.0
    // and no tolerance is given.
    EXPECT_EQ(mzi_test::FrameError(spec, f, buffer.pixels, buffer.info.pitchLine), 0.0) << f;
    ASSERT_EQ(player.AdvanceFrames(0), 0);
  }
  // The loop advanced nine times from frame 0, once more than there are frames to move to; the
  // last step left frame 8 on show.
  EXPECT_EQ(player.GetCurrentFrame(), spec.frames - 1);
}

TEST_F(MovieFixture, LossyFramesArePaddedTo16AndExposeTheFileSize) {
  MovieSpec spec = LossySpec();
  spec.width = 100;
  spec.height = 75;
  spec.frames = 3;
  spec.durationMs = 300;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  ASSERT_FALSE(bytes.empty());
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  for (uint32_t slot = 0; slot < MGLMovieFilePlayer::kFrameSlots; ++slot) {
    MirelGL::MGLImageObject* image = player.GetFrameImage(slot);
    ASSERT_NE(image, nullptr);
    // The image handed out has the size of the movie, while the root image behind it is rounded up
    // to multiples of 16: 100 becomes 7 x 16 = 112 and 75 becomes 5 x 16 = 80.
    EXPECT_EQ(image->GetWidth(), 100);
    EXPECT_EQ(image->GetHeight(), 75);
    MirelGL::MGLImageRect inRoot;
    MirelGL::MGLImageObject* root = image->GetAtlasImageObject(&inRoot, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetWidth(), 112);
    EXPECT_EQ(root->GetHeight(), 80);
  }
  EXPECT_EQ(ShownFrame(player, spec), 0);
  ASSERT_EQ(player.AdvanceFrames(0), 0);
  EXPECT_EQ(ShownFrame(player, spec), 1);
}

TEST_F(MovieFixture, AccessorsAndZeroDivisors) {
  codec_test::MemoryFile file(Lossless());
  MGLMovieFilePlayer player;
  EXPECT_EQ(player.FrameToTime(5), 0u);  // nothing open: no frames, no time
  EXPECT_EQ(player.TimeToFrame(500), 0u);
  ASSERT_EQ(player.Open(&file, false), 0);
  EXPECT_EQ(player.GetFrameCount(), 9u);
  EXPECT_EQ(player.GetTotalTime(), 900u);
  EXPECT_EQ(player.GetKeyFrameInterval(), 4u);
  // 3 x 900 / 9 = 300. In the other direction 450 x 9 / 900 = 4.5, which is rounded down to 4.
  EXPECT_EQ(player.FrameToTime(3), 300u);
  EXPECT_EQ(player.TimeToFrame(450), 4u);
  // Keys are the multiples of the interval, 4. Index 9 lies just past the last frame and is no
  // multiple either.
  const std::pair<uint64_t, bool> keys[] = {{0, true}, {3, false}, {4, true}, {8, true}, {9, false}};
  for (const auto& [index, key] : keys) EXPECT_EQ(player.IsKeyFrame(index), key) << index;
  EXPECT_EQ(player.GetPalette(), nullptr);
  player.Close();
  EXPECT_EQ(player.GetFrameCount(), 0u);
  EXPECT_EQ(player.GetCurrentImage(), nullptr);
}

TEST_F(MovieFixture, KeyFrameIntervalZeroMakesOnlyFrameZeroAKey) {
  MovieSpec spec = LosslessSpec();
  spec.keyInterval = 0;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  // With the interval of 4 in the fixture's movie frame 4 would be a key; here the zero must
  // neither make it one nor be divided by.
  EXPECT_FALSE(player.IsKeyFrame(4));
  ASSERT_EQ(player.SeekFrame(6), 0);  // forward: decodes every frame from the current one
  EXPECT_EQ(player.GetCurrentFrame(), 6u);
  ASSERT_EQ(player.SeekFrame(2), 0);  // backward: from frame 0
  EXPECT_EQ(player.GetCurrentFrame(), 2u);
  MirelGL::MGLImageBuffer buffer;
  MirelGL::MGLImageBufferLock lock(player.GetCurrentImage(), buffer, MirelGL::MGLImageObject::lockRead);
  EXPECT_EQ(mzi_test::FrameError(spec, 2, buffer.pixels, buffer.info.pitchLine), 0.0);
  EXPECT_EQ(player.GetKeyFrameTable().GetLength(), 1u);
}

TEST_F(MovieFixture, BackwardSeeksUseTheKeyFrameTable) {
  MovieSpec spec = LosslessSpec();
  spec.frames = 40;
  spec.durationMs = 4000;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  ASSERT_EQ(player.SeekFrame(37), 0);  // reads on to the end: keys 0 to 36 and 40
  // A reference to the player's own table, so the length check after the loop sees entries that
  // the seeks may have added.
  const auto& table = player.GetKeyFrameTable();
  ASSERT_EQ(table.GetLength(), 11u);
  // The targets go back and forth and include frames right after a key (9, 1, 21), one between
  // keys (30) and a key itself (36).
  for (uint64_t target : {9u, 30u, 1u, 21u, 36u}) {
    const uint64_t before = file.bytesRead;
    ASSERT_EQ(player.SeekFrame(target), 0);
    EXPECT_EQ(player.GetCurrentFrame(), target);
    MirelGL::MGLImageBuffer buffer;
    MirelGL::MGLImageBufferLock lock(player.GetCurrentImage(), buffer, MirelGL::MGLImageObject::lockRead);
    EXPECT_EQ(mzi_test::FrameError(spec, uint32_t(target), buffer.pixels, buffer.info.pitchLine), 0.0) << target;
    // Read from the key frame on (and the read-ahead after it), never
    // from the start of the stream.
    const uint64_t key = target / 4;
    // Bounds the bytes read by the distance from the key frame to the end of the file. For target
    // 30 the key is 30 / 4 = 7, that is frame 28, so a scan from the start of the stream would go
    // over the bound.
    EXPECT_LE(file.bytesRead - before, bytes.size() - table[uint32_t(key)].filePosition) << target;
  }
  // Passing the same key frames again must not store them a second time.
  EXPECT_EQ(table.GetLength(), 11u);
}

TEST_F(MovieFixture, SeekingPastTheEndWrapsToTheFirstFrame) {
  MovieSpec spec = LosslessSpec();
  spec.frames = 40;
  spec.durationMs = 4000;
  spec.keyInterval = 4;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  // Key 52 lies beyond the last frame: the scan ends and the reader starts
  // again at frame 0.
  ASSERT_EQ(player.SeekFrame(52), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 0u);
  MirelGL::MGLImageBuffer buffer;
  MirelGL::MGLImageBufferLock lock(player.GetCurrentImage(), buffer, MirelGL::MGLImageObject::lockRead);
  EXPECT_EQ(mzi_test::FrameError(spec, 0, buffer.pixels, buffer.info.pitchLine), 0.0);
  // Keys 0 to 36, and 40 where the stream ends.
  EXPECT_EQ(player.GetKeyFrameTable().GetLength(), 11u);
  // The wrap must leave a reader that can still seek: the frames near the end are reachable again
  // from frame 0.
  ASSERT_EQ(player.SeekFrame(38), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 38u);
}

TEST_F(MovieFixture, LossySeeksLandOnTheRightPicture) {
  MovieSpec spec = LossySpec();
  spec.frames = 20;
  spec.durationMs = 2000;
  spec.keyInterval = 6;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  // Covers the last frame, the first, a key frame (12), and steps in both directions, with targets
  // at different distances from their references.
  for (uint64_t target : {13u, 4u, 19u, 7u, 0u, 12u, 14u}) {
    ASSERT_EQ(player.SeekFrame(target), 0);
    EXPECT_EQ(player.GetCurrentFrame(), target);
    // The frame number alone could be right while the picture was built from the wrong references,
    // so the pixels are checked too.
    EXPECT_EQ(ShownFrame(player, spec), int32_t(target)) << target;
  }
}

TEST_F(MovieFixture, GetSkippableFramesCountsOnlyPendingBidirectionalFrames) {
  MovieSpec spec = LossySpec();
  codec_test::MemoryFile file(Lossy());
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  ASSERT_EQ(player.GetPendingBidirectional(), 2);  // B1 and B2 come next
  EXPECT_EQ(player.GetSkippableFrames(0), 0u);
  EXPECT_EQ(player.GetSkippableFrames(100), 0u);  // frame 1: d = 1 < 2
  EXPECT_EQ(player.GetSkippableFrames(200), 2u);  // frame 2: d = 2, not below 2
  // At 600 ms the player is six frames late, but no more than the two pending bidirectional frames
  // may be dropped, since later frames are decoded from the references.
  EXPECT_EQ(player.GetSkippableFrames(600), 2u);
  (void)spec;
}

// A palette record appended to a movie's stream.
codec_test::Bytes WithPalette(const codec_test::Bytes& movie, uint32_t bytes, uint8_t fill) {
  codec_test::MemoryFile in(movie);
  Kolmo::MGLMediaFile media;
  EXPECT_EQ(media.Open(&in, false), 0);
  // Where "Stream  " starts in the file: its head sits just before the
  // domain's first byte.
  const uint64_t streamStart = in.GetPosition();
  (void)streamStart;
  media.Close();
  // Rebuild: copy the file, then add the record after the first frame by
  // hand (lengths patched).
  codec_test::Bytes out = movie;
  // Find "Stream  " and its first record.
  auto find = [&](const char* id, size_t from) {
    // The bound i + 8 <= size keeps the eight-byte comparison inside the buffer.
    for (size_t i = from; i + 8 <= out.size(); ++i)
      if (std::memcmp(out.data() + i, id, 8) == 0) return i;
    return size_t(-1);
  };
  const size_t stream = find("Stream  ", 64);
  const size_t first = find("ImageFrm", stream);
  uint64_t firstLength;
  std::memcpy(&firstLength, out.data() + first + 8, 8);
  // A record is an eight-byte tag, an eight-byte length and then its content, so the next record
  // starts 16 bytes plus the length after the tag.
  const size_t insertAt = first + 16 + firstLength;
  // The whole record is filled first, then its tag and length are written over the first 16 bytes,
  // so the fill value remains as the palette's content.
  codec_test::Bytes record(16 + bytes, fill);
  std::memcpy(record.data(), "Palette ", 8);
  const uint64_t length = bytes;
  std::memcpy(record.data() + 8, &length, 8);
  // Inserting may move the buffer, which is why positions are kept as offsets and not as pointers.
  // The stream's head lies before the insertion point, so its offset still holds afterwards.
  out.insert(out.begin() + ptrdiff_t(insertAt), record.begin(), record.end());
  uint64_t streamLength;
  std::memcpy(&streamLength, out.data() + stream + 8, 8);
  // The stream grows by the whole record, head included: 2016 bytes for a palette of 2000.
  streamLength += record.size();
  std::memcpy(out.data() + stream + 8, &streamLength, 8);
  return out;
}

TEST_F(MovieFixture, PaletteRecordsReachEveryImageAndAreNoFrames) {
  MovieSpec spec = LosslessSpec();
  spec.paletted = true;
  const codec_test::Bytes movie = mzi_test::WriteMovie(spec);
  ASSERT_FALSE(movie.empty());
  const codec_test::Bytes bytes = WithPalette(movie, 2000, 0x11);
  codec_test::MemoryFile file(bytes);
  MGLMovieFilePlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  EXPECT_EQ(player.GetCurrentFrame(), 0u);
  ASSERT_EQ(player.AdvanceFrames(0), 0);  // applies the palette on the way
  EXPECT_EQ(player.GetCurrentFrame(), 1u);
  ASSERT_NE(player.GetPalette(), nullptr);
  // The record's 2000 bytes would make 500 entries of four bytes, but the table stops at 256. With
  // the fill byte 0x11 an entry reads 0x11111111.
  EXPECT_EQ(player.GetMediaFile().palette.GetLength(), 256u);
  EXPECT_EQ(player.GetPalette()[255], 0x11111111u);
  uint32_t table[256] = {};
  EXPECT_EQ(player.GetFrameImage(0)->GetPaletteTable(table, 256), 256u);
  EXPECT_EQ(table[200], 0x11111111u);
  // Frames still count without it.
  ASSERT_EQ(player.AdvanceFrames(4), 0);
  // From frame 1, passing over four frames gives 1 + 5 = 6. A palette record counted as a frame
  // would shift this number.
  EXPECT_EQ(player.GetCurrentFrame(), 6u);

  // A lossy movie's five images all take it.
  const codec_test::Bytes lossy = WithPalette(Lossy(), 2000, 0x22);
  codec_test::MemoryFile lossyFile(lossy);
  MGLMovieFilePlayer other;
  ASSERT_EQ(other.Open(&lossyFile, false), 0);
  ASSERT_EQ(other.AdvanceFrames(2), 0);
  EXPECT_EQ(other.GetCurrentFrame(), 3u);
  ASSERT_NE(other.GetPalette(), nullptr);
  EXPECT_EQ(other.GetPalette()[0], 0x22222222u);
}

TEST_F(MovieFixture, SoundIsDeliveredFromTheFrameTimeAndKeyPointsAreStoredOnce) {
  MovieSpec spec = LosslessSpec();
  spec.frames = 20;
  spec.durationMs = 2000;
  spec.keyInterval = 5;
  spec.soundRate = 8000;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  ASSERT_FALSE(bytes.empty());
  codec_test::MemoryFile file(bytes);
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  EXPECT_TRUE(player.HasSound());
  EXPECT_EQ(player.frequency, 8000u);
  EXPECT_EQ(player.channels, 1u);
  EXPECT_TRUE(player.sound.empty());  // nothing until StartSound
  ASSERT_EQ(player.SeekFrame(10), 0);
  player.StartSound();
  // Has to come before the chirp is located, which reads 100 samples from the buffer.
  ASSERT_GE(player.sound.size(), 100u);
  // Frame 10 of 20 in 2000 ms starts at 1000 ms, and at 8000 samples a second that is sample 8000.
  EXPECT_EQ(mzi_test::LocateChirp(player.sound.data(), 100, 8000, 1, 8000, 300), 8000);
  const uint32_t soundKeys = player.GetSoundKeyTable().GetLength();
  EXPECT_GT(soundKeys, 0u);
  // Strictly rising keys mean the table is sorted and holds no key point twice.
  for (uint32_t i = 1; i < soundKeys; ++i)
    EXPECT_LT(player.GetSoundKeyTable()[i - 1].key, player.GetSoundKeyTable()[i].key);
  // Back to the start and through again: every key point met twice stays one.
  ASSERT_EQ(player.SeekFrame(0), 0);
  // A seek turns delivery off, so StartSound has to be called again for sound from the new place.
  EXPECT_FALSE(player.IsSoundDelivered());
  // Emptied so that the buffer starts with the samples delivered after the seek, which are the
  // ones located below.
  player.sound.clear();
  player.StartSound();
  ASSERT_GE(player.sound.size(), 100u);
  EXPECT_EQ(mzi_test::LocateChirp(player.sound.data(), 100, 8000, 1, 0, 300), 0);
  ASSERT_EQ(player.AdvanceFrames(18), 0);
  EXPECT_EQ(player.GetSoundKeyTable().GetLength(), soundKeys);
  player.Close();
  EXPECT_EQ(player.closed, 1);
}

TEST_F(MovieFixture, WithoutASoundKeyPointNothingIsDeliveredUntilTheNextRecord) {
  MovieSpec spec = LosslessSpec();
  spec.frames = 40;
  spec.durationMs = 4000;
  spec.soundRate = 8000;
  codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  ASSERT_FALSE(bytes.empty());
  // Clear the key flag of the first 20 sound records.
  int cleared = 0;
  // Needs 18 bytes from the tag on: 16 for the record's head and two of its content, because the
  // flag byte changed below is the content's second.
  for (size_t i = 64; i + 18 <= bytes.size() && cleared < 20; ++i)
    if (std::memcmp(bytes.data() + i, "SoundStm", 8) == 0) {
      bytes[i + 16 + 1] &= uint8_t(~1u);
      ++cleared;
    }
  ASSERT_EQ(cleared, 20);
  codec_test::MemoryFile file(bytes);
  RecordingPlayer player;
  ASSERT_EQ(player.Open(&file, false), 0);
  ASSERT_GT(player.GetSoundKeyTable().GetLength(), 0u);
  // Twenty records of 800 samples without a key flag put the first key point at sample 16000 or
  // later. Frame 10 starts at sample 8000, before it, so StartSound finds no point to begin from.
  EXPECT_GE(player.GetSoundKeyTable()[0].key, 20u * 800);
  ASSERT_EQ(player.SeekFrame(10), 0);
  player.StartSound();
  EXPECT_TRUE(player.IsSoundDelivered());
  EXPECT_TRUE(player.sound.empty());
  // Delivery stays on for the records read ahead from here.
  ASSERT_EQ(player.AdvanceFrames(25), 0);
  EXPECT_TRUE(player.IsSoundDelivered());
}

TEST_F(MovieFixture, RefusedSoundLeavesTheMovieSilent) {
  MovieSpec spec = LosslessSpec();
  spec.soundRate = 8000;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  codec_test::MemoryFile file(bytes);
  RecordingPlayer player;
  player.acceptSound = false;
  ASSERT_EQ(player.Open(&file, false), 0);
  EXPECT_FALSE(player.HasSound());
  player.StartSound();
  player.AdvanceFrames(3);
  EXPECT_TRUE(player.sound.empty());
  player.Close();
  // CloseSound is paired with an accepted OpenSound; after a refusal there is nothing to close.
  EXPECT_EQ(player.closed, 0);
}

// A file object that reports its own deletion.
class TrackedFile : public codec_test::MemoryFile {
 public:
  // The flag belongs to the test and has to outlive the file, whose destructor sets it.
  TrackedFile(codec_test::Bytes bytes, bool* deleted) : MemoryFile(std::move(bytes)), m_deleted(deleted) {}
  ~TrackedFile() override { *m_deleted = true; }

 private:
  bool* m_deleted;
};

TEST_F(MovieFixture, AFailedOpenLeavesTheFileWithTheCaller) {
  codec_test::Bytes bytes = Lossy();
  // The image information names a side past the limit.
  bool deleted = false;
  {
    codec_test::Bytes bad = bytes;
    // Zero can stand for not found, because a hit is at least 64 + 16.
    size_t at = 0;
    for (size_t i = 64; i + 8 <= bad.size(); ++i)
      if (std::memcmp(bad.data() + i, "ImageInf", 8) == 0) {
        at = i + 16;
        break;
      }
    ASSERT_NE(at, 0u);
    const int32_t huge = 40000;
    std::memcpy(bad.data() + at + 16, &huge, 4);  // width
    auto* file = new TrackedFile(bad, &deleted);
    MGLMovieFilePlayer player;
    // Passing true hands the file over only if Open succeeds. After the failure the caller must
    // still delete it, and the player must not.
    EXPECT_EQ(player.Open(file, true), 1);
    EXPECT_FALSE(deleted);
    // The caller's file still reads, from wherever it stands.
    file->Seek(0, 0);
    uint8_t magic[5] = {};
    EXPECT_EQ(file->Read(magic, 5), 5u);
    EXPECT_EQ(std::memcmp(magic, "Zelto", 5), 0);
    // And another reader can take it.
    file->Seek(0, 0);
    MGLMovieFilePlayer other;
    EXPECT_EQ(other.Open(file, true), 1);
    EXPECT_FALSE(deleted);
    // Both readers are still in scope and are destroyed after the file, so a failed Open must
    // leave them holding no pointer that their destructors would use.
    delete file;
    EXPECT_TRUE(deleted);
  }
  // An open that succeeds takes the file over.
  deleted = false;
  {
    MGLMovieFilePlayer player;
    ASSERT_EQ(player.Open(new TrackedFile(bytes, &deleted), true), 0);
    // The file has to stay alive while the player is open; it goes with the player at the end of
    // the block.
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
}

TEST_F(MovieFixture, TruncatedAndCorruptedMoviesFailOrPlayWithoutHarm) {
  const codec_test::Bytes& good = Lossy();
  // Cut anywhere: a failure or a movie that plays to its end.
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 37 + 1) {
    codec_test::MemoryFile file(codec_test::Bytes(good.begin(), good.begin() + ptrdiff_t(cut)));
    MGLMovieFilePlayer player;
    if (player.Open(&file, false) == 0) {
      // The return codes are left unchecked, because a cut movie may fail at any of these calls.
      // What counts is that they return; frame 20 lies past the movie's seven frames.
      player.AdvanceFrames(3);
      player.SeekFrame(1);
      player.SeekFrame(20);
    } else {
      EXPECT_EQ(player.GetCurrentImage(), nullptr);
    }
  }
  // A header cut short is refused.
  codec_test::MemoryFile headerOnly(codec_test::Bytes(good.begin(), good.begin() + 100));
  MGLMovieFilePlayer player;
  EXPECT_EQ(player.Open(&headerOnly, false), 1);
  // Flipped bytes in the frames.
  uint32_t seed = 7;
  for (int round = 0; round < 30; ++round) {
    codec_test::Bytes bad = good;
    for (int k = 0; k < 8; ++k) {
      // A fixed seed and a linear congruential step damage the same bytes in each run, so a
      // failure can be repeated. The product may overflow, which for unsigned numbers simply
      // wraps.
      seed = seed * 1103515245 + 12345;
      // Damage starts at byte 200, leaving the beginning of the file as it was, so that more of
      // the movies get past the header and reach the frame decoder.
      const size_t at = 200 + (seed >> 8) % (bad.size() - 200);
      bad[at] ^= uint8_t(seed >> 3);
    }
    codec_test::MemoryFile file(bad);
    MGLMovieFilePlayer damaged;
    if (damaged.Open(&file, false) == 0) {
      damaged.AdvanceFrames(2);
      damaged.SeekFrame(0);
      damaged.SeekFrame(5);
    }
  }
}

}  // namespace
