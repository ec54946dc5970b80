/*
 * Writes an image, audio or movie container in one pass, then goes back to patch the header values
 * known only at the end. Control runs Open, BeginFileHeader, the header records, EndFileHeader,
 * BeginStream, the stream records and EndStream; the state member rejects calls out of that order.
 * The contained flags gathered while the header is written decide which coders BeginStream makes.
 * In a movie, sound waits in a queue and some lossy frames wait as images, until the next directly
 * coded frame brings both out ahead of its own record. EndStream settles what still waits, frees
 * the coders and rewrites the file header and sound record in place.
 */
#include "kolmo/mgl_media_file_writer.h"

#include <cstring>

#include "kolmo/media_encode_parameters.h"
#include "kolmo/zri_media_frame_encoder.h"
#include "zsl/zsl_bytes.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaFrameEncoder, "Kolmo::MGLMediaFrameEncoder")
SFILE_IMPLEMENT_NAMED_CLASS(MGLMediaFileWriter, "Kolmo::MGLMediaFileWriter")

MGLMediaFrameEncoder::~MGLMediaFrameEncoder() = default;
void MGLMediaFrameEncoder::SetParameter(const IMAGE_ENCODE_PARAMETER&) {}

namespace {

// The container's write mode.
constexpr uint32_t kWriteMode = 5;
constexpr uint32_t kBlockVersion = 1;

// Fields not assigned here stay zero through the empty initializer, so the stored header has no
// indeterminate bytes.
void StoreBlockHeader(uint8_t bytes[QMABlockHeader::kSize], bool key, uint32_t count) {
  QMABlockHeader header = {};
  header.version = kBlockVersion;
  header.flags = key ? QMABlockHeader::flagKeyBlock : 0;
  header.sampleCount = count;
  header.Store(bytes);
}

// Drains a queue into one array.
void TakeQueue(MSystem::SQueueBuffer& queue, MSystem::SArray<uint8_t>& bytes) {
  uint32_t n = queue.GetQueuedBytes();
  bytes.SetLength(n);
  // An empty queue is not read at all; a read that gives fewer bytes than announced shrinks the
  // array to what arrived.
  uint32_t got = n ? queue.Read(bytes.GetData(), n) : 0;
  bytes.SetLength(got);
}

}  // namespace

// In a destructor the virtual call binds to this class's Close, so an override in a derived class
// does not run here.
MGLMediaFileWriter::~MGLMediaFileWriter() { Close(); }

// The caller owns the new coder: stream coders are freed in DeleteCoders, the preview's coder in
// WritePreview itself.
MGLMediaFrameEncoder* MGLMediaFileWriter::CreateFrameEncoder() { return new ZRIMediaFrameEncoder; }
MGLSoundEncoder* MGLMediaFileWriter::CreateSoundEncoder() { return new MGLSoundEncoder; }

int32_t MGLMediaFileWriter::Open(MSystem::SFileInterface* file, uint32_t kind, bool ownsFile) {
  // Runs before the argument check, so even a call with a null file ends the earlier container and
  // leaves the writer closed with empty header members.
  Close();
  // A writer used before starts from empty header members.
  readFlags = 0;
  fileHeader = {};
  previewInfo = {};
  imageInfo = {};
  soundInfo = {};
  palette.SetLength(0);
  copyright = MSystem::SString();
  description = MSystem::SString();
  sequence.SetLength(0);
  if (!file) return 1;
  const Header header = MakeContainerHeader(kind);
  if (SChunkFile::Open(file, ownsFile, kWriteMode, &header) != 0) {
    if (ownsFile) delete file;
    return 1;
  }
  state = stateOpen;
  return 0;
}

int32_t MGLMediaFileWriter::BeginFileHeader(uint32_t keyInterval, uint32_t soundInterval, uint32_t distance) {
  if (state != stateOpen) return 1;
  keyFrameInterval = keyInterval;
  soundKeyInterval = soundInterval;
  // The distance is a divisor in WriteImageFrame, so 0 must not be stored. With 1 every remainder
  // is 0 and no frame is deferred.
  referenceDistance = distance ? distance : 1;
  if (int32_t result = Descend(kZRITagHeader)) return result;
  if (int32_t result = Descend(kZRITagFileHeader)) return result;
  // A first version that reserves the record's place. Flags, frame count and time are still
  // unknown; EndStream stores the same number of bytes over it, so the records behind it do not
  // move.
  fileHeader = {kZRIFileVersion, 0, keyInterval, 0, 0};
  uint8_t bytes[ZRIFileHeader::kSize];
  fileHeader.Store(bytes);
  Write(bytes, sizeof(bytes));
  // Closes just the inner record; the enclosing header record stays open for the records that
  // follow, until EndFileHeader.
  Ascend();
  readFlags = readFileHeader;
  sequenceWritten = false;
  framesWritten = 0;
  soundBlocksWritten = 0;
  soundInfoPosition = 0;
  totalSamples = 0;
  soundQueue.Clear();
  pendingSamples = 0;
  // Starts true so that the first sound block of a movie is marked as key.
  keySinceSound = true;
  state = stateHeader;
  return 0;
}

// Ascends even after a short write, so the nesting of records stays balanced for the next call. A
// failed descent passes on the container's code; a short write or failed ascent gives 1.
int32_t MGLMediaFileWriter::WriteRecord(const char* tag, const void* data, uint32_t bytes) {
  if (int32_t result = Descend(tag)) return result;
  uint32_t written = bytes ? Write(data, bytes) : 0;
  int32_t ascended = Ascend();
  return written == bytes && ascended == 0 ? 0 : 1;
}

int32_t MGLMediaFileWriter::WritePreviewInfo(const ZRIImageInfo& info) {
  if (state != stateHeader) return 1;
  previewInfo = info;
  uint8_t bytes[ZRIImageInfo::kSize];
  info.Store(bytes);
  if (int32_t result = WriteRecord(kZRITagPreviewInfo, bytes, sizeof(bytes))) return result;
  // Set after the record is written, so a failed write does not mark the preview header as
  // present. WritePreview later initializes its coder from previewInfo.
  readFlags |= readPreviewInfo;
  return 0;
}

int32_t MGLMediaFileWriter::WriteImageInfo(const ZRIImageInfo& info) {
  if (state != stateHeader) return 1;
  imageInfo = info;
  uint8_t bytes[ZRIImageInfo::kSize];
  info.Store(bytes);
  if (int32_t result = WriteRecord(kZRITagImageInfo, bytes, sizeof(bytes))) return result;
  readFlags |= readImageInfo;
  // Kept in memory for now: BeginStream reads this bit to create the frame coders and images, and
  // EndStream stores it in the file.
  fileHeader.containedFlags |= zriContainsImageInfo;
  return 0;
}

int32_t MGLMediaFileWriter::WriteSoundInfo(const QMASoundInfo& info) {
  if (state != stateHeader) return 1;
  // Taken before the descent, so it points at the start of the record. EndStream seeks back here
  // and descends again to fill in the final sample count.
  soundInfoPosition = GetPosition();
  soundInfo = info;
  uint8_t bytes[QMASoundInfo::kSize];
  info.Store(bytes);
  if (int32_t result = WriteRecord(kZRITagSoundInfo, bytes, sizeof(bytes))) return result;
  readFlags |= readSoundInfo;
  fileHeader.containedFlags |= zriContainsSoundInfo;
  return 0;
}

int32_t MGLMediaFileWriter::WriteCopyright(const char16_t* text, uint32_t length) {
  // The bound keeps 2 * length + 2 within 32 bits: the longest accepted text, 2147483646
  // characters, gives 4294967294. It also keeps the length within int32_t for the string. Null
  // text is accepted with length 0.
  if (state != stateHeader || (!text && length) || length > (UINT32_MAX - 2) / 2) return 1;
  copyright = MSystem::SString(text ? text : u"", static_cast<int32_t>(length));
  MSystem::SArray<uint8_t> bytes;
  EncodeTextRecord(bytes, text, length);
  if (int32_t result = WriteRecord(kZRITagCopyright, bytes.GetData(), bytes.GetLength())) return result;
  readFlags |= readCopyright;
  return 0;
}

// Null text is written as an empty description. The scan stops at the same bound as in
// WriteCopyright, so longer text is cut there rather than refused.
int32_t MGLMediaFileWriter::WriteDescription(const char16_t* text) {
  if (state != stateHeader) return 1;
  uint32_t length = 0;
  if (text)
    while (text[length] && length < (UINT32_MAX - 2) / 2) ++length;
  description = MSystem::SString(text ? text : u"", static_cast<int32_t>(length));
  MSystem::SArray<uint8_t> bytes;
  EncodeTextRecord(bytes, text, length);
  if (int32_t result = WriteRecord(kZRITagDescription, bytes.GetData(), bytes.GetLength())) return result;
  readFlags |= readDescription;
  return 0;
}

int32_t MGLMediaFileWriter::WriteSequence(const ZRISequenceEntry* entries, uint32_t count) {
  // The division keeps count * kSize from wrapping, which would allocate too small an array for
  // the loop below.
  if (state != stateHeader || (!entries && count) || count > UINT32_MAX / ZRISequenceEntry::kSize) return 1;
  MSystem::SArray<uint8_t> bytes;
  bytes.SetLength(count * ZRISequenceEntry::kSize);
  for (uint32_t i = 0; i < count; ++i) entries[i].Store(bytes.GetData() + i * ZRISequenceEntry::kSize);
  if (int32_t result = WriteRecord(kZRITagSequence, bytes.GetData(), bytes.GetLength())) return result;
  sequence.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) sequence[i] = entries[i];
  readFlags |= readSequence;
  // With a sequence the header's frame count is the number of entries; sequenceWritten keeps
  // EndStream from replacing it with the number of frames written.
  fileHeader.frameCount = count;
  sequenceWritten = true;
  return 0;
}

int32_t MGLMediaFileWriter::EndFileHeader() {
  if (state != stateHeader) return 1;
  // Taken before the ascent, at the end of the last record inside the header. EndStream returns
  // here before it closes the header record a second time, so that record ends where it did the
  // first time.
  headerEnd = GetPosition();
  Ascend();
  state = stateOpen;
  return 0;
}

void MGLMediaFileWriter::SetSoundParameters(const MGLSoundEncodeParameter& parameter) {
  // Stored as well as forwarded, so parameters given before BeginStream reach the encoder once it
  // exists.
  soundParameters = parameter;
  if (soundEncoder) soundEncoder->SetParameters(parameter);
}

void MGLMediaFileWriter::SetEncodeParameters(const IMAGE_ENCODE_PARAMETER& parameter) {
  keyParameters = parameter;
  // The bidirectional set is not forwarded below, because WriteDeferredFrames loads it into the
  // difference coder when it is needed.
  DeriveFrameParameters(keyParameters, diffParameters, bidirParameters);
  keyFrameThreshold = keyParameters.keyFrameThreshold;
  if (keyEncoder) keyEncoder->SetParameter(keyParameters);
  if (diffEncoder) diffEncoder->SetParameter(diffParameters);
}

MirelGL::MGLImage* MGLMediaFileWriter::NewFrameImage() {
  // Widened before negation because -INT32_MIN does not fit in 32 bits. That height becomes
  // 2147483648 here and is refused by the INT32_MAX test.
  const int64_t height = imageInfo.height < 0 ? -int64_t{imageInfo.height} : imageInfo.height;
  if (imageInfo.width <= 0 || height <= 0 || height > INT32_MAX) return nullptr;
  auto* image = new MirelGL::MGLImage;
  if (image->CreateImage(imageInfo.width, static_cast<int32_t>(height), imageInfo.formatType, imageInfo.bitsPerPixel,
                         0) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

MirelGL::MGLImage* MGLMediaFileWriter::TakeDeferralImage() {
  const uint32_t count = spareImages.GetLength();
  if (count == 0) return NewFrameImage();
  MirelGL::MGLImage* image = spareImages[count - 1];
  // The slot is emptied before the array shrinks, so the image leaves the list with the caller as
  // its one owner.
  spareImages.GetData()[count - 1] = nullptr;
  spareImages.SetLength(count - 1);
  // Cleared as a fresh image is: a frame of another size covers only part
  // of it, and the earlier frame's pixels must not show in the rest.
  bool cleared = false;
  {
    // The inner scope ends the lock's lifetime before the image is returned or deleted.
    MirelGL::MGLImageBuffer b;
    MirelGL::MGLImageBufferLock lock(image, b, MirelGL::MGLImageObject::lockReadWrite);
    if (lock.IsLocked() && b.pixels != nullptr && b.info.width > 0) {
      const int32_t lines = b.info.height < 0 ? -b.info.height : b.info.height;
      // Bits per line rounded up to whole bytes: 10 pixels of depth 1 give (10 + 7) / 8 = 2 bytes,
      // 3 pixels of depth 24 give (72 + 7) / 8 = 9.
      const size_t lineBytes = (size_t{static_cast<uint32_t>(b.info.width)} * b.info.depth + 7) / 8;
      for (int32_t y = 0; y < lines; ++y) std::memset(b.pixels + ptrdiff_t{y} * b.info.pitchLine, 0, lineBytes);
      cleared = true;
    }
  }
  if (cleared) return image;
  // An image that could not be cleared is dropped, and a new one takes its place.
  delete image;
  return NewFrameImage();
}

// Makes coders and frame images according to the records the header received. If one of them
// cannot be made, everything made so far is freed and the state stays open, outside any record.
int32_t MGLMediaFileWriter::BeginStream() {
  if (state != stateOpen) return 1;
  const uint32_t contained = fileHeader.containedFlags;
  if (contained & zriContainsImageInfo) {
    keyEncoder = CreateFrameEncoder();
    diffEncoder = CreateFrameEncoder();
    if (!keyEncoder || !diffEncoder || keyEncoder->Initialize(imageInfo) != 0 ||
        diffEncoder->Initialize(imageInfo) != 0) {
      DeleteCoders();
      return 1;
    }
    keyEncoder->SetParameter(keyParameters);
    diffEncoder->SetParameter(diffParameters);
  }
  if (contained & zriContainsSoundInfo) {
    soundEncoder = CreateSoundEncoder();
    if (!soundEncoder || soundEncoder->Open(&soundInfo) != 0) {
      DeleteCoders();
      return 1;
    }
    soundEncoder->SetParameters(soundParameters);
  }
  if (contained & zriContainsImageInfo) {
    referenceImage = NewFrameImage();
    reconstructionImage = NewFrameImage();
    currentImage = NewFrameImage();
    if (!referenceImage || !reconstructionImage || !currentImage) {
      DeleteCoders();
      return 1;
    }
  }
  state = stateStream;
  if (Descend(kZRITagStream) != 0) {
    EndStream(0);
    return 1;
  }
  return 0;
}

int32_t MGLMediaFileWriter::WritePalette(const uint32_t* entries, uint32_t count) {
  if (state != stateStream || (!entries && count) || count > UINT32_MAX / 4) return 1;
  MSystem::SArray<uint8_t> bytes;
  bytes.SetLength(count * 4);
  for (uint32_t i = 0; i < count; ++i) zslStore32(bytes.GetData() + 4 * i, entries[i]);
  if (WriteRecord(kZRITagPalette, bytes.GetData(), bytes.GetLength()) != 0) return 1;
  // The file header was written before the palette was known; this bit reaches the file through
  // the rewrite in EndStream.
  fileHeader.containedFlags |= zriContainsPalette;
  palette.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) palette[i] = entries[i];
  return 0;
}

// Locks the image for reading while the coder sends its bits to output, which is a memory queue or
// the container itself. Every path after a successful lock reaches the unlock, and any nonzero
// coder result is returned as 1.
int32_t MGLMediaFileWriter::EncodeFrame(MGLMediaFrameEncoder* coder, MirelGL::MGLImageObject* image, uint32_t flags,
                                        MSystem::SOutputStream* output) {
  if (!coder || !image) return 1;
  MirelGL::MGLImageInfo info;
  void* pixels = image->LockBuffer(&info, MirelGL::MGLImageObject::lockRead, nullptr);
  if (!pixels) return 1;
  MGLEncodeBitStream bits(kBitStreamBuffer);
  bits.AttachOutputStream(output);
  int32_t result = coder->EncodeImage(info, pixels, &bits, flags);
  // The bit stream buffers its output, so without the flush the end of the coding would be missing
  // from output.
  if (result == 0 && bits.Flush() != 0) result = 1;
  image->UnlockBuffer(MirelGL::MGLImageObject::lockRead);
  return result == 0 ? 0 : 1;
}

// The queue is drained even when coding fails, so coding may then hold a partial result; callers
// test the return value before using it.
int32_t MGLMediaFileWriter::EncodeToMemory(MGLMediaFrameEncoder* coder, MirelGL::MGLImageObject* image,
                                           uint32_t flags, Coding& coding) {
  MSystem::SQueueBuffer queue;
  int32_t result = EncodeFrame(coder, image, flags, &queue);
  TakeQueue(queue, coding);
  return result;
}

int32_t MGLMediaFileWriter::WritePreview(MirelGL::MGLImageObject* image, uint32_t flags) {
  if (state != stateStream) return 1;
  if (Descend(kZRITagPreview) != 0) return 1;
  // The preview has its own header, so it gets a temporary coder; the stream's coders are
  // initialized for imageInfo. Its bits go straight into the open record instead of through
  // memory.
  MGLMediaFrameEncoder* coder = CreateFrameEncoder();
  int32_t result = coder && coder->Initialize(previewInfo) == 0 ? EncodeFrame(coder, image, flags, this) : 1;
  if (coder) coder->Delete();
  delete coder;
  Ascend();
  return result;
}

int32_t MGLMediaFileWriter::WriteSound(const void* samples, uint32_t count) {
  if (state != stateStream || !soundEncoder || (!samples && count)) return 1;
  // Bytes of one sample across all channels: 2 channels of 16 bits give 4. The 64-bit type keeps
  // the product with count from wrapping.
  const uint64_t frameBytes = uint64_t{soundInfo.channelCount} * soundInfo.bitsPerSample / 8;
  const uint64_t bytes = frameBytes * count;
  // In a movie the sound is just queued; WriteImageFrame or EndStream writes it. Both sums are
  // tested before anything is queued, so a refused call leaves the queue and the sample count in
  // step.
  if (fileHeader.containedFlags & zriContainsImageInfo) {
    if (bytes > UINT32_MAX - soundQueue.GetQueuedBytes() || count > UINT32_MAX - pendingSamples) return 1;
    if (bytes) soundQueue.Write(samples, static_cast<uint32_t>(bytes));
    pendingSamples += count;
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(samples);
  // The body runs at least once, so a call with count 0 still writes one record with no samples.
  // Longer input is split: kQMAMaxRecordSamples + 10 samples become a full record and one of 10.
  do {
    const uint32_t part = count < kQMAMaxRecordSamples ? count : kQMAMaxRecordSamples;
    // Keys are counted in records, not calls: with an interval of 60, records 0, 60 and 120 are
    // keys. Interval 0 leaves the first record as the one key.
    const bool key = soundBlocksWritten == 0 || (soundKeyInterval != 0 && soundBlocksWritten % soundKeyInterval == 0);
    if (WriteSoundRecord(p, part, key) != 0) return 1;
    p += part * frameBytes;
    count -= part;
  } while (count != 0);
  return 0;
}

int32_t MGLMediaFileWriter::WriteSoundRecord(const void* samples, uint32_t count, bool key) {
  if (Descend(kZRITagSoundStream) != 0) return 1;
  uint8_t head[QMABlockHeader::kSize];
  StoreBlockHeader(head, key, count);
  int32_t result = Write(head, sizeof(head)) == sizeof(head) ? 0 : 1;
  if (result == 0) {
    QMABlockHeader header;
    // The encoder's header is loaded from the bytes just written, so it codes with the values the
    // file holds.
    header.Load(head);
    MGLEncodeBitStream bits(kBitStreamBuffer);
    bits.AttachOutputStream(this);
    result = soundEncoder->EncodeBlock(&bits, &header, samples) == 0 && bits.Flush() == 0 ? 0 : 1;
  }
  // Counts advance for complete records only, since soundBlocksWritten places the next key and
  // totalSamples becomes the sample count in the sound header.
  if (result == 0) {
    ++soundBlocksWritten;
    totalSamples += count;
  }
  Ascend();
  return result;
}

int32_t MGLMediaFileWriter::WriteQueuedSound() {
  if (pendingSamples == 0) return 0;
  MSystem::SArray<uint8_t> samples;
  TakeQueue(soundQueue, samples);
  const uint32_t frameBytes = soundInfo.channelCount * soundInfo.bitsPerSample / 8;
  const uint8_t* p = samples.GetData();
  uint32_t count = pendingSamples;
  int32_t result = soundEncoder ? 0 : 1;
  while (result == 0 && count != 0) {
    const uint32_t part = count < kQMAMaxRecordSamples ? count : kQMAMaxRecordSamples;
    result = WriteSoundRecord(p, part, keySinceSound);
    // One key flag covers the whole queue: if the sound needs several records, the first carries
    // it and the others are plain.
    keySinceSound = false;
    p += uint64_t{part} * frameBytes;
    count -= part;
  }
  // The queue is emptied on failure too, so sound that could not be written is not tried again at
  // the next frame.
  soundQueue.Clear();
  pendingSamples = 0;
  return result;
}

int32_t MGLMediaFileWriter::EncodeLosslessDifference(Coding& coding) {
  // The difference goes into a frame image of its own: the current frame
  // stays as it is for the key coding and the next reference.
  MirelGL::MGLImage* difference = NewFrameImage();
  if (!difference) return 1;
  MirelGL::MGLImageInfo current, reference, target;
  auto* a = static_cast<const uint8_t*>(currentImage->LockBuffer(&current, MirelGL::MGLImageObject::lockRead, nullptr));
  auto* b =
      static_cast<const uint8_t*>(referenceImage->LockBuffer(&reference, MirelGL::MGLImageObject::lockRead, nullptr));
  auto* d = static_cast<uint8_t*>(difference->LockBuffer(&target, MirelGL::MGLImageObject::lockReadWrite, nullptr));
  int32_t result = 1;
  if (a && b && d && current.width == reference.width && current.height == reference.height &&
      current.width == target.width && current.height == target.height && current.depth == target.depth &&
      reference.depth == target.depth) {
    const uint64_t lineBytes = (uint64_t{static_cast<uint32_t>(current.width)} * current.depth + 7) / 8;
    for (int32_t y = 0; y < current.height; ++y) {
      const uint8_t* la = a + int64_t{y} * current.pitchLine;
      const uint8_t* lb = b + int64_t{y} * reference.pitchLine;
      uint8_t* ld = d + int64_t{y} * target.pitchLine;
      // The difference wraps modulo 256 and loses nothing: 5 - 250 is stored as 11, and 250 + 11
      // wraps back to 5.
      for (uint64_t x = 0; x < lineBytes; ++x) ld[x] = static_cast<uint8_t>(la[x] - lb[x]);
    }
    result = 0;
  }
  // Each image is unlocked only if its own lock succeeded, and before EncodeToMemory takes a new
  // lock on the difference image.
  if (d) difference->UnlockBuffer(MirelGL::MGLImageObject::lockReadWrite);
  if (b) referenceImage->UnlockBuffer(MirelGL::MGLImageObject::lockRead);
  if (a) currentImage->UnlockBuffer(MirelGL::MGLImageObject::lockRead);
  if (result == 0) result = EncodeToMemory(diffEncoder, difference, 0, coding);
  delete difference;
  return result;
}

void MGLMediaFileWriter::WriteDeferredFrames() {
  // The difference coder is shared with ordinary difference frames, so WriteImageFrame loads
  // diffParameters again before it next uses it.
  if (deferredImages.GetLength()) diffEncoder->SetParameter(bidirParameters);
  for (uint32_t i = 0; i < deferredImages.GetLength(); ++i) {
    MirelGL::MGLImage* frame = deferredImages[i];
    const uint32_t flags = deferredFlags[i] | kMediaFrameDifference;
    // Coded to memory first: a frame that fails leaves no record behind.
    Coding coding;
    // Here referenceImage is the reference before the deferred frames and reconstructionImage the
    // one after them. A failure is noted for WriteImageFrame to return, and the remaining frames
    // are still coded.
    if (diffEncoder->AnalyzeDifferentialFrame(frame, referenceImage, reconstructionImage) < 0 ||
        EncodeToMemory(diffEncoder, frame, flags, coding) != 0 ||
        WriteRecord(kZRITagDiffFrame, coding.GetData(), coding.GetLength()) != 0)
      m_bDeferredFailed = true;
  }
  for (uint32_t i = 0; i < deferredImages.GetLength(); ++i) {
    spareImages.Add(deferredImages[i]);
    // The image now belongs to spareImages; an emptied slot keeps RemoveAll from freeing it
    // through this list as well.
    deferredImages.GetData()[i] = nullptr;
  }
  deferredImages.RemoveAll();
  deferredFlags.SetLength(0);
}

// The order matters: the coding is decoded against the old reference, and the deferred frames need
// both old and new, so referenceImage is replaced last. If decoding fails, the deferred frames
// stay listed for the next reference frame.
void MGLMediaFileWriter::UpdateLossyReference(const Coding& coding, bool difference) {
  const uint32_t flags = kMediaFrameReconstruct | (difference ? kMediaFrameDifference : 0);
  const bool decoded =
      keyEncoder->DecodeFrame(coding.GetData(), coding.GetLength(), flags, referenceImage, reconstructionImage) == 0;
  // The reference becomes the mean of decoded and source pixels: a decoded byte of 100 and a
  // source byte of 104 give 102.
  keyEncoder->AverageImages(reconstructionImage, currentImage);
  if (decoded) WriteDeferredFrames();
  referenceImage->CopyImage(reconstructionImage, 0, 0, nullptr);
}

int32_t MGLMediaFileWriter::WriteImageFrame(MirelGL::MGLImageObject* image) {
  if (state != stateStream || !keyEncoder || !image) return 1;
  const uint32_t n = framesWritten;
  // With an interval of 15, frames 0, 15 and 30 are keys. Interval 0 leaves frame 0 as the one
  // scheduled key, though a later frame can still become one through the tests below.
  bool key = n == 0 || (keyFrameInterval != 0 && n % keyFrameInterval == 0);
  const bool lossy = IsLossy();

  // With a distance of 3, frames 1 and 2 after a key are deferred and frame 3 is coded as a
  // reference, since (2 + 1) % 3 is 0. A scheduled key is never deferred, so it also serves as the
  // second reference for frames waiting before it.
  if (lossy && !key && (framesSinceKey + 1) % referenceDistance != 0) {
    // The picture is copied because it is coded in a later call, when the caller's image may have
    // changed.
    MirelGL::MGLImage* frame = TakeDeferralImage();
    if (!frame || frame->CopyImage(image, 0, 0, nullptr) != 0) {
      delete frame;
      return 1;
    }
    deferredImages.Add(frame);
    deferredFlags.Add(0);
    ++framesWritten;
    ++framesSinceKey;
    return 0;
  }

  if (currentImage->CopyImage(image, 0, 0, nullptr) != 0) return 1;
  Coding differenceCoding;
  if (!key) {
    if (!lossy) {
      diffEncoder->SetParameter(diffParameters);
      if (EncodeLosslessDifference(differenceCoding) != 0) return 1;
    } else {
      // Needed because the last deferred frames may have left the bidirectional parameters in this
      // coder.
      diffEncoder->SetParameter(diffParameters);
      int64_t largest = diffEncoder->AnalyzeDifferentialFrame(currentImage, referenceImage, nullptr);
      if (largest < 0) return 1;
      // At or above the threshold the frame becomes a key at once and no difference coding is
      // made.
      if (largest >= keyFrameThreshold)
        key = true;
      else if (EncodeToMemory(diffEncoder, currentImage, kMediaFrameDifference, differenceCoding) != 0)
        return 1;
    }
  }
  Coding keyCoding;
  keyEncoder->SetParameter(keyParameters);
  // Made for difference frames too, because the size rule below compares both codings.
  if (EncodeToMemory(keyEncoder, currentImage, 0, keyCoding) != 0) return 1;

  if (key) {
    framesSinceKey = 0;
  } else {
    const uint32_t s = ++framesSinceKey;
    const uint64_t size = differenceCoding.GetLength();
    // A lossy key may be larger the further the last key lies back. With distance 3 and a
    // difference of 800 bytes, the limit is (1 + 7) * 800 / 8 = 800 at s = 3 and (4 + 7) * 800 / 8
    // = 1100 at s = 12. Lossless frames compare plain sizes, and a tie keeps the difference.
    const uint64_t limit = lossy ? (uint64_t{s / referenceDistance} + 7) * size / 8 : size;
    if (keyCoding.GetLength() < limit) {
      key = true;
      framesSinceKey = 0;
    }
  }
  ++framesWritten;
  const Coding& kept = key ? keyCoding : differenceCoding;

  m_bDeferredFailed = false;
  if (lossy)
    UpdateLossyReference(kept, !key);
  else
    referenceImage->CopyImage(currentImage, 0, 0, nullptr);

  // Updated before the sound is written, so the block placed in front of a key frame already
  // carries the key flag. Deferred frames were written above, so the file order is deferred
  // frames, sound, this frame.
  keySinceSound = keySinceSound || key;
  WriteQueuedSound();
  int32_t result = WriteRecord(key ? kZRITagImageFrame : kZRITagDiffFrame, kept.GetData(), kept.GetLength());
  return result == 0 && !m_bDeferredFailed ? 0 : 1;
}

int32_t MGLMediaFileWriter::EndStream(uint32_t totalTime) {
  if (state != stateStream) return 1;
  int32_t result = 0;
  if (uint32_t count = deferredImages.GetLength()) {
    // The last deferred frame closes the stream as a key frame; it was
    // counted when deferred and is counted again when written.
    MirelGL::MGLImage* last = deferredImages[count - 1];
    deferredImages.GetData()[count - 1] = nullptr;
    deferredImages.SetLength(count - 1);
    deferredFlags.SetLength(count - 1);
    --framesWritten;
    const uint32_t interval = keyFrameInterval;
    // An interval of 1 divides every frame number, so the frame is coded as a key and cannot be
    // deferred again. If frames 4 and 5 wait, 5 is written as the key and 4 is coded between
    // references 3 and 5.
    keyFrameInterval = 1;
    if (WriteImageFrame(last) != 0) result = 1;
    keyFrameInterval = interval;
    delete last;
  }
  // Writes sound queued after the last frame, or in a movie that received no frame.
  if (WriteQueuedSound() != 0) result = 1;
  // Deferred frames still listed had no reference decoded after them.
  if (deferredImages.GetLength()) result = 1;
  DeleteCoders();

  Ascend();
  state = stateOpen;
  // The stream record is closed, so the header records can be entered again from the start and
  // overwritten with values of the same size.
  Seek(0, 0);
  if (Descend(kZRITagHeader) != 0 || Descend(kZRITagFileHeader) != 0) return 1;
  if (!sequenceWritten) fileHeader.frameCount = framesWritten;
  fileHeader.totalTime = totalTime;
  uint8_t bytes[ZRIFileHeader::kSize];
  fileHeader.Store(bytes);
  if (Write(bytes, sizeof(bytes)) != sizeof(bytes)) result = 1;
  Ascend();
  if (fileHeader.containedFlags & zriContainsSoundInfo) {
    // The position was recorded inside the open header record, so the seek and descent happen at
    // that same depth.
    Seek(static_cast<int64_t>(soundInfoPosition), 0);
    if (Descend(kZRITagSoundInfo) == 0) {
      soundInfo.sampleCount = totalSamples;
      uint8_t info[QMASoundInfo::kSize];
      soundInfo.Store(info);
      if (Write(info, sizeof(info)) != sizeof(info)) result = 1;
      Ascend();
    } else {
      result = 1;
    }
  }
  Seek(static_cast<int64_t>(headerEnd), 0);
  Ascend();
  return result;
}

// Also runs after a BeginStream that failed halfway, so each pointer may be null. Pointers are
// reset after deletion, which lets Close call this again. Queued sound is left alone;
// BeginFileHeader clears it.
void MGLMediaFileWriter::DeleteCoders() {
  for (MGLMediaFrameEncoder** coder : {&keyEncoder, &diffEncoder}) {
    if (*coder) (*coder)->Delete();
    delete *coder;
    *coder = nullptr;
  }
  if (soundEncoder) soundEncoder->Close();
  delete soundEncoder;
  soundEncoder = nullptr;
  delete referenceImage;
  delete reconstructionImage;
  delete currentImage;
  referenceImage = reconstructionImage = currentImage = nullptr;
  deferredImages.RemoveAll();
  deferredFlags.SetLength(0);
  spareImages.RemoveAll();
}

void MGLMediaFileWriter::Close() {
  DeleteCoders();
  // The container is closed only if Open succeeded, so a repeated Close, or one on a writer never
  // opened, does not reach it.
  if (state != stateClosed) SChunkFile::Close();
  state = stateClosed;
}

}  // namespace Kolmo
