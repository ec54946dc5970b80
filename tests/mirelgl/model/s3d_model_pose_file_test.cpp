// The binary form of a pose: records written and read back, a golden file
// built byte by byte, and crafted records with cut bodies, lying counts and
// indices that name no string.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "platform/special_file.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"

namespace MirelGL {
namespace s3d_model_pose_file_test {

using Bytes = std::vector<uint8_t>;
using MSystem::SChunkFile;

// Adds the value's bytes as they lie in memory, so the argument's type sets the width in the
// record: 0.5f takes 4 bytes and 4.0 takes 8. That is why the tests spell out uint32_t for whole
// numbers. The type has to be one that can be copied byte by byte.
template <class T>
void Append(Bytes& out, const T& value) {
  // The old size is kept as an offset, not a pointer, because resize may move the buffer.
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// Builds the body of a string table: each string as 16-bit units followed by a zero unit, with no
// count in front. A single u"b" becomes 4 bytes, and an empty list gives an empty body.
Bytes Units(std::initializer_list<const char16_t*> strings) {
  Bytes out;
  for (const char16_t* s : strings) {
    for (; *s; ++s) Append(out, uint16_t(*s));
    Append(out, uint16_t(0));
  }
  return out;
}

// Writes crafted records into a chunk file in memory.
class Crafted {
 public:
  // The format can be chosen so that a test can make a well-formed chunk file that is not a pose.
  // The checks here are EXPECT because the ASSERT forms return from the function, which a
  // constructor does not allow.
  explicit Crafted(uint32_t format = S3DModelPose::kFileFormat) {
    SChunkFile::Header header;
    header.Initialize(format, "crafted");
    EXPECT_EQ(m_writer.Open(&m_out, false, 0x85, &header), 0);
  }
  // Opens a record inside the one now open. IDs are 8 characters, filled up with blanks. Each
  // Begin needs its End, and since both return the object, a chain of calls shows the nesting of
  // the records.
  Crafted& Begin(const char* id) {
    EXPECT_EQ(m_writer.Descend(id), 0);
    return *this;
  }
  Crafted& End() {
    EXPECT_EQ(m_writer.Ascend(), 0);
    return *this;
  }
  // Writes into the record now open without any framing, so a test can also cut a body short or
  // put in stray bytes. An empty vector is passed over, as its data pointer may be null.
  Crafted& Put(const Bytes& bytes) {
    if (!bytes.empty()) m_writer.Write(bytes.data(), uint32_t(bytes.size()));
    return *this;
  }
  // Writes the values one after another in the order given, each at the width of its type: a
  // uint32_t, a uint32_t and a double take 4 + 4 + 8 = 16 bytes.
  template <class... T>
  Crafted& Values(const T&... values) {
    Bytes bytes;
    (Append(bytes, values), ...);
    return Put(bytes);
  }
  // Entries name their strings by position in this table, counted from 0, and a reader needs it
  // before the first entry that refers to it.
  Crafted& Strings(std::initializer_list<const char16_t*> strings) {
    return Begin("strings ").Put(Units(strings)).End();
  }
  // The writer is closed before the contents are taken, so that what it still has to put out on
  // closing is in them. Call it last, with all records ended.
  Bytes Finish() {
    m_writer.Close();
    return m_out.Contents();
  }

 private:
  // Declared before the writer, which is given its address: members are destroyed in reverse
  // order, so the file outlives the writer.
  test_support::MemoryFile m_out;
  SChunkFile m_writer;
};

// Reads from a fresh file in memory and hands on ReadPose's result, 0 for success and 1 for
// failure, so that callers can expect either.
int32_t ReadBytes(S3DModelPose& pose, const Bytes& bytes) {
  test_support::MemoryFile in(bytes);
  return pose.ReadPose(&in);
}

// A failed write is reported as a test failure, but the bytes written so far are still returned.
Bytes WrittenBytes(S3DModelPose& pose) {
  test_support::MemoryFile out;
  EXPECT_EQ(pose.WritePose(&out), 0);
  return out.Contents();
}

// The body of the record at the path of IDs in a written file.
Bytes RecordAt(const Bytes& file, std::initializer_list<const char*> path) {
  test_support::MemoryFile in(file);
  SChunkFile reader;
  EXPECT_EQ(reader.Open(&in, false, 0, nullptr), 0);
  // Descending by ID passes over records with other IDs, so the path need not name what comes
  // before. Where several records share an ID, the first is taken.
  for (const char* id : path) {
    // A missing record gives an empty result, just as a record with an empty body does, so the two
    // look the same to the caller.
    if (reader.Descend(id) != 0) return {};
  }
  Bytes body(reader.GetLength());
  if (!body.empty()) reader.Read(body.data(), uint32_t(body.size()));
  reader.Close();
  return body;
}

// Gives 0 when the four bytes are not all there, so a record that is too short fails an
// expectation instead of being read past its end. A check that expects 0 therefore does not prove
// that the value is present.
uint32_t U32At(const Bytes& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The 192-byte joint body of a default entry with a few fields changed.
Bytes JointBody(double offsetX, double physBlend, uint32_t size = 192) {
  Bytes b;
  // Fifteen doubles: rotation from byte 0, scale from 32, offset from 56, bone handle from 80, z
  // rotation at 104, physics blend at 112. A body cut to 112 bytes thus ends just before the
  // blend, and one cut to 120 just before the flags.
  for (double v : {1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, offsetX, 0.0, 0.0, 0.0, 0.0, 0.0, 5.0, physBlend}) Append(b, v);
  Append(b, uint32_t(0));
  // Indices 0, 5, 10 and 15 are the diagonal, so this is a 4 by 4 identity matrix of floats.
  for (int i = 0; i < 16; ++i) Append(b, float(i % 5 == 0 ? 1.0f : 0.0f));
  Append(b, uint32_t(0));
  // 120 bytes of doubles, 4 of flags, 64 of matrix and 4 at the end make 192, so the default size
  // changes nothing. A smaller one cuts the body.
  b.resize(size);
  return b;
}

// The 80 bytes before the body: name index, flags and a 3 by 3 identity matrix of doubles. Flag 1
// marks the joint disabled. With 0x8000 a 32-bit body length follows the header, and without it
// the body is taken as 112 bytes.
Bytes JointHeader(uint32_t name, uint32_t flags) {
  Bytes b;
  Append(b, name);
  Append(b, flags);
  for (int i = 0; i < 9; ++i) Append(b, double(i % 4 == 0 ? 1.0 : 0.0));
  return b;
}

using PoseFileTest = HeapBalancedTest;

TEST_F(PoseFileTest, EmptyPoseWritesFiveRecordsAndReadsBackEmpty) {
  S3DModelPose pose;
  pose.SetMetaInfo({9, 1234, 0x1E0000});
  const Bytes file = WrittenBytes(pose);
  test_support::MemoryFile in(file);
  SChunkFile reader;
  ASSERT_EQ(reader.Open(&in, false, 0, nullptr), 0);
  EXPECT_EQ(reader.GetHeader().GetFormat(), 0x03001300u);
  // The count of 26 takes in the zero after the 25 characters, so a longer text that merely begins
  // the same would not pass.
  EXPECT_EQ(std::memcmp(reader.GetHeader().bytes + 16, "Quillon4 pose binary file\0", 26), 0);
  // Descending without an ID takes whatever record comes next, so the loop checks the order of the
  // five records as well as their presence.
  const char* ids[] = {"metainfo", "pose    ", "morphing", "mesh_sel", "material"};
  for (const char* id : ids) {
    SCOPED_TRACE(id);
    ASSERT_EQ(reader.Descend(nullptr), 0);
    EXPECT_TRUE(reader.IsCurrentChunkID(id));
    if (std::strcmp(id, "metainfo") == 0) {
      EXPECT_EQ(reader.GetLength(), 12u);
    } else {
      // A table without entries still writes its string record, with nothing in it. Leaving it out
      // would make the file unreadable, since a table without strings fails on reading.
      ASSERT_EQ(reader.Descend(nullptr), 0);
      EXPECT_TRUE(reader.IsCurrentChunkID("strings "));
      EXPECT_EQ(reader.GetLength(), 0u);
      reader.Ascend();
      // No second record may follow inside the table.
      EXPECT_NE(reader.Descend(nullptr), 0);
    }
    reader.Ascend();
  }
  EXPECT_NE(reader.Descend(nullptr), 0);
  reader.Close();

  S3DModelPose back;
  // An entry from before, which must be gone afterwards: a successful read replaces what the pose
  // held.
  back.SetJointPoseAs(u"old", new JointPose);
  ASSERT_EQ(ReadBytes(back, file), 0);
  EXPECT_EQ(back.GetJointPoseCount(), 0u);
  const S3DModelPose::MetaInfo meta = back.GetMetaInfo();
  EXPECT_EQ(meta.reserved, 9u);
  EXPECT_EQ(meta.duration, 1234u);
  EXPECT_EQ(meta.frame_ratio, 0x1E0000u);
}

// A chunk as it lies in the file.
Bytes Chunk(const char* id, const Bytes& body) {
  // ID, 64-bit body length, body. The length does not count the 16 bytes before the body, so a
  // string table holding only u"b" takes 16 + 4 = 20 bytes in the file and has length 4.
  Bytes out(id, id + 8);
  Append(out, uint64_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(PoseFileTest, SmallPoseMatchesTheGoldenBytes) {
  S3DModelPose pose;
  pose.SetMetaInfo({0, 1000, 0x1E0000});
  JointPose* joint = pose.SetJointPoseAs(u"b", new JointPose);
  joint->disabled = true;
  joint->phys_blend_frames.Add(0.5f);
  MeshSelector* mesh = pose.SetMeshSelectorAs(u"m", new MeshSelector);
  mesh->visible = true;
  mesh->sequence.Add(1);
  mesh->sequence.Add(0);

  // The file header has 64 bytes: 8 of magic, 4 of format, 4 of zero, then the description from
  // byte 16, filled up with zeros.
  Bytes header(SChunkFile::kMagic, SChunkFile::kMagic + 8);
  Append(header, uint32_t(0x03001300));
  Append(header, uint32_t(0));
  const char description[] = "Quillon4 pose binary file";
  // The terminating zero is left out here because resize adds it with the rest of the filling.
  header.insert(header.end(), description, description + sizeof(description) - 1);
  header.resize(64, 0);

  Bytes meta;
  for (uint32_t v : {0u, 1000u, 0x1E0000u}) Append(meta, v);
  // 0x8000 because the writer puts the body length after the header, and 1 because the joint is
  // disabled.
  Bytes jointHeader = JointHeader(0, 0x8001);
  Bytes body = JointBody(0.0, 1.0);
  // JointBody puts 5.0 there for the reading tests, but a default entry has 0. Thirteen doubles
  // come before it, hence byte 104.
  std::memset(body.data() + 104, 0, 8);  // z_rotation 0
  // Header, body length, body, then the frames as a record nested directly behind the body: 80 + 4
  // + 192 + 28 = 304 bytes. The frame record starts with two 32-bit values, the second being the
  // number of frames.
  Bytes jointRecord = Join({jointHeader, [] {
                              Bytes l;
                              Append(l, uint32_t(192));
                              return l;
                            }(),
                            body, Chunk("aniphybl", [] {
                              Bytes a;
                              Append(a, uint32_t(0));
                              Append(a, uint32_t(1));
                              Append(a, 0.5f);
                              return a;
                            }())});
  Bytes meshRecord;
  // Name index, flags with 1 for visible, the length of the sequence and a zero. The sequence
  // follows with one byte for each element.
  for (uint32_t v : {0u, 0x01u, 2u, 0u}) Append(meshRecord, v);
  meshRecord.push_back(1);
  meshRecord.push_back(0);
  const Bytes expected =
      Join({header, Chunk("metainfo", meta),
            Chunk("pose    ", Join({Chunk("strings ", Units({u"b"})), Chunk("joint   ", jointRecord)})),
            Chunk("morphing", Chunk("strings ", {})),
            Chunk("mesh_sel", Join({Chunk("strings ", Units({u"m"})), Chunk("mesh_swt", meshRecord)})),
            Chunk("material", Chunk("strings ", {}))});
  EXPECT_EQ(WrittenBytes(pose), expected);

  S3DModelPose back;
  // Reads the bytes built by hand, not the written ones, so that a writer and a reader sharing one
  // mistake do not confirm each other here.
  ASSERT_EQ(ReadBytes(back, expected), 0);
  ASSERT_EQ(back.GetJointPoseCount(), 1u);
  EXPECT_TRUE(back.GetJointPoseAt(0)->disabled);
  EXPECT_EQ(back.GetJointPoseAt(0)->phys_blend_frames[0], 0.5f);
  EXPECT_EQ(back.GetMeshSelectorAt(0)->sequence.GetLength(), 2u);
}

TEST_F(PoseFileTest, FullPoseRoundTrips) {
  S3DModelPose pose;
  JointPose* j = new JointPose;
  // Fields get values that differ from the defaults and mostly from each other, so that one left
  // out or stored in another's place shows up after reading.
  j->rotation = {0.5, -0.5, 0.5, 0.5};
  j->scale = {1.5, 2, 3};
  j->bone_handle = {0, 4, 0};
  j->z_rotation = 30;
  j->phys_blend = 0.125;
  j->flags = 1;
  j->original_matrix.m[1][3] = 7.0f;
  j->matrix_frames.Add(S4DFloatMatrix());
  j->rotation_frames.Add({1, 0, 0, 0});
  j->rotation_frames.Add({0, 1, 0, 0});
  j->offset_frames.Add({1, 2, 3});
  j->scale_frames.Add({4, 5, 6});
  j->phys_blend_frames.Add(0.75f);
  pose.SetJointPoseAs(u"arm", j);
  pose.SetJointPoseAs(u"アーム", new JointPose);
  MorphTarget* m = new MorphTarget;
  m->target = u"face";  // also the key: stored once
  m->target_names.Add(new MSystem::SString(u"face"));
  m->target_names.Add(new MSystem::SString(u"blink"));
  // Six weights for two names are three frames.
  for (float w : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) m->weights.Add(w);
  pose.SetMorphTargetAs(u"face", m);
  MeshSelector* s = new MeshSelector;
  s->disabled = true;
  s->visible = true;
  pose.SetMeshSelectorAs(u"hat", s);
  MaterialSelector* t = new MaterialSelector;
  t->material_names.Add(new MSystem::SString(u"red"));
  t->material_names.Add(new MSystem::SString(u"coat"));
  t->sequence.Add(5);
  t->sequence.Add(-1);
  pose.SetMaterialSelectorAs(u"coat", t);

  const Bytes file = WrittenBytes(pose);
  // Distinct strings once, in the order first met.
  EXPECT_EQ(RecordAt(file, {"morphing", "strings "}), Units({u"face", u"blink"}));
  // "coat" comes before "red", although "red" is the first material name, because the entry's key
  // is entered first.
  EXPECT_EQ(RecordAt(file, {"material", "strings "}), Units({u"coat", u"red"}));
  const Bytes animesh = RecordAt(file, {"morphing", "target  ", "animesh "});
  // The record counts frames, not weights: 6 / 2 = 3. The weights themselves then take 6 * 4 bytes
  // after the 8 bytes in front.
  EXPECT_EQ(U32At(animesh, 4), 3u);
  EXPECT_EQ(animesh.size(), 8u + 6 * 4);
  // 0x80 for disabled and 0x01 for visible.
  EXPECT_EQ(U32At(RecordAt(file, {"mesh_sel", "mesh_swt"}), 4), 0x81u);
  // This record has its flags first and the key index second, the other way round from a mesh_swt
  // record. Its five leading values take 20 bytes, then come the name indices: "red" is string 1
  // and "coat" is string 0.
  const Bytes mtrl = RecordAt(file, {"material", "mtrl_swt"});
  EXPECT_EQ(U32At(mtrl, 4), 0u);
  EXPECT_EQ(U32At(mtrl, 20), 1u);
  EXPECT_EQ(U32At(mtrl, 24), 0u);

  S3DModelPose back;
  ASSERT_EQ(ReadBytes(back, file), 0);
  ASSERT_EQ(back.GetJointPoseCount(), 2u);
  const JointPose* r = back.GetJointPoseAs(u"arm");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rotation.q1, -0.5);
  EXPECT_EQ(r->scale.x, 1.5);
  EXPECT_EQ(r->bone_handle.y, 4.0);
  EXPECT_EQ(r->z_rotation, 30.0);
  EXPECT_EQ(r->phys_blend, 0.125);
  EXPECT_EQ(r->flags, 1u);
  EXPECT_EQ(r->original_matrix.m[1][3], 7.0f);
  EXPECT_EQ(r->matrix_frames.GetLength(), 1u);
  ASSERT_EQ(r->rotation_frames.GetLength(), 2u);
  EXPECT_EQ(r->rotation_frames[1].q1, 1.0);
  EXPECT_EQ(r->offset_frames[0].z, 3.0);
  EXPECT_EQ(r->scale_frames[0].x, 4.0);
  EXPECT_EQ(r->phys_blend_frames[0], 0.75f);
  // A name outside ASCII must survive the string table as well.
  EXPECT_NE(back.GetJointPoseAs(u"アーム"), nullptr);
  const MorphTarget* rm = back.GetMorphTargetAs(u"face");
  ASSERT_NE(rm, nullptr);
  EXPECT_TRUE(rm->target == u"face");
  ASSERT_EQ(rm->target_names.GetLength(), 2u);
  EXPECT_TRUE(*rm->target_names.GetAt(1) == u"blink");
  ASSERT_EQ(rm->weights.GetLength(), 6u);
  EXPECT_EQ(rm->weights[5], 0.6f);
  EXPECT_TRUE(back.GetMeshSelectorAt(0)->disabled);
  EXPECT_TRUE(back.GetMeshSelectorAt(0)->visible);
  const MaterialSelector* rt = back.GetMaterialSelectorAt(0);
  ASSERT_EQ(rt->sequence.GetLength(), 2u);
  EXPECT_EQ(rt->sequence[0], 5);
  // The sequence is signed, so -1 must not come back as a large positive number.
  EXPECT_EQ(rt->sequence[1], -1);
  EXPECT_TRUE(*rt->material_names.GetAt(1) == u"coat");
}

TEST_F(PoseFileTest, WeightsWithoutNamesAreWrittenButNotReadBack) {
  S3DModelPose pose;
  MorphTarget* m = pose.SetMorphTargetAs(u"m", new MorphTarget);
  for (float w : {1.0f, 2.0f, 3.0f, 4.0f}) m->weights.Add(w);
  const Bytes file = WrittenBytes(pose);
  // Without names each weight counts as a frame of its own, so four weights give 4.
  EXPECT_EQ(U32At(RecordAt(file, {"morphing", "target  ", "animesh "}), 4), 4u);
  EXPECT_TRUE(RecordAt(file, {"morphing", "target  ", "trgtmesh"}).empty());
  S3DModelPose back;
  ASSERT_EQ(ReadBytes(back, file), 0);
  ASSERT_EQ(back.GetMorphTargetCount(), 1u);
  // The entry itself comes back, but weights belong to names by position, and with no names read
  // there is nothing to give them to.
  EXPECT_EQ(back.GetMorphTargetAt(0)->weights.GetLength(), 0u);
}

TEST_F(PoseFileTest, JointBodiesInEveryForm) {
  Crafted c;
  c.Begin("pose    ");
  // The name index cannot be looked up before the table is there, so this joint is dropped and
  // only three are counted below.
  c.Begin("joint   ").Put(JointHeader(0, 0)).Put(JointBody(8.0, 0.5)).End();  // before the strings
  c.Strings({u"short", u"long", u"partial"});
  // No length: 112 bytes of body; then an animation record.
  c.Begin("joint   ").Put(JointHeader(0, 1)).Put(JointBody(1.0, 0.5, 112));
  // Frame records follow the body inside the joint record. After the two leading values, an offset
  // frame takes three doubles.
  c.Begin("anitvec3").Values(uint32_t(0), uint32_t(1), 4.0, 5.0, 6.0).End().End();
  // Length 200: 192 bytes of body, 8 skipped, then the animation record.
  c.Begin("joint   ").Put(JointHeader(1, 0x8000)).Values(uint32_t(200)).Put(JointBody(2.0, 0.25));
  // These bytes fill the gap between 192 and the stated 200. If they were not skipped, they would
  // be taken for the ID of the next record.
  c.Put(Bytes(8, 0xEE)).Begin("anizoom3").Values(uint32_t(0), uint32_t(1), 7.0, 8.0, 9.0).End();
  // An unknown record inside a joint is passed over and does not make the read fail.
  c.Begin("unknown ").Values(uint32_t(0), uint32_t(1)).End().End();
  // Length 120: the body up to flags; the original matrix keeps its default.
  Bytes partial = JointBody(3.0, 0.75, 120);
  c.Begin("joint   ").Put(JointHeader(2, 0x8000)).Values(uint32_t(120)).Put(partial).End();
  c.End();
  S3DModelPose pose;
  ASSERT_EQ(ReadBytes(pose, c.Finish()), 0);
  ASSERT_EQ(pose.GetJointPoseCount(), 3u);
  const JointPose* s = pose.GetJointPoseAs(u"short");
  EXPECT_TRUE(s->disabled);
  EXPECT_EQ(s->offset.x, 1.0);
  EXPECT_EQ(s->z_rotation, 5.0);
  // The body was made with 0.5, but 112 bytes end before that field, so the default of 1.0 stays.
  // The z rotation just before it is still read.
  EXPECT_EQ(s->phys_blend, 1.0);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(s->original_matrix.m[3][3], 1.0f);
  ASSERT_EQ(s->offset_frames.GetLength(), 1u);
  EXPECT_EQ(s->offset_frames[0].y, 5.0);
  const JointPose* l = pose.GetJointPoseAs(u"long");
  EXPECT_FALSE(l->disabled);
  EXPECT_EQ(l->offset.x, 2.0);
  EXPECT_EQ(l->phys_blend, 0.25);
  ASSERT_EQ(l->scale_frames.GetLength(), 1u);
  EXPECT_EQ(l->scale_frames[0].z, 9.0);
  const JointPose* p = pose.GetJointPoseAs(u"partial");
  // Here the body has 120 bytes, so the blend is the last field that gets in.
  EXPECT_EQ(p->phys_blend, 0.75);
  EXPECT_EQ(p->original_matrix.m[0][0], 1.0f);
}

TEST_F(PoseFileTest, LyingCountsReadOnlyWhatTheRecordHolds) {
  Crafted c;
  c.Begin("pose    ").Strings({u"j"});
  // The length claims far more than the record has. What counts is what is there: the full 192
  // bytes are read and the joint is kept.
  c.Begin("joint   ").Put(JointHeader(0, 0x8000)).Values(uint32_t(0xFFFFFFFF)).Put(JointBody(1.0, 1.0)).End();
  c.Begin("joint   ").Put(JointHeader(0, 0x8000)).Values(uint32_t(192)).Put(JointBody(2.0, 1.0));
  // One matrix takes 64 bytes. The 10 bytes after it are no whole matrix and are dropped, so one
  // frame is read.
  c.Begin("animat44").Values(uint32_t(0), uint32_t(0xFFFFFFFF)).Put(Bytes(64 + 10, 0)).End();
  // 0x40000001 frames of 4 bytes make 0x100000004, which is 4 when cut to 32 bits. A size worked
  // out that way would seem to fit and give one frame, but the record has two and both must be
  // read.
  c.Begin("aniphybl").Values(uint32_t(0), uint32_t(0x40000001), 0.5f, 0.25f).End();
  c.Begin("anirotqt").Values(uint32_t(0)).End();  // no room for the count
  c.End().End();
  c.Begin("morphing").Strings({u"m", u"t"});
  c.Begin("target  ").Values(uint32_t(0), uint32_t(1), uint32_t(0), uint32_t(0));
  // Index 99 names no string. In a list such an index gives an empty name instead of being left
  // out, because the weights go by position and the later ones would otherwise shift.
  c.Begin("trgtmesh").Values(uint32_t(0xFFFFFFFF), uint32_t(1), uint32_t(99)).End();
  // The three weights present are all kept, although with two names they do not make whole frames.
  c.Begin("animesh ").Values(uint32_t(0), uint32_t(0xFFFFFFFF), 0.5f, 0.25f, 0.125f).End().End();
  c.Begin("target  ").Values(uint32_t(0), uint32_t(7), uint32_t(0), uint32_t(0)).End();  // target index unusable
  c.Begin("target  ").Values(uint32_t(0), uint32_t(1)).End();                             // cut header
  c.End();
  c.Begin("mesh_sel").Strings({u"s"});
  // The sequence has one byte per element, so the three bytes left in the record are three
  // elements.
  c.Begin("mesh_swt").Values(uint32_t(0), uint32_t(1), uint32_t(0xFFFFFFFF), uint32_t(0)).Put({1, 0, 1}).End();
  // Unlike an index in a list, a key that names no string leaves the entry without a name to be
  // stored under, so the whole entry is dropped.
  c.Begin("mesh_swt").Values(uint32_t(5), uint32_t(1), uint32_t(0), uint32_t(0)).End();  // key unusable
  c.Begin("mesh_swt").Values(uint32_t(0), uint32_t(1)).End();
  c.End();
  c.Begin("material").Strings({u"x", u"y"});
  // Two name indices follow and use up the record. The sequence, which also claims 0xFFFFFFFF
  // elements, therefore stays empty.
  c.Begin("mtrl_swt").Values(uint32_t(0x80), uint32_t(1), uint32_t(0xFFFFFFFF), uint32_t(0xFFFFFFFF), uint32_t(0));
  c.Values(uint32_t(0), uint32_t(2)).End();
  // 0x40000000 elements of 4 bytes make 0x100000000, which is 0 when cut to 32 bits. The record
  // still has one value after its single name index, and that one must be read.
  c.Begin("mtrl_swt").Values(uint32_t(0), uint32_t(0), uint32_t(1), uint32_t(0x40000000), uint32_t(0));
  c.Values(uint32_t(1), int32_t(-4)).End();
  c.End();
  S3DModelPose pose;
  ASSERT_EQ(ReadBytes(pose, c.Finish()), 0);

  // The first joint's length lies, but its body is all there.
  ASSERT_EQ(pose.GetJointPoseCount(), 2u);
  const JointPose* j = pose.GetJointPoseAt(0);
  const JointPose* first = pose.GetJointPoseAt(1);
  // Both joints are named "j", and the test does not rely on the order in which equal names are
  // stored. It tells them apart by the offset.
  if (j->offset.x == 1.0) std::swap(j, first);
  EXPECT_EQ(first->offset.x, 1.0);
  EXPECT_EQ(first->matrix_frames.GetLength() + first->phys_blend_frames.GetLength(), 0u);
  EXPECT_EQ(j->offset.x, 2.0);
  EXPECT_EQ(j->matrix_frames.GetLength(), 1u);
  ASSERT_EQ(j->phys_blend_frames.GetLength(), 2u);
  EXPECT_EQ(j->phys_blend_frames[1], 0.25f);
  EXPECT_EQ(j->rotation_frames.GetLength(), 0u);

  ASSERT_EQ(pose.GetMorphTargetCount(), 1u);
  const MorphTarget* m = pose.GetMorphTargetAt(0);
  ASSERT_EQ(m->target_names.GetLength(), 2u);
  EXPECT_TRUE(*m->target_names.GetAt(0) == u"t");
  EXPECT_EQ(m->target_names.GetAt(1)->GetTextLength(), 0u);
  ASSERT_EQ(m->weights.GetLength(), 3u);
  EXPECT_EQ(m->weights[2], 0.125f);

  ASSERT_EQ(pose.GetMeshSelectorCount(), 1u);
  EXPECT_EQ(pose.GetMeshSelectorAt(0)->sequence.GetLength(), 3u);

  ASSERT_EQ(pose.GetMaterialSelectorCount(), 2u);
  const MaterialSelector* y = pose.GetMaterialSelectorAs(u"y");
  EXPECT_TRUE(y->disabled);
  ASSERT_EQ(y->material_names.GetLength(), 2u);
  EXPECT_TRUE(*y->material_names.GetAt(0) == u"x");
  EXPECT_EQ(y->material_names.GetAt(1)->GetTextLength(), 0u);
  EXPECT_EQ(y->sequence.GetLength(), 0u);
  const MaterialSelector* x = pose.GetMaterialSelectorAs(u"x");
  ASSERT_EQ(x->sequence.GetLength(), 1u);
  EXPECT_EQ(x->sequence[0], -4);
}

TEST_F(PoseFileTest, FailingRecordsAndForeignFiles) {
  // result is what ReadPose returns, and joints is how many joint entries the pose has afterwards,
  // having started with 99.
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
    uint32_t joints;
  };
  // A metainfo of 8 bytes instead of 12 ends the read before the joints, but the old entries are
  // gone: 0. A table without strings ends it too, yet the joint read before stays: 1. In the third
  // case the second joint asks for string 1 of a single one and is dropped. A file of another
  // format or no chunk file at all is refused before anything is cleared, so the 99 remain.
  const Case cases[] = {
      {"short metainfo stops the reading",
       Crafted().Begin("metainfo").Values(uint32_t(1), uint32_t(2)).End().Begin("pose    ").Strings({u"a"})
           .Begin("joint   ").Put(JointHeader(0, 0)).Put(JointBody(0, 1, 112)).End().End().Finish(),
       1, 0},
      {"table without strings",
       Crafted().Begin("pose    ").Strings({u"a"}).Begin("joint   ").Put(JointHeader(0, 0))
           .Put(JointBody(0, 1, 112)).End().End().Begin("mesh_sel").End().Begin("pose    ").Strings({u"b"}).End()
           .Finish(),
       1, 1},
      {"unknown records are skipped",
       Crafted().Begin("extra   ").Values(uint32_t(5)).End().Begin("pose    ").Strings({u"a"}).Begin("joint   ")
           .Put(JointHeader(0, 0)).Put(JointBody(0, 1, 112)).End().Begin("joint   ").Put(JointHeader(1, 0))
           .Put(JointBody(0, 1, 112)).End().End().Finish(),
       0, 1},
      {"a library file", Crafted(0x03001400).Begin("pose    ").Strings({}).End().Finish(), 1, 99},
      {"no chunk file", Bytes(40, 'x'), 1, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DModelPose pose;
    // Setting an entry under a name already taken adds another one, so these calls leave 99
    // entries. That number afterwards means the pose was not touched.
    for (int i = 0; i < 99; ++i) pose.SetJointPoseAs(u"kept", new JointPose);
    EXPECT_EQ(ReadBytes(pose, c.file), c.result);
    EXPECT_EQ(pose.GetJointPoseCount(), c.joints);
  }
}

// A pose whose morph writer fails after writing part of the file.
class FailingPose : public S3DModelPose {
 public:
  int32_t WriteMorphTargetChunk(SChunkFile* file) override {
    // The real writer runs first, so the failure comes when the header, the joints and the morph
    // table have already gone out.
    S3DModelPose::WriteMorphTargetChunk(file);
    return 1;
  }
};

// Gives a test a new folder of its own and removes it with its contents at the end of the scope.
// Because nothing else writes there, the number of entries tells whether a save left a file
// behind.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp replaces the X characters in place, so the pattern has to be an array that can be
    // written to and not a pointer to a literal.
    char pattern[] = "/tmp/pose_file_XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~TemporaryFolder() { std::system(("rm -rf " + m_path).c_str()); }
  std::u16string File(const char* name) const {
    const std::string full = m_path + "/" + name;
    // Widens character by character, which is right for ASCII names only.
    return std::u16string(full.begin(), full.end());
  }
  Bytes Contents(const char* name) const {
    Bytes out;
    // A file that cannot be opened reads as empty.
    if (FILE* f = std::fopen((m_path + "/" + name).c_str(), "rb")) {
      // An int, so that the byte 0xFF can be told from EOF.
      int ch;
      while ((ch = std::fgetc(f)) != EOF) out.push_back(uint8_t(ch));
      std::fclose(f);
    }
    return out;
  }
  int Entries() const {
    // The shell hands the count back as its exit code, which stands in the upper byte of the
    // status that system returns, hence the shift. An exit code goes up to 255, enough for the few
    // files here. ls -A also counts hidden files, but not the folder itself or its parent.
    return std::system(("exit $(ls -A " + m_path + " | wc -l)").c_str()) >> 8;
  }

 private:
  std::string m_path;
};

TEST_F(PoseFileTest, SavedFilesLoadBackAndFailedSavesKeepTheOldFile) {
  TemporaryFolder folder;
  const std::u16string path = folder.File("a.pose");
  S3DModelPose pose;
  pose.SetMetaInfo({0, 500, 0});
  pose.SetJointPoseAs(u"j", new JointPose)->offset.y = 3.0;
  ASSERT_EQ(pose.SavePose(path.c_str()), 0);
  const Bytes saved = folder.Contents("a.pose");
  EXPECT_EQ(saved, WrittenBytes(pose));
  S3DModelPose loaded;
  ASSERT_EQ(loaded.LoadPose(path.c_str()), 0);
  ASSERT_EQ(loaded.GetJointPoseCount(), 1u);
  EXPECT_EQ(loaded.GetJointPoseAt(0)->offset.y, 3.0);
  EXPECT_EQ(loaded.GetMetaInfo().duration, 500u);

  FailingPose failing;
  failing.SetJointPoseAs(u"other", new JointPose);
  // The save breaks off halfway and reports 1. The file of that name must keep its old bytes, and
  // a single entry in the folder means that no partly written file stays beside it.
  EXPECT_EQ(failing.SavePose(path.c_str()), 1);
  EXPECT_EQ(folder.Contents("a.pose"), saved);
  EXPECT_EQ(folder.Entries(), 1);

  // A second save replaces the first whole.
  pose.SetJointPoseAs(u"k", new JointPose);
  ASSERT_EQ(pose.SavePose(path.c_str()), 0);
  EXPECT_EQ(folder.Contents("a.pose"), WrittenBytes(pose));
  EXPECT_EQ(folder.Entries(), 1);

  // A file that is not there gives 1, and the entry loaded before stays.
  EXPECT_EQ(loaded.LoadPose(folder.File("missing.pose").c_str()), 1);
  EXPECT_EQ(loaded.GetJointPoseCount(), 1u);
}

// A save never moves aside what is not a plain file: a folder (with what it
// holds) or a pipe stays where it was, and nothing is left beside it.
TEST_F(PoseFileTest, SavesOntoAFolderOrPipeAreRefusedAndLeaveItInPlace) {
  struct Case {
    const char* name;
    bool folder;
    bool text;
  };
  const Case cases[] = {
      {"binary onto a folder", true, false},
      {"text onto a folder", true, true},
      {"binary onto a pipe", false, false},
      {"text onto a pipe", false, true},
  };
  S3DModelPose pose;
  pose.SetJointPoseAs(u"j", new JointPose);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the name "target" is free again and the count of entries
    // starts from zero.
    TemporaryFolder folder;
    const std::u16string path = folder.File("target");
    const std::string narrow(path.begin(), path.end());
    if (c.folder) {
      ASSERT_TRUE(std::filesystem::create_directory(narrow));
      // A file inside shows whether the folder was left alone or replaced by an empty one.
      FILE* kept = std::fopen((narrow + "/kept").c_str(), "wb");
      ASSERT_NE(kept, nullptr);
      std::fputs("kept", kept);
      std::fclose(kept);
    } else {
      ASSERT_TRUE(platform::MakeFifo(narrow.c_str()));
    }
    // Binary and text saves must both refuse with 1. Opening a pipe for writing normally waits for
    // a reader, and there is none here, so a save that simply opened it would hang the test.
    EXPECT_EQ(c.text ? pose.SavePoseXML(path.c_str()) : pose.SavePose(path.c_str()), 1);
    const std::filesystem::file_status st = std::filesystem::status(narrow);
    EXPECT_TRUE(c.folder ? std::filesystem::is_directory(st) : std::filesystem::is_fifo(st));
    if (c.folder) {
      EXPECT_EQ(folder.Contents("target/kept"), Bytes({'k', 'e', 'p', 't'}));
    }
    // The target itself is the one entry, so no file made for the save is left.
    EXPECT_EQ(folder.Entries(), 1);
  }
}

// Every prefix of a whole file, and every byte set to 0, 0x80 or 0xFF,
// reads without a fault and leaves nothing on the heaps.
TEST_F(PoseFileTest, CutAndCorruptedFilesReadWithoutFaults) {
  S3DModelPose pose;
  pose.SetMetaInfo({1, 2, 3});
  JointPose* joint = pose.SetJointPoseAs(u"j", new JointPose);
  // The lengths are set without caring about the values. What matters is that each of the four
  // tables has an entry with counts and data behind it, so that cuts and changed bytes also fall
  // into those.
  joint->matrix_frames.SetLength(1);
  joint->offset_frames.SetLength(2);
  joint->phys_blend_frames.SetLength(3);
  MorphTarget* morph = pose.SetMorphTargetAs(u"m", new MorphTarget);
  morph->target_names.Add(new MSystem::SString(u"x"));
  morph->weights.SetLength(3);
  pose.SetMeshSelectorAs(u"s", new MeshSelector)->sequence.SetLength(5);
  MaterialSelector* material = pose.SetMaterialSelectorAs(u"t", new MaterialSelector);
  material->material_names.Add(new MSystem::SString(u"r"));
  material->sequence.SetLength(2);
  const Bytes file = WrittenBytes(pose);
  // n serves twice: as the length of the cut file, starting with an empty one, and as the position
  // of the changed byte.
  for (size_t n = 0; n < file.size(); ++n) {
    S3DModelPose cut;
    // The result is not checked, since some of these files can still be read and others cannot.
    // Both poses are destroyed within the loop, so whatever a broken read left behind would show
    // in the fixture's heap balance.
    ReadBytes(cut, Bytes(file.begin(), file.begin() + long(n)));
    for (uint8_t value : {0x00, 0x80, 0xFF}) {
      Bytes changed = file;
      changed[n] = value;
      S3DModelPose read;
      ReadBytes(read, changed);
    }
  }
}

// Every reader and writer refuses a missing file, record or element with 1
// and leaves the pose as it was.
TEST_F(PoseFileTest, MissingArgumentsAreRefusedAndChangeNothing) {
  using Call = int32_t (*)(S3DModelPose&);
  // The lambdas capture nothing and so turn into plain function pointers. The name beside each is
  // only for the trace of a failing call.
  const std::pair<const char*, Call> calls[] = {
      {"ReadPose", [](S3DModelPose& p) { return p.ReadPose(nullptr); }},
      {"WritePose", [](S3DModelPose& p) { return p.WritePose(nullptr); }},
      {"LoadPose", [](S3DModelPose& p) { return p.LoadPose(nullptr); }},
      {"SavePose", [](S3DModelPose& p) { return p.SavePose(nullptr); }},
      {"ReadPoseChunks", [](S3DModelPose& p) { return p.ReadPoseChunks(nullptr); }},
      {"ReadMetaInfoChunk", [](S3DModelPose& p) { return p.ReadMetaInfoChunk(nullptr); }},
      {"ReadJointPoseChunk", [](S3DModelPose& p) { return p.ReadJointPoseChunk(nullptr); }},
      {"ReadMorphTargetChunk", [](S3DModelPose& p) { return p.ReadMorphTargetChunk(nullptr); }},
      {"ReadMeshSelectorChunk", [](S3DModelPose& p) { return p.ReadMeshSelectorChunk(nullptr); }},
      {"ReadMaterialSelectorChunk", [](S3DModelPose& p) { return p.ReadMaterialSelectorChunk(nullptr); }},
      {"WritePoseChunks", [](S3DModelPose& p) { return p.WritePoseChunks(nullptr); }},
      {"WriteMetaInfoChunk", [](S3DModelPose& p) { return p.WriteMetaInfoChunk(nullptr); }},
      {"WriteJointPoseChunk", [](S3DModelPose& p) { return p.WriteJointPoseChunk(nullptr); }},
      {"WriteMorphTargetChunk", [](S3DModelPose& p) { return p.WriteMorphTargetChunk(nullptr); }},
      {"WriteMeshSelectorChunk", [](S3DModelPose& p) { return p.WriteMeshSelectorChunk(nullptr); }},
      {"WriteMaterialSelectorChunk", [](S3DModelPose& p) { return p.WriteMaterialSelectorChunk(nullptr); }},
      {"LoadPoseXML", [](S3DModelPose& p) { return p.LoadPoseXML(nullptr); }},
      {"SavePoseXML", [](S3DModelPose& p) { return p.SavePoseXML(nullptr); }},
      {"ReadMetaXML", [](S3DModelPose& p) { return p.ReadMetaXML(nullptr); }},
      {"ReadJointPoseXML", [](S3DModelPose& p) { return p.ReadJointPoseXML(nullptr); }},
      {"ReadMorphTargetXML", [](S3DModelPose& p) { return p.ReadMorphTargetXML(nullptr); }},
      {"ReadMeshSelectorXML", [](S3DModelPose& p) { return p.ReadMeshSelectorXML(nullptr); }},
      {"ReadMaterialSelectorXML", [](S3DModelPose& p) { return p.ReadMaterialSelectorXML(nullptr); }},
      {"WritePoseXML", [](S3DModelPose& p) { return p.WritePoseXML(nullptr); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    // A new pose for each call, so that a change made by one is not blamed on another.
    S3DModelPose pose;
    pose.SetMetaInfo({0, 40, 0});
    pose.SetJointPoseAs(u"j", new JointPose);
    pose.SetMaterialSelectorAs(u"t", new MaterialSelector);
    EXPECT_EQ(call.second(pose), 1);
    EXPECT_EQ(pose.GetJointPoseCount(), 1u);
    EXPECT_EQ(pose.GetMaterialSelectorCount(), 1u);
    EXPECT_EQ(pose.GetMetaInfo().duration, 40u);
  }
}

TEST_F(PoseFileTest, ShortWritesAreReported) {
  S3DModelPose pose;
  pose.SetJointPoseAs(u"j", new JointPose);
  const size_t whole = WrittenBytes(pose).size();
  // The limits fall in different places: before the header, just past its 64 bytes in the ID of
  // the first record, in the joint's header, which spans bytes 144 to 224, and one byte short of
  // the end. The last shows that even the final byte's loss is reported.
  for (size_t capacity : {size_t(0), size_t(70), size_t(200), whole - 1}) {
    SCOPED_TRACE(capacity);
    test_support::MemoryFile out;
    out.capacity = capacity;
    EXPECT_EQ(pose.WritePose(&out), 1);
  }
}

}  // namespace
}  // namespace MirelGL
