// The binary form of a pose: a chunk file (format 0x03001300) whose
// top-level records are "metainfo", "pose    " (joints), "morphing",
// "mesh_sel" and "material", each table record a "strings " sub-record
// followed by one sub-record per entry. All numbers little-endian.
//
// Joint record: an 80-byte header {name index, flags (bit 0 disabled,
// 0x8000 a body length follows), the rotation as nine doubles (written
// for other readers, never read)}, then either {length L, L bytes of which
// the first 192 at most are the body} or the 112-byte short body, then the
// animation sub-records, each {reserved, frame count} and the frames.
//
// Reading trusts no count: every array is sized to at most what the rest
// of its record can hold, so a lying count reads what is there and leaves
// nothing large allocated; entries whose header or body is cut off, or
// whose key index names no string, are skipped.
#include <cstring>

#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/model/s3d_matrix_decomposition.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/modelfile/mgl_string_table_chunk.h"
#include "system/s_chunk_file.h"

// Load32, Put32, DecodeBody and EncodeBody copy bytes straight between memory and file without
// swapping, so on a big-endian build every number would come out reversed.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the pose records are copied as little-endian values");

namespace MirelGL {

using MSystem::SChunkFile;
using MSystem::SObjectArray;
using MSystem::SString;

namespace {

// Passed to SChunkFile::Open when writing; ReadPose passes 0 in the same place.
constexpr uint32_t kChunkWriteMode = 0x85;
// Two 32-bit words and nine doubles: 8 + 72 = 80. WriteJointPoseChunk writes the same 80 bytes
// piece by piece, so a change here needs one there.
constexpr uint32_t kJointHeaderSize = 80;
constexpr uint32_t kJointBodySize = 192;
constexpr uint32_t kJointShortBodySize = 112;
constexpr uint32_t kJointDisabled = 0x0001;
constexpr uint32_t kJointHasLength = 0x8000;
// Four words: key index, index of the target's own name, flags with disabled in bit 0, and a word
// written as 0.
constexpr uint32_t kTargetHeaderSize = 16;
// Four words: key index, flags, sequence length, and a word written as 0.
constexpr uint32_t kMeshSwitchHeaderSize = 16;
// Five words, with the flags before the key index, unlike the mesh record: flags, key index,
// material name count, sequence length, and a word written as 0.
constexpr uint32_t kMaterialSwitchHeaderSize = 20;
constexpr uint32_t kAnimationHeaderSize = 8;
// Mesh and material switches keep disabled in this bit, while joints and morph targets keep it in
// bit 0, so the constants are not interchangeable.
constexpr uint32_t kSwitchDisabled = 0x80;
constexpr uint32_t kSwitchVisible = 0x01;

// Byte offsets of the joint body.
constexpr uint32_t kBodyRotation = 0;
// The fields lie end to end: 32 + 24 = 56, 56 + 24 = 80, 80 + 24 = 104, 104 + 8 = 112. The short
// body therefore ends exactly where phys_blend begins.
constexpr uint32_t kBodyScale = 32;
constexpr uint32_t kBodyOffset = 56;
constexpr uint32_t kBodyBoneHandle = 80;
constexpr uint32_t kBodyZRotation = 104;
constexpr uint32_t kBodyPhysBlend = 112;
constexpr uint32_t kBodyFlags = 120;
constexpr uint32_t kBodyOriginalMatrix = 124;

uint32_t Load32(const uint8_t* p) {
  // Going through memcpy keeps the load valid at any alignment; callers pass offsets into plain
  // byte arrays.
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads n bytes whole (across short reads of the file).
bool ReadExact(SChunkFile* file, void* buffer, uint64_t n) {
  uint8_t* to = static_cast<uint8_t*>(buffer);
  while (n) {
    // The file takes 32-bit sizes while n is 64-bit, so a long read goes in steps of at most 1
    // GiB.
    const uint32_t step = n > 0x40000000u ? 0x40000000u : uint32_t(n);
    const uint32_t got = file->Read(to, step);
    // Nothing read with bytes still wanted means the data ended early. The buffer may be partly
    // filled by then, so callers that need a whole header must test the result. A request for zero
    // bytes never gets here and succeeds.
    if (got == 0) return false;
    to += got;
    n -= got;
  }
  return true;
}

// The bytes of the current record after the position.
uint64_t Remaining(SChunkFile* file) {
  // The comparison comes before the subtraction because both values are unsigned: a position past
  // the end would otherwise wrap to a huge remainder.
  const uint64_t length = file->GetLength(), position = file->GetPosition();
  return length > position ? length - position : 0;
}

// How many elements of size bytes to take for a count: no more than the
// rest of the record holds, and no more than one array can index.
uint32_t Fitting(SChunkFile* file, uint64_t count, uint32_t size) {
  // With 100 bytes left and 32-byte elements, a count of 1000 becomes 3; the 4 bytes over are left
  // unread.
  uint64_t most = Remaining(file) / size;
  // Keeps the element count times the size within 32 bits as well.
  if (most > UINT32_MAX / size) most = UINT32_MAX / size;
  return uint32_t(count < most ? count : most);
}

// Sets the array's length to a count cut to what the record holds and
// reads its elements; a short read leaves the rest zero.
template <class T>
void ReadArray(SChunkFile* file, MSystem::SArray<T>& array, uint64_t count) {
  // The count is cut before SetLength, so the allocation follows the bytes present in the record
  // and not the number the file claims.
  const uint32_t n = Fitting(file, count, sizeof(T));
  array.SetLength(n);
  if (n) ReadExact(file, array.GetData(), uint64_t(n) * sizeof(T));
}

bool Usable(const SObjectArray<SString>& strings, uint32_t index) {
  // Both tests are needed: an index can lie inside the table and still find a null slot.
  return index < strings.GetLength() && strings.GetAt(index) != nullptr;
}

// A copy of string index, or an empty string for an unusable index.
SString* CopyOf(const SObjectArray<SString>& strings, uint32_t index) {
  return Usable(strings, index) ? new SString(*strings.GetAt(index)) : new SString(u"");
}

// Descends into "strings " (passing over what comes before it) and reads
// the table; false when there is none.
bool ReadStrings(SChunkFile* file, SObjectArray<SString>& strings) {
  if (file->Descend("strings ") != 0) return false;
  mglReadStringTableChunk(file, strings);
  // Leaving the table puts the file back at the level of the section, so that the caller's next
  // Descend(nullptr) finds the entry records.
  file->Ascend();
  return true;
}

// Fills the joint's fields from the first n bytes of a body. A field that does not fit whole
// inside n is left as the JointPose constructor set it, which is how short and cut-down bodies get
// their defaults.
void DecodeBody(const uint8_t* body, uint32_t n, JointPose& e) {
  const auto take = [&](uint32_t at, void* field, uint32_t size) {
    // For the 112-byte body, z_rotation fits (104 + 8 = 112) and is copied, but phys_blend would
    // end at 120, so it and the fields after it are skipped.
    if (at + size <= n) std::memcpy(field, body + at, size);
  };
  take(kBodyRotation, &e.rotation, 32);
  take(kBodyScale, &e.scale, 24);
  take(kBodyOffset, &e.offset, 24);
  take(kBodyBoneHandle, &e.bone_handle, 24);
  take(kBodyZRotation, &e.z_rotation, 8);
  take(kBodyPhysBlend, &e.phys_blend, 8);
  take(kBodyFlags, &e.flags, 4);
  take(kBodyOriginalMatrix, &e.original_matrix, 64);
}

// The counterpart of DecodeBody, using the same offsets and sizes; the two must change together.
// The buffer must hold kJointBodySize bytes.
void EncodeBody(const JointPose& e, uint8_t* body) {
  // The last field ends at 124 + 64 = 188, so clearing first gives the remaining 4 of the 192
  // bytes a fixed value instead of stack contents.
  std::memset(body, 0, kJointBodySize);
  std::memcpy(body + kBodyRotation, &e.rotation, 32);
  std::memcpy(body + kBodyScale, &e.scale, 24);
  std::memcpy(body + kBodyOffset, &e.offset, 24);
  std::memcpy(body + kBodyBoneHandle, &e.bone_handle, 24);
  std::memcpy(body + kBodyZRotation, &e.z_rotation, 8);
  std::memcpy(body + kBodyPhysBlend, &e.phys_blend, 8);
  std::memcpy(body + kBodyFlags, &e.flags, 4);
  std::memcpy(body + kBodyOriginalMatrix, &e.original_matrix, 64);
}

// The body functions use 32, 24 and 64 as literal sizes. If one of these types grew, they would
// copy part of a value; if one shrank, they would run past its end.
static_assert(sizeof(S3DQuaternion) == 32 && sizeof(S3DVector) == 24 && sizeof(S4DFloatMatrix) == 64,
              "the pose records copy these values whole");

// The animation sub-records in the order they are written.
enum Track : uint32_t { trackMatrix, trackRotation, trackOffset, trackScale, trackPhysBlend, trackCount };
// Indexed by Track, so the ids must stay in the order of the enum; reading and writing both go
// through this table.
const char* const kTrackIds[trackCount] = {"animat44", "anirotqt", "anitvec3", "anizoom3", "aniphybl"};

void ReadAnimationRecord(SChunkFile* file, JointPose& e) {
  // Looks the record's id up in kTrackIds. An unknown id runs to trackCount and returns without
  // reading anything; the caller's Ascend then passes over the record.
  uint32_t track = 0;
  while (track < trackCount && !file->IsCurrentChunkID(kTrackIds[track])) ++track;
  if (track == trackCount) return;
  uint8_t header[kAnimationHeaderSize];
  if (!ReadExact(file, header, sizeof(header))) return;
  // The first header word is reserved and ignored. The count is in frames, and ReadArray turns it
  // into bytes by the element type of the array chosen below.
  const uint32_t count = Load32(header + 4);
  switch (track) {
    case trackMatrix: ReadArray(file, e.matrix_frames, count); break;
    case trackRotation: ReadArray(file, e.rotation_frames, count); break;
    case trackOffset: ReadArray(file, e.offset_frames, count); break;
    case trackScale: ReadArray(file, e.scale_frames, count); break;
    // Only trackPhysBlend can arrive here, since trackCount has already returned.
    default: ReadArray(file, e.phys_blend_frames, count); break;
  }
}

// Writes the chunk file's output and remembers the first short write.
class RecordWriter {
 public:
  explicit RecordWriter(SChunkFile* file) : m_file(file) {}
  void Put(const void* data, uint64_t n) {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    while (n && !m_failed) {
      const uint32_t step = n > 0x40000000u ? 0x40000000u : uint32_t(n);
      // A failure is sticky: from here on Put, Begin, End and Strings do nothing. Callers can thus
      // write a whole section in a straight line and ask Result once at the end.
      if (m_file->Write(from, step) != step) m_failed = true;
      from += step;
      n -= step;
    }
  }
  void Put32(uint32_t v) { Put(&v, 4); }
  void Begin(const char* id) {
    if (!m_failed && m_file->Descend(id) != 0) m_failed = true;
  }
  void End() {
    if (!m_failed && m_file->Ascend() != 0) m_failed = true;
  }
  void Strings(const MSystem::SPointerArray<SString>& strings) {
    Begin("strings ");
    // The table goes in a sub-record of its own because ReadStrings looks for that id before it
    // reads any entry.
    if (!m_failed && mglWriteStringTableChunk(m_file, strings) != 0) m_failed = true;
    End();
  }
  int32_t Result() const { return m_failed ? 1 : 0; }

 private:
  SChunkFile* m_file;
  bool m_failed = false;
};

template <class T>
void PutTrack(RecordWriter& out, Track track, const MSystem::SArray<T>& frames) {
  // An empty track gets no record at all, and the reader then leaves that array of a new joint
  // empty.
  if (!frames.GetLength()) return;
  out.Begin(kTrackIds[track]);
  out.Put32(0);
  // The count is in elements, not bytes, to match what ReadAnimationRecord hands to ReadArray.
  out.Put32(frames.GetLength());
  out.Put(frames.GetData(), uint64_t(frames.GetLength()) * sizeof(T));
  out.End();
}

}  // namespace

// ---------------------------------------------------------------- whole files

int32_t S3DModelPose::LoadPose(const char16_t* path) {
  MSystem::SFileInterface* file = mglOpenFileForReading(path);
  if (!file) return 1;
  const int32_t result = ReadPose(file);
  // ReadPose does not delete the file it is given, so it is deleted here, after the chunk reader
  // over it has been closed.
  delete file;
  return result;
}

int32_t S3DModelPose::ReadPose(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SChunkFile chunks;
  if (chunks.Open(file, false, 0, nullptr) != 0) return 1;
  int32_t result = 1;
  // A file of another format fails before ReadPoseChunks runs, so the present pose is not cleared.
  if (chunks.GetHeader().GetFormat() == kFileFormat) result = ReadPoseChunks(&chunks);
  chunks.Close();
  return result;
}

int32_t S3DModelPose::ReadPoseChunks(SChunkFile* file) {
  if (!file) return 1;
  // The old pose is gone from this point. If a later section fails, the sections read before it
  // stay in place beside the error result.
  Clear();
  using Reader = int32_t (S3DModelPose::*)(SChunkFile*);
  static const struct {
    const char* id;
    Reader read;
  } kReaders[] = {{"metainfo", &S3DModelPose::ReadMetaInfoChunk},
                  {"pose    ", &S3DModelPose::ReadJointPoseChunk},
                  {"morphing", &S3DModelPose::ReadMorphTargetChunk},
                  {"mesh_sel", &S3DModelPose::ReadMeshSelectorChunk},
                  {"material", &S3DModelPose::ReadMaterialSelectorChunk}};
  // Sections may come in any order, and one with an unknown id falls to ReadUnknownChunk, which
  // reports success so that loading goes on.
  while (file->Descend(nullptr) == 0) {
    Reader read = &S3DModelPose::ReadUnknownChunk;
    for (const auto& reader : kReaders) {
      if (file->IsCurrentChunkID(reader.id)) read = reader.read;
    }
    const int32_t result = (this->*read)(file);
    // Ascend comes before the result is tested, so the file is back at the top level on failure
    // too.
    file->Ascend();
    if (result != 0) return result;
  }
  return 0;
}

int32_t S3DModelPose::ReadMetaInfoChunk(SChunkFile* file) {
  if (!file) return 1;
  uint8_t bytes[12];
  if (!ReadExact(file, bytes, sizeof(bytes))) return 1;
  // The order of the three words must match WriteMetaInfoChunk: reserved, duration, frame ratio.
  SetMetaInfo({Load32(bytes), Load32(bytes + 4), Load32(bytes + 8)});
  return 0;
}

int32_t S3DModelPose::ReadJointPoseChunk(SChunkFile* file) {
  if (!file) return 1;
  SObjectArray<SString> strings;
  // A section without a string table fails the load, since no entry could be named. This comes
  // before the removal, so the joints are untouched in that case.
  if (!ReadStrings(file, strings)) return 1;
  RemoveAllJointPoses();
  while (file->Descend(nullptr) == 0) {
    if (file->IsCurrentChunkID("joint")) {
      uint8_t header[kJointHeaderSize];
      uint8_t body[kJointBodySize] = {};
      // The short size holds unless the flags announce a length, in which case it is replaced
      // below.
      uint32_t bodyBytes = kJointShortBodySize;
      // The variable whole carries success through the steps below: once a read is cut off, the
      // later reads are skipped, no entry is made, and the loop moves on to the next record.
      bool whole = ReadExact(file, header, sizeof(header));
      const uint32_t flags = whole ? Load32(header + 4) : 0;
      if (whole && (flags & kJointHasLength)) {
        uint8_t length[4];
        whole = ReadExact(file, length, sizeof(length));
        const uint32_t declared = whole ? Load32(length) : 0;
        // A declared length of 200 reads 192 bytes and later skips 8. A declared length of 100
        // reads 100, and DecodeBody leaves out the fields that end beyond that.
        bodyBytes = declared < kJointBodySize ? declared : kJointBodySize;
        whole = whole && ReadExact(file, body, bodyBytes);
        // The unread tail of a longer body has to be passed over, because the animation
        // sub-records begin right after it.
        if (whole && declared > bodyBytes) file->Seek(int64_t(declared - bodyBytes), 1);
      } else if (whole) {
        whole = ReadExact(file, body, bodyBytes);
      }
      const uint32_t name = whole ? Load32(header) : 0;
      if (whole && Usable(strings, name)) {
        JointPose* entry = new JointPose;
        if (entry) {
          DecodeBody(body, bodyBytes, *entry);
          entry->disabled = (flags & kJointDisabled) != 0;
          // The pose is given this very object, not a copy: the loop below goes on filling the
          // tracks through the same pointer.
          SetJointPoseAs(strings.GetAt(name)->GetString(), entry);
          while (file->Descend(nullptr) == 0) {
            ReadAnimationRecord(file, *entry);
            file->Ascend();
          }
        }
      }
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DModelPose::ReadMorphTargetChunk(SChunkFile* file) {
  if (!file) return 1;
  SObjectArray<SString> strings;
  if (!ReadStrings(file, strings)) return 1;
  RemoveAllMorphTargets();
  while (file->Descend(nullptr) == 0) {
    uint8_t header[kTargetHeaderSize];
    // The order of the tests matters: the id is checked before any bytes are taken, and the header
    // is filled before its indices are looked up.
    if (file->IsCurrentChunkID("target") && ReadExact(file, header, sizeof(header)) &&
        Usable(strings, Load32(header)) && Usable(strings, Load32(header + 4))) {
      MorphTarget* entry = new MorphTarget;
      if (entry) {
        entry->target = *strings.GetAt(Load32(header + 4));
        entry->disabled = (Load32(header + 8) & 1) != 0;
        SetMorphTargetAs(strings.GetAt(Load32(header))->GetString(), entry);
        while (file->Descend(nullptr) == 0) {
          uint8_t head[kAnimationHeaderSize];
          if (file->IsCurrentChunkID("trgtmesh") && ReadExact(file, head, 4)) {
            MSystem::SArray<uint32_t> indices;
            ReadArray(file, indices, Load32(head));
            // An unusable index still adds an entry, an empty string, so that the number and
            // positions of the names stay in step with the weights.
            for (uint32_t i = 0; i < indices.GetLength(); ++i) entry->target_names.Add(CopyOf(strings, indices[i]));
          } else if (file->IsCurrentChunkID("animesh") && ReadExact(file, head, sizeof(head))) {
            // The weights are stored as names times frames, so the trgtmesh record must come
            // before this one: 2 names and 3 frames give 6 floats. The product is formed in 64
            // bits so that it cannot wrap before ReadArray cuts it.
            ReadArray(file, entry->weights, uint64_t(entry->target_names.GetLength()) * Load32(head + 4));
          }
          file->Ascend();
        }
      }
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DModelPose::ReadMeshSelectorChunk(SChunkFile* file) {
  if (!file) return 1;
  SObjectArray<SString> strings;
  if (!ReadStrings(file, strings)) return 1;
  RemoveAllMeshSelectors();
  while (file->Descend(nullptr) == 0) {
    uint8_t header[kMeshSwitchHeaderSize];
    if (file->IsCurrentChunkID("mesh_swt") && ReadExact(file, header, sizeof(header)) &&
        Usable(strings, Load32(header))) {
      MeshSelector* entry = new MeshSelector;
      if (entry) {
        const uint32_t flags = Load32(header + 4);
        // The two bits are independent: 0x81 is a switch that is both disabled and visible.
        entry->disabled = (flags & kSwitchDisabled) != 0;
        entry->visible = (flags & kSwitchVisible) != 0;
        ReadArray(file, entry->sequence, Load32(header + 8));
        SetMeshSelectorAs(strings.GetAt(Load32(header))->GetString(), entry);
      }
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DModelPose::ReadMaterialSelectorChunk(SChunkFile* file) {
  if (!file) return 1;
  SObjectArray<SString> strings;
  if (!ReadStrings(file, strings)) return 1;
  RemoveAllMaterialSelectors();
  while (file->Descend(nullptr) == 0) {
    uint8_t header[kMaterialSwitchHeaderSize];
    if (file->IsCurrentChunkID("mtrl_swt") && ReadExact(file, header, sizeof(header)) &&
        Usable(strings, Load32(header + 4))) {
      MaterialSelector* entry = new MaterialSelector;
      if (entry) {
        entry->disabled = (Load32(header) & kSwitchDisabled) != 0;
        MSystem::SArray<uint32_t> indices;
        // The name indices and the sequence follow the header back to back with no sub-records, so
        // the indices must be read first and in full for the sequence to start at the right place.
        ReadArray(file, indices, Load32(header + 8));
        for (uint32_t i = 0; i < indices.GetLength(); ++i) entry->material_names.Add(CopyOf(strings, indices[i]));
        ReadArray(file, entry->sequence, Load32(header + 12));
        SetMaterialSelectorAs(strings.GetAt(Load32(header + 4))->GetString(), entry);
      }
    }
    file->Ascend();
  }
  return 0;
}

int32_t S3DModelPose::ReadUnknownChunk(SChunkFile*) { return 0; }

int32_t S3DModelPose::SavePose(const char16_t* path) {
  // The callback receives its context as a void pointer, so the lambda captures nothing and gets
  // the pose back from the argument passed as this.
  return mglSaveFileReplacing(
      path, [](MSystem::SFileInterface* file, void* pose) { return static_cast<S3DModelPose*>(pose)->WritePose(file); },
      this);
}

int32_t S3DModelPose::WritePose(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SChunkFile::Header header;
  // Stamps the format value that ReadPose insists on when the file is loaded again.
  header.Initialize(kFileFormat, kFileDescription);
  SChunkFile chunks;
  if (chunks.Open(file, false, kChunkWriteMode, &header) != 0) return 1;
  const int32_t result = WritePoseChunks(&chunks);
  chunks.Close();
  return result;
}

int32_t S3DModelPose::WritePoseChunks(SChunkFile* file) {
  if (!file) return 1;
  using Writer = int32_t (S3DModelPose::*)(SChunkFile*);
  static const struct {
    const char* id;
    Writer write;
  } kWriters[] = {{"metainfo", &S3DModelPose::WriteMetaInfoChunk},
                  {"pose    ", &S3DModelPose::WriteJointPoseChunk},
                  {"morphing", &S3DModelPose::WriteMorphTargetChunk},
                  {"mesh_sel", &S3DModelPose::WriteMeshSelectorChunk},
                  {"material", &S3DModelPose::WriteMaterialSelectorChunk}};
  // All five sections are written even when they hold no entries. Those with a string table write
  // it even if empty, because the readers reject a section that lacks one.
  for (const auto& writer : kWriters) {
    if (file->Descend(writer.id) != 0) return 1;
    const int32_t result = (this->*writer.write)(file);
    if (file->Ascend() != 0) return 1;
    if (result != 0) return result;
  }
  return 0;
}

int32_t S3DModelPose::WriteMetaInfoChunk(SChunkFile* file) {
  if (!file) return 1;
  RecordWriter out(file);
  out.Put32(m_meta.reserved);
  out.Put32(m_meta.duration);
  out.Put32(m_meta.frame_ratio);
  return out.Result();
}

int32_t S3DModelPose::WriteJointPoseChunk(SChunkFile* file) {
  if (!file) return 1;
  RecordWriter out(file);
  MSystem::SPointerArray<SString> keys;
  // Borrows the tags owned by m_joints, null entries included, so that string i is the name of
  // joint i. If joint 1 of three is null, the table still has three names and the records carry 0
  // and 2.
  for (uint32_t i = 0; i < m_joints.GetLength(); ++i) keys.Add(const_cast<SString*>(&m_joints.GetTagAt(i)));
  out.Strings(keys);
  keys.FreeStorage();
  for (uint32_t i = 0; i < m_joints.GetLength(); ++i) {
    const JointPose* entry = m_joints.GetValueAt(i);
    if (!entry) continue;
    out.Begin("joint   ");
    out.Put32(i);
    // The length flag is set on every joint, so the 192-byte body is always written and the short
    // form is only ever read.
    out.Put32(kJointHasLength | (entry->disabled ? kJointDisabled : 0));
    S3DMatrix r;
    entry->rotation.GetMatrix(r);
    // The matrix must be nine doubles to complete the 80-byte header. It is derived from the
    // rotation, which the reader takes from the body instead.
    out.Put(r.m, sizeof(r.m));
    out.Put32(kJointBodySize);
    uint8_t body[kJointBodySize];
    EncodeBody(*entry, body);
    out.Put(body, sizeof(body));
    PutTrack(out, trackMatrix, entry->matrix_frames);
    PutTrack(out, trackRotation, entry->rotation_frames);
    PutTrack(out, trackOffset, entry->offset_frames);
    PutTrack(out, trackScale, entry->scale_frames);
    PutTrack(out, trackPhysBlend, entry->phys_blend_frames);
    out.End();
  }
  return out.Result();
}

int32_t S3DModelPose::WriteMorphTargetChunk(SChunkFile* file) {
  if (!file) return 1;
  RecordWriter out(file);
  // The table precedes the entries in the file, so a first pass collects the strings and a second
  // writes the indices. Both must visit the same strings, or a lookup below would find none.
  // Repeats share a slot: key A, target B and names A and C give the table A, B, C and the indices
  // 0, 1, 0, 2.
  SObjectArray<SString> strings;
  for (uint32_t i = 0; i < m_morphs.GetLength(); ++i) {
    const MorphTarget* entry = m_morphs.GetValueAt(i);
    if (!entry) continue;
    mglFindOrAppendString(strings, m_morphs.GetTagAt(i).GetString());
    mglFindOrAppendString(strings, entry->target.GetString());
    for (uint32_t k = 0; k < entry->target_names.GetLength(); ++k) {
      const SString* name = entry->target_names.GetAt(k);
      mglFindOrAppendString(strings, name ? name->GetString() : u"");
    }
  }
  out.Strings(strings);
  for (uint32_t i = 0; i < m_morphs.GetLength(); ++i) {
    const MorphTarget* entry = m_morphs.GetValueAt(i);
    if (!entry) continue;
    out.Begin("target  ");
    out.Put32(uint32_t(mglFindString(strings, m_morphs.GetTagAt(i).GetString())));
    out.Put32(uint32_t(mglFindString(strings, entry->target.GetString())));
    out.Put32(entry->disabled ? 1 : 0);
    out.Put32(0);
    const uint32_t names = entry->target_names.GetLength();
    if (names) {
      out.Begin("trgtmesh");
      out.Put32(names);
      for (uint32_t k = 0; k < names; ++k) {
        const SString* name = entry->target_names.GetAt(k);
        out.Put32(uint32_t(mglFindString(strings, name ? name->GetString() : u"")));
      }
      out.End();
    }
    const uint32_t count = entry->weights.GetLength();
    if (count) {
      out.Begin("animesh ");
      out.Put32(0);
      // Six weights for two names are written as 3 frames, which the reader multiplies by the name
      // count again. The test on names avoids a division by zero.
      out.Put32(names ? count / names : count);
      out.Put(entry->weights.GetData(), uint64_t(count) * sizeof(float));
      out.End();
    }
    out.End();
  }
  return out.Result();
}

int32_t S3DModelPose::WriteMeshSelectorChunk(SChunkFile* file) {
  if (!file) return 1;
  RecordWriter out(file);
  MSystem::SPointerArray<SString> keys;
  for (uint32_t i = 0; i < m_meshSelectors.GetLength(); ++i)
    keys.Add(const_cast<SString*>(&m_meshSelectors.GetTagAt(i)));
  out.Strings(keys);
  keys.FreeStorage();
  for (uint32_t i = 0; i < m_meshSelectors.GetLength(); ++i) {
    const MeshSelector* entry = m_meshSelectors.GetValueAt(i);
    if (!entry) continue;
    out.Begin("mesh_swt");
    // As with the joints, the table holds the key of each selector in order, so the position
    // serves as the string index even when null entries are skipped.
    out.Put32(i);
    out.Put32((entry->disabled ? kSwitchDisabled : 0) | (entry->visible ? kSwitchVisible : 0));
    out.Put32(entry->sequence.GetLength());
    out.Put32(0);
    // The length is passed as a byte count without a sizeof, which holds only while the sequence
    // elements are one byte wide; the material sequence below uses four.
    out.Put(entry->sequence.GetData(), entry->sequence.GetLength());
    out.End();
  }
  return out.Result();
}

int32_t S3DModelPose::WriteMaterialSelectorChunk(SChunkFile* file) {
  if (!file) return 1;
  RecordWriter out(file);
  // The same two passes as for the morph targets, here over the selector keys and their material
  // names.
  SObjectArray<SString> strings;
  for (uint32_t i = 0; i < m_materialSelectors.GetLength(); ++i) {
    const MaterialSelector* entry = m_materialSelectors.GetValueAt(i);
    if (!entry) continue;
    mglFindOrAppendString(strings, m_materialSelectors.GetTagAt(i).GetString());
    for (uint32_t k = 0; k < entry->material_names.GetLength(); ++k) {
      const SString* name = entry->material_names.GetAt(k);
      mglFindOrAppendString(strings, name ? name->GetString() : u"");
    }
  }
  out.Strings(strings);
  for (uint32_t i = 0; i < m_materialSelectors.GetLength(); ++i) {
    const MaterialSelector* entry = m_materialSelectors.GetValueAt(i);
    if (!entry) continue;
    out.Begin("mtrl_swt");
    out.Put32(entry->disabled ? kSwitchDisabled : 0);
    out.Put32(uint32_t(mglFindString(strings, m_materialSelectors.GetTagAt(i).GetString())));
    // Both counts go into the header ahead of the data, since the reader needs the first to find
    // where the sequence starts. Two names and three steps make 20 + 8 + 12 = 40 bytes.
    out.Put32(entry->material_names.GetLength());
    out.Put32(entry->sequence.GetLength());
    out.Put32(0);
    for (uint32_t k = 0; k < entry->material_names.GetLength(); ++k) {
      const SString* name = entry->material_names.GetAt(k);
      out.Put32(uint32_t(mglFindString(strings, name ? name->GetString() : u"")));
    }
    out.Put(entry->sequence.GetData(), uint64_t(entry->sequence.GetLength()) * sizeof(int32_t));
    out.End();
  }
  return out.Result();
}

}  // namespace MirelGL
