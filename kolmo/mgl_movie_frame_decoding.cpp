// The decoding half of Kolmo::MGLMovieFilePlayer: records taken in decoding
// order (a bidirectional frame after the reference that follows it in the
// file), decoded into the frame slots, the frame on show one reference
// late, palettes, and the sound re-synchronised after a jump.
#include <cstring>

#include "kolmo/mgl_movie_file_player.h"

namespace Kolmo {

namespace {

// SeekKeyFrame compares with -1 directly, so this value cannot be changed here alone.
constexpr int32_t kindNone = -1;
constexpr int32_t kindKey = 0;
constexpr int32_t kindDifference = 1;
constexpr int32_t kindBidirectional = 2;

}  // namespace

// Hands out records in decoding order, and the caller owns them. With B1 B2 P3 in the list, P3
// comes first and the pending count becomes 2; the next two calls take B1 and B2 from the front.
MGLMovieFilePlayer::PreloadBuffer* MGLMovieFilePlayer::TakeNextFrame() {
  auto topUp = [this] {
    // Reads at most one record per call, so a short list refills gradually instead of in one long
    // read.
    if (m_readAhead.GetLength() >= m_nReadAheadLimit) return;
    if (PreloadBuffer* more = ReadNextRecord(m_cursor)) m_readAhead.Add(more);
  };
  topUp();
  PreloadBuffer* record = nullptr;
  if (m_nPendingBidirectional != 0) {
    if (m_readAhead.GetLength() == 0) return nullptr;
    record = m_readAhead[0];
    m_readAhead.RemoveAt(0);
    // A positive count is the bidirectional frames still owed; the -1 of a lossless file is left
    // alone, which keeps it in file order.
    if (m_nPendingBidirectional > 0) --m_nPendingBidirectional;
  } else {
    // The first reference (or palette); the bidirectional frames before it
    // follow it in decoding order.
    uint32_t found = 0;
    for (;;) {
      while (found < m_readAhead.GetLength() && GetFrameKind(m_readAhead[found]) == kindBidirectional) ++found;
      if (found < m_readAhead.GetLength()) break;
      PreloadBuffer* more = ReadNextRecord(m_cursor);
      // Bidirectional frames without a later reference stay in the list.
      if (!more) return nullptr;
      // Added regardless of the limit, since the reference has to be found however many
      // bidirectional frames precede it.
      m_readAhead.Add(more);
    }
    record = m_readAhead[found];
    m_readAhead.RemoveAt(found);
    m_nPendingBidirectional = static_cast<int32_t>(found);
  }
  topUp();
  return record;
}

int32_t MGLMovieFilePlayer::GetFrameKind(const PreloadBuffer* record) const {
  if (!record) return kindNone;
  if (record->IsTag(kZRITagImageFrame)) return kindKey;
  if (!record->IsTag(kZRITagDiffFrame)) return kindNone;
  // A second byte of 0x03 has bit 0x2 set and gives kindBidirectional, 0x01 gives kindDifference.
  // Records shorter than two bytes are not looked into.
  if (IsLossless() || record->Bytes::GetLength() < 2 || (record->GetData()[1] & 0x2) == 0) return kindDifference;
  return kindBidirectional;
}

// The record stays with the caller. A decoder error is returned and remembered in m_bDecodeFailed,
// but the slot indices are updated all the same.
int32_t MGLMovieFilePlayer::DecodeFrame(PreloadBuffer* record, uint32_t flags) {
  const int32_t kind = GetFrameKind(record);
  if (kind == kindNone) {
    ApplyPalette(record);
    return 0;
  }
  if (!m_pImages[0] || !m_pBits) return 1;
  flags |= decodeTopDown;
  if (kind == kindKey) m_nDecodeFlags &= ~(decodeDifference | decodePassOver);
  flags |= m_nDecodeFlags;
  auto refresh = [this](uint32_t slot) { m_pImages[slot]->GetImageInfo(&m_buffers[slot].info); };

  uint32_t target = 0;
  if (IsLossless()) {
    m_imageDecoder.SetReferenceImages(nullptr, nullptr, nullptr, nullptr);
    if (kind == kindDifference) flags |= decodeDifference;
  } else if (kind == kindBidirectional) {
    // The exclusive or with 1 swaps slots 0 and 1. Both references are only read and the result
    // goes to slot 2, so further bidirectional frames can use the same pair.
    const uint32_t older = m_nNewestReference ^ 1, newer = m_nNewestReference;
    refresh(older);
    refresh(newer);
    m_imageDecoder.SetReferenceImages(&m_buffers[older].info, m_buffers[older].pixels, &m_buffers[newer].info,
                                      m_buffers[newer].pixels);
    target = 2;
    flags |= decodeDifference;
  } else if (kind == kindDifference) {
    refresh(m_nNewestReference);
    m_imageDecoder.SetReferenceImages(&m_buffers[m_nNewestReference].info, m_buffers[m_nNewestReference].pixels,
                                      nullptr, nullptr);
    flags |= decodeDifference;
    // Switched only after the reference was set: with slot 1 newest, the frame is predicted from 1
    // and written over the older slot 0, which then becomes the newest.
    m_nNewestReference ^= 1;
    target = m_nNewestReference;
  } else {
    m_imageDecoder.SetReferenceImages(nullptr, nullptr, nullptr, nullptr);
    flags &= ~decodeDifference;
    // A key frame also takes the older slot, so the previous reference survives to be shown and to
    // serve the bidirectional frames between the two.
    m_nNewestReference ^= 1;
    target = m_nNewestReference;
  }

  // Targets 0 and 1 have their display pictures in slots 3 and 4, and slot 2 is its own. In a
  // lossless file slot 3 is empty, so no interpolation target is set.
  const uint32_t display = target == 2 ? 2 : target + 3;
  MirelGL::MGLImageObject* displayImage = display < kFrameSlots ? m_pImages[display] : nullptr;
  if (displayImage) {
    refresh(display);
    m_imageDecoder.SetInterpolationTarget(&m_buffers[display].info, m_buffers[display].pixels);
  } else {
    m_imageDecoder.SetInterpolationTarget(nullptr, nullptr);
  }

  record->Seek(0, 0);
  m_pBits->AttachInputStream(record);
  refresh(target);
  const int32_t result = m_imageDecoder.DecodeImage(m_buffers[target].info, m_buffers[target].pixels, m_pBits, flags);
  if (result != 0) m_bDecodeFailed = true;
  if (displayImage && m_imageDecoder.HasInterpolationTarget()) {
    // If the decoder has no interpolation target, the display slot keeps its old index and
    // GetCurrentImage falls through to the decoded slot itself.
    m_nFrameIndex[display] = record->frameIndex;
    displayImage->FlushBuffer(MirelGL::MGLImageObject::lockReadWrite);
  } else {
    m_pImages[target]->FlushBuffer(MirelGL::MGLImageObject::lockReadWrite);
  }
  m_nFrameIndex[target] = record->frameIndex;
  return result;
}

void MGLMovieFilePlayer::ApplyPalette(const PreloadBuffer* record) {
  if (!record || !record->IsTag(kZRITagPalette)) return;
  // At most 256 entries are used, and a remainder below four bytes is ignored: 10 bytes give 2
  // entries. The lowest byte comes first, so 10 20 30 00 in hex becomes 0x00302010.
  const uint32_t bytes = record->Bytes::GetLength() < kPaletteBytes ? record->Bytes::GetLength() : kPaletteBytes;
  const uint32_t entries = bytes / 4;
  MSystem::SArray<uint32_t>& palette = m_mediaFile.palette;
  palette.SetLength(entries);
  const uint8_t* p = record->GetData();
  for (uint32_t i = 0; i < entries; ++i, p += 4)
    palette[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  // An empty record clears the stored table but leaves the images' palettes as they are.
  for (MirelGL::MGLImageObject* image : m_pImages)
    if (image && entries) image->SetPaletteTable(palette.GetData(), entries);
}

// Passes over n frames, decodes the one after them and sets m_nCurrentFrame. Palettes are applied
// on the way and do not count towards n. Passed-over references are kept because later frames are
// predicted from them; bidirectional frames are dropped because nothing refers to them. The result
// is 0 even if a frame failed to decode.
int32_t MGLMovieFilePlayer::AdvanceFrames(uint64_t n) {
  MSystem::SArray<PreloadBuffer*> passOver;
  const bool lossless = IsLossless();
  // 1. The frames passed over; only references may be needed later.
  for (uint64_t taken = 0; taken < n;) {
    PreloadBuffer* record = TakeNextFrame();
    if (!record) break;  // the stream ended: every further take is empty too
    const int32_t kind = GetFrameKind(record);
    if (kind == kindNone) {
      ApplyPalette(record);
      delete record;
      continue;
    }
    ++taken;
    if (kind == kindBidirectional) {
      delete record;
      continue;
    }
    // A lossless key frame makes every record before it unneeded.
    if (lossless && kind == kindKey) DeleteRecords(passOver);
    passOver.Add(record);
  }

  // 2. The frame to show next.
  PreloadBuffer* record = TakeNextFrame();
  while (record && GetFrameKind(record) == kindNone) {
    ApplyPalette(record);
    delete record;
    record = TakeNextFrame();
  }

  if (!record) {
    // 3. Past the end: the last frame is on show.
    const uint64_t last = GetFrameCount() ? GetFrameCount() - 1 : 0;
    // No further record will bring the held-back reference on show, so it gets the last index
    // here: 99 for a count of 100.
    m_nFrameIndex[m_nNewestReference] = last;
    m_nCurrentFrame = last;
  } else {
    const int32_t kind = GetFrameKind(record);
    // 4. Start from the last key frame passed over.
    if (lossless && kind == kindKey) DeleteRecords(passOver);
    int32_t key = -1;
    // Searches backwards for the latest key frame; with an empty list the body is not entered.
    for (uint32_t i = passOver.GetLength(); i-- > 0;) {
      if (GetFrameKind(passOver[i]) == kindKey) {
        key = static_cast<int32_t>(i);
        break;
      }
    }
    if (key >= 0) {
      const uint32_t k = static_cast<uint32_t>(key);
      if (lossless) {
        for (uint32_t i = 0; i < k; ++i) delete passOver[i];
        passOver.RemoveBetween(0, k);
      } else if (!(k + 1 == passOver.GetLength() && kind == kindBidirectional)) {
        // With P1 P2 I3 P4 passed over, P1 and P2 are dropped, I3 is decoded here and P4 in step
        // 5. If the key frame is the last one passed over and the frame to show is bidirectional,
        // nothing is skipped, since that frame also needs the reference before the key frame.
        DecodeFrame(passOver[k], decodePassOver);
        for (uint32_t i = 0; i <= k; ++i) delete passOver[i];
        passOver.RemoveBetween(0, k + 1);
      }
    }
    // 5. The references in between, then the frame itself.
    for (uint32_t i = 0; i < passOver.GetLength(); ++i) DecodeFrame(passOver[i], decodePassOver);
    // Decoding a reference swaps the newest slot, so step 6 finds the frame on show in the other
    // one. For I0 B1 B2 P3 B4 B5 P6, decoding P3 shows 0, B1 and B2 show themselves from slot 2,
    // and P6 shows 3.
    DecodeFrame(record, n > 0 ? decodePassOver : 0);
    // 6. The frame on show.
    if (lossless)
      m_nCurrentFrame = m_nFrameIndex[m_nNewestReference];
    else if (kind == kindBidirectional)
      m_nCurrentFrame = m_nFrameIndex[2];
    else
      m_nCurrentFrame = m_nFrameIndex[m_nNewestReference ^ 1];
  }
  // 7.
  delete record;
  DeleteRecords(passOver);
  return 0;
}

int32_t MGLMovieFilePlayer::ResetToFirstFrame() {
  // Cleared before the seek, which may already decode the key frame.
  m_bDecodeFailed = false;
  SeekKeyFrame(0, m_cursor);
  FillReadAhead();
  if (AdvanceFrames(0) != 0) return 1;
  // A movie whose first frames do not decode is refused.
  return m_bDecodeFailed || !GetCurrentImage() ? 1 : 0;
}

MirelGL::MGLImageObject* MGLMovieFilePlayer::GetCurrentImage() {
  // Running from slot 4 down finds a display picture before the reference with the same index.
  // Slot 0 is the fallback, and the only image of a lossless file.
  for (uint32_t slot = kFrameSlots - 1; slot >= 1; --slot)
    if (m_pImages[slot] && m_nFrameIndex[slot] == m_nCurrentFrame) return m_pImages[slot];
  return m_pImages[0];
}

uint64_t MGLMovieFilePlayer::GetSkippableFrames(uint64_t ms) {
  const uint64_t target = TimeToFrame(ms);
  if (target <= m_nCurrentFrame || m_nPendingBidirectional == -1) return 0;
  const uint64_t d = target - m_nCurrentFrame;
  // Only bidirectional frames still owed can be skipped. With 5 pending and a target 2 frames
  // ahead the result is 1; with 2 pending and a target 10 ahead it is 2.
  const uint64_t pending = static_cast<uint64_t>(m_nPendingBidirectional);
  return d < pending ? d - 1 : pending;
}

void MGLMovieFilePlayer::SeekSound(uint64_t frame) {
  if (!m_bSoundDelivery || !m_bHasSound) return;
  // Frame 90 of 300 in 10000 ms lies at 3000 ms, which is sample 132300 at 44100 per second.
  const uint64_t target = FrameToTime(frame) * m_mediaFile.soundInfo.samplesPerSecond / 1000;
  // The last sound key point not after the target. Without one the sound
  // of that time cannot be located: nothing is delivered until the next
  // record read ahead.
  const uint32_t n = m_soundKeys.GetLength();
  if (n == 0 || m_soundKeys[0].key > target) return;
  // The key at low never exceeds the target: with keys 0, 50, 100 and 150, a target of 120 ends at
  // 100.
  uint32_t low = 0, high = n;
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (m_soundKeys[middle].key <= target)
      low = middle;
    else
      high = middle;
  }
  // Copied, because AddKeyPoint below may shift the table's elements.
  const MovieKeyPoint point = m_soundKeys[low];

  const uint64_t readAhead = m_mediaFile.GetPosition();
  // Only the sound count is wound back; the loop counts it up again to the read-ahead position.
  // m_cursor.frame stays, because the frames passed here were already counted, and local counts
  // them for the index.
  m_cursor.sound = point.key;
  Cursor local{point.second, 0};
  m_mediaFile.Seek(static_cast<int64_t>(point.filePosition), 0);
  const uint32_t frameBytes = SoundFrameBytes();
  while (m_mediaFile.GetPosition() < readAhead) {
    const uint64_t start = m_mediaFile.GetPosition();
    if (m_mediaFile.Descend(nullptr) != 0) {
      // Damaged tail: back to where the read-ahead stands.
      m_mediaFile.Seek(static_cast<int64_t>(readAhead), 0);
      break;
    }
    if (m_mediaFile.IsCurrentChunkID(kZRITagImageFrame) || m_mediaFile.IsCurrentChunkID(kZRITagDiffFrame)) {
      m_mediaFile.Ascend();
      ++local.frame;
      local.sound = m_cursor.sound;
      NoteFrameRecord(local);
      continue;
    }
    if (m_mediaFile.IsCurrentChunkID(kZRITagSoundStream)) {
      QMABlockHeader header;
      if (ReadSoundHeader(header)) {
        if (header.IsKeyBlock() && !FindKeyPoint(m_soundKeys, m_cursor.sound))
          AddKeyPoint(m_soundKeys, MovieKeyPoint{m_cursor.sound, local.frame, start});
        const uint64_t first = m_cursor.sound, end = first + header.sampleCount;
        // Every record is decoded: the decoder's state runs on from one to the next.
        if (DecodeSoundRecord(header) && end > target) {
          // With target 132300, a record starting at 132000 and 4 bytes per sample frame, 1200
          // bytes are left out. Records ending at or before the target are decoded without output.
          const uint64_t skip = first >= target ? 0 : (target - first) * frameBytes;
          OutputSound(m_soundBuffer.GetData() + skip, static_cast<uint32_t>(m_soundBuffer.GetLength() - skip));
        }
        m_cursor.sound = end;
      }
    }
    m_mediaFile.Ascend();
  }
}

}  // namespace Kolmo
