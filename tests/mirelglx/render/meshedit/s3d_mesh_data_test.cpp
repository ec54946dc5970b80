// The mesh data set: golden block bytes, the text against libb64, round
// trips of every array kind and of attributes, presence by length, the
// hostile-block table (each case refused or its mesh skipped, the earlier
// meshes kept), and the output into a vertex buffer.
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"

#include <gtest/gtest.h>

extern "C" {
#include <b64/cencode.h>
}

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_data_test {

using Mesh = S3DMeshData::Mesh;
using Bytes = std::vector<unsigned char>;

uint32_t Word(const Bytes& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}
void SetWord(Bytes& b, size_t at, uint32_t w) { std::memcpy(b.data() + at, &w, 4); }

// A triangle of V = I = 3: positions (i, 2i, 3i, 0), indices 2, 1, 0.
Mesh* Triangle(const char16_t* name = u"") {
  Mesh* m = new Mesh;
  m->m_name = name;
  m->m_primitiveType = 4;
  m->m_primitiveCount = 1;
  m->m_vertexCount = 3;
  m->m_indexCount = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    const float f = static_cast<float>(i);
    m->m_positions.Add(S4DFloatVector{f, 2 * f, 3 * f, 0.0f});
    m->m_indices.Add(2 - i);
  }
  return m;
}

Bytes Block(S3DMeshData& set) {
  uint32_t d = 0;
  const uint32_t size = set.MeasureBlock(d);
  Bytes out(size, 0);
  EXPECT_TRUE(set.WriteBlock(out.data(), size, d));
  return out;
}

std::u16string Text(S3DMeshData& set) { return set.GetText(); }

// libb64 with its line breaks taken out, widened.
std::u16string PeerBase64(const Bytes& bytes) {
  std::string out(bytes.size() * 2 + 16, '\0');
  base64_encodestate state;
  base64_init_encodestate(&state);
  int n = base64_encode_block(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), &out[0],
                              &state);
  n += base64_encode_blockend(&out[n], &state);
  out.resize(static_cast<size_t>(n));
  std::u16string wide;
  for (char c : out)
    if (c != '\n') wide.push_back(static_cast<char16_t>(c));
  return wide;
}

class MeshDataTest : public HeapBalancedTest {};

TEST_F(MeshDataTest, GoldenBlocksOfTheEmptySetAndOneTriangle) {
  S3DMeshData set;
  const Bytes empty = Block(set);
  const Bytes expectEmpty = {0x00, 0x02, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(empty, expectEmpty);

  set.AppendMesh(Triangle());
  const Bytes b = Block(set);
  ASSERT_EQ(b.size(), 144u);
  EXPECT_EQ(Word(b, 0), 0x200u);
  EXPECT_EQ(Word(b, 8), 128u);
  EXPECT_EQ(Word(b, 16), 1u);
  EXPECT_EQ(Word(b, 20), 16u);   // D = (8 + 19) & ~15
  EXPECT_EQ(Word(b, 24), 112u);  // the mesh block
  const size_t m = 32;
  const uint32_t head[] = {4, 44, 1, 3, 3, 96, 1, 0, 0, 48, 48};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(Word(b, m + 4 * i), head[i]) << "head word " << i;
  for (size_t at = m + 44; at < m + 48; ++at) EXPECT_EQ(b[at], 0u);  // terminator and padding
  for (uint32_t i = 0; i < 3; ++i) {
    float f[4];
    std::memcpy(f, b.data() + m + 48 + 16 * i, 16);
    EXPECT_EQ(f[0], static_cast<float>(i));
    EXPECT_EQ(f[2], 3.0f * i);
    EXPECT_EQ(f[3], 0.0f);
    EXPECT_EQ(Word(b, m + 96 + 4 * i), 2 - i);
  }
  for (size_t at = m + 108; at < b.size(); ++at) EXPECT_EQ(b[at], 0u);
}

TEST_F(MeshDataTest, TheTextIsTheBase64OfTheBlockAndWhiteSpaceVanishesOnReading) {
  S3DMeshData set;
  set.AppendMesh(Triangle(u"tri"));
  Mesh* second = Triangle(u"second");
  second->m_normals.SetLength(3);
  set.AppendMesh(second);
  const std::u16string text = Text(set);
  EXPECT_EQ(text, PeerBase64(Block(set)));
  // Split by spaces and line breaks between groups: the same meshes, the
  // same text once encoded again.
  std::u16string split;
  for (size_t i = 0; i < text.size(); i += 4) split += text.substr(i, 4) + (i % 8 ? u"\n" : u"  ");
  S3DMeshData other;
  ASSERT_TRUE(other.SetText(split.c_str()));
  EXPECT_EQ(other.GetMeshCount(), 2u);
  EXPECT_EQ(Text(other), text);
  // A changed mesh is written again only once it is announced.
  second->m_positions[0].x = 9.0f;
  EXPECT_EQ(Text(set), text);
  set.NotifyMeshChanged(second);
  EXPECT_NE(Text(set), text);
}

TEST_F(MeshDataTest, EveryArrayKindAndSortedAttributesSurviveARoundTrip) {
  S3DMeshData set;
  set.SetHeader({S3DMeshData::kEditorFormat, 0});
  Mesh* m = Triangle(u"full");
  for (uint32_t i = 0; i < 3; ++i) {
    m->m_normals.Add(S4DFloatVector{0.0f, 0.0f, 1.0f, 0.0f});
    m->m_texCoords.Add(S2DFloatVector{0.5f * i, 1.0f});
    m->m_colors.Add(S3DColor{0xFF000000u + i, i});
  }
  const unsigned char five[5] = {1, 2, 3, 4, 5}, two[2] = {7, 8};
  m->SetAttribute(u"ex_attr1", five, 5);
  m->SetAttribute(u"ex_attr0", two, 2);
  m->SetAttribute(u"ex_attr", two, 1);  // a prefix sorts first
  set.AppendMesh(m);
  const Bytes b = Block(set);
  EXPECT_EQ(Word(b, 0), 0x210u);
  const size_t mb = 32;
  EXPECT_EQ(Word(b, mb + 24), 7u);  // positions, normals, uv, colours, three attributes
  const uint32_t kinds[] = {0, 1, 2, 3, 4, 4, 4};
  for (size_t j = 0; j < 7; ++j) EXPECT_EQ(Word(b, mb + 28 + 16 * j), kinds[j]);

  S3DMeshData back;
  ASSERT_TRUE(back.ReadBlock(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(back.GetHeader()->format, 0x210u);
  ASSERT_EQ(back.GetMeshCount(), 1u);
  const Mesh* r = back.GetMeshAt(0);
  EXPECT_EQ(std::u16string(r->m_name.GetString()), u"full");
  ASSERT_EQ(r->m_colors.GetLength(), 3u);
  EXPECT_EQ(r->m_colors[2].rgbMul, 0xFF000002u);
  EXPECT_EQ(r->m_texCoords[1].x, 0.5f);
  EXPECT_EQ(r->m_normals[2].z, 1.0f);
  EXPECT_EQ(r->m_indices[0], 2u);
  ASSERT_EQ(r->GetAttributeCount(), 3u);
  EXPECT_EQ(std::u16string(r->GetAttributeAt(0)->m_name.GetString()), u"ex_attr");
  const MSystem::SArray<unsigned char>* a1 = r->FindAttribute(u"ex_attr1");
  ASSERT_NE(a1, nullptr);
  ASSERT_EQ(a1->GetLength(), 5u);
  EXPECT_EQ((*a1)[4], 5u);
  EXPECT_EQ(r->FindAttribute(u"ex_attr2"), nullptr);
  EXPECT_EQ(Block(back), b);
}

TEST_F(MeshDataTest, ShortArraysAreNotWrittenAndReorderingChangesTheText) {
  S3DMeshData set;
  Mesh* m = Triangle(u"a");
  m->m_normals.SetLength(2);  // fewer than V
  m->m_indices.SetLength(2);  // fewer than I: the index area stays zero
  set.AppendMesh(m);
  set.AppendMesh(Triangle(u"b"));
  const Bytes b = Block(set);
  EXPECT_EQ(Word(b, 32 + 24), 1u);
  S3DMeshData back;
  ASSERT_TRUE(back.ReadBlock(b.data(), static_cast<uint32_t>(b.size())));
  EXPECT_EQ(back.GetMeshAt(0)->m_normals.GetLength(), 0u);
  EXPECT_EQ(back.GetMeshAt(0)->m_indices[0], 0u);
  const std::u16string before = Text(set);
  set.SwapMeshes(0, 1);
  EXPECT_NE(Text(set), before);
  EXPECT_EQ(std::u16string(set.GetMeshAt(0)->m_name.GetString()), u"b");
  EXPECT_EQ(set.IndexOfMesh(m), 1);
  set.RemoveMeshAt(0);
  EXPECT_EQ(set.GetMeshCount(), 1u);
  EXPECT_EQ(set.GetMeshAt(5), nullptr);
}

// Each case breaks one field of a valid two-mesh block; "refused" means
// ReadBlock is false and the set keeps its earlier meshes, "skipped" that
// the broken mesh is left out and the good one read.
TEST_F(MeshDataTest, HostileBlocksAreRefusedOrTheirMeshSkipped) {
  S3DMeshData source;
  source.AppendMesh(Triangle(u"first"));
  source.AppendMesh(Triangle(u"second"));
  const Bytes good = Block(source);
  const size_t dir = 20, first = 16 + Word(good, dir), second = 16 + Word(good, dir + 8);
  enum Outcome { refused, skipped };
  struct Case {
    const char* name;
    void (*edit)(Bytes&, size_t first);
    size_t keep;  // bytes kept, 0 for all
    Outcome outcome;
  } const cases[] = {
      {"truncated header", [](Bytes&, size_t) {}, 27, refused},
      {"format 0x100", [](Bytes& b, size_t) { SetWord(b, 0, 0x100); }, 0, refused},
      {"length past the bytes", [](Bytes& b, size_t) { SetWord(b, 8, Word(b, 8) + 1); }, 0, refused},
      {"cut short of the length", [](Bytes&, size_t) {}, 100, refused},
      {"huge mesh count", [](Bytes& b, size_t) { SetWord(b, 16, 0x20000001u); }, 0, refused},
      {"wrapping directory offset", [](Bytes& b, size_t) { SetWord(b, 20, 0xFFFFFFF0u); }, 0, skipped},
      {"directory size past the block", [](Bytes& b, size_t) { SetWord(b, 24, Word(b, 8)); }, 0, skipped},
      {"name without terminator",
       [](Bytes& b, size_t f) {
         for (size_t p = f + 44; p < f + Word(b, 24); ++p) b[p] = 0x41;  // no 0 unit up to the block's end
       },
       0, skipped},
      {"name offset past the block", [](Bytes& b, size_t f) { SetWord(b, f + 4, 0xFFFFFFFEu); }, 0, skipped},
      {"descriptor count past the block", [](Bytes& b, size_t f) { SetWord(b, f + 24, 0x10000000u); }, 0, skipped},
      {"descriptor data past the block", [](Bytes& b, size_t f) { SetWord(b, f + 28 + 8, 0xFFFFFFF0u); }, 0,
       skipped},
      {"V x 16 overflowing 32 bits", [](Bytes& b, size_t f) { SetWord(b, f + 12, 0x10000001u); }, 0, skipped},
      {"V past the block", [](Bytes& b, size_t f) { SetWord(b, f + 12, 1000); }, 0, skipped},
      {"index offset past the block", [](Bytes& b, size_t f) { SetWord(b, f + 20, 0xFFFFFFFCu); }, 0, skipped},
      {"I x 4 past the block", [](Bytes& b, size_t f) { SetWord(b, f + 16, 0x40000001u); }, 0, skipped},
      // Without its positions a mesh of a 16-million V would be written
      // back as a 256 MB block from a hundred bytes.
      {"first descriptor not the positions",
       [](Bytes& b, size_t f) {
         SetWord(b, f + 12, 0x00FFFFFFu);
         SetWord(b, f + 28, 7);
         SetWord(b, f + 16, 0);
       },
       0, skipped},
      {"no descriptor", [](Bytes& b, size_t f) { SetWord(b, f + 24, 0); }, 0, skipped},
      {"attribute name past the block",
       [](Bytes& b, size_t f) {
         SetWord(b, f + 24, 2);
         SetWord(b, f + 28 + 16, 4);
         SetWord(b, f + 28 + 20, 0x7FFFFFFFu);
       },
       0, skipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.edit(b, first);
    if (c.keep) b.resize(c.keep);
    S3DMeshData set;
    set.AppendMesh(Triangle(u"earlier"));
    const bool ok = set.ReadBlock(b.data(), static_cast<uint32_t>(b.size()));
    if (c.outcome == refused) {
      EXPECT_FALSE(ok);
      ASSERT_EQ(set.GetMeshCount(), 1u);
      EXPECT_EQ(std::u16string(set.GetMeshAt(0)->m_name.GetString()), u"earlier");
    } else {
      EXPECT_TRUE(ok);
      ASSERT_EQ(set.GetMeshCount(), 1u);
      EXPECT_EQ(std::u16string(set.GetMeshAt(0)->m_name.GetString()), u"second");
    }
  }
  (void)second;
  // A refused text leaves the meshes too; an empty text empties the set.
  S3DMeshData set;
  set.AppendMesh(Triangle(u"kept"));
  EXPECT_FALSE(set.SetText(u"AAEAAAAAAAAQAAAAAAAAAA=="));  // format 0x100
  EXPECT_EQ(set.GetMeshCount(), 1u);
  EXPECT_FALSE(set.ReadBlock(nullptr, 64));
  EXPECT_TRUE(set.SetText(u" \n"));
  EXPECT_EQ(set.GetMeshCount(), 0u);
  EXPECT_EQ(Text(set), PeerBase64(Block(set)));
}

TEST_F(MeshDataTest, AddToVertexBufferWritesTheMeshesWithFullPositions) {
  S3DMeshData set;
  Mesh* withColours = Triangle(u"c");
  for (uint32_t i = 0; i < 3; ++i) withColours->m_colors.Add(S3DColor{0xFFFFFFFFu, 0});
  set.AppendMesh(withColours);
  Mesh* noPositions = Triangle(u"n");
  noPositions->m_positions.SetLength(2);
  set.AppendMesh(noPositions);
  S3DVertexBuffer vb;
  set.AddToVertexBuffer(&vb);
  ASSERT_EQ(vb.GetMeshCount(), 1u);
  S4DFloatVector positions[3];
  uint32_t indices[3];
  S3DVertexBufferInterface::MeshInfo info{};
  info.pvVertex = positions;
  info.pIndexedList = indices;
  ASSERT_EQ(vb.GetMeshInfoAt(info, 0, 3), 0);
  EXPECT_EQ(info.typeMesh, 4);
  EXPECT_EQ(info.countVertex, 3u);
  EXPECT_EQ(positions[2].y, 4.0f);
  EXPECT_EQ(indices[0], 2u);
  set.AddToVertexBuffer(nullptr);
}


// ---- blocks whose parts are read more than once

// One mesh block of V positions (and V indices 0..V-1) named "m".
Bytes OneMeshBlock(uint32_t v) {
  S3DMeshData set;
  Mesh* m = new Mesh;
  m->m_name = u"m";
  m->m_primitiveType = 4;
  m->m_vertexCount = v;
  for (uint32_t i = 0; i < v; ++i) m->m_positions.Add(S4DFloatVector{1.0f * i, 0, 0, 0});
  set.AppendMesh(m);
  return Block(set);
}

uint32_t MeasureOf(S3DMeshData& set) {
  uint32_t d = 0;
  return set.MeasureBlock(d);
}

// A block can name one mesh block from many directory entries, and a mesh
// can describe the same bytes from many descriptors: what is taken from a
// block never holds (nor writes back as) more than the block itself.
TEST_F(MeshDataTest, BytesNamedManyTimesAreTakenOnce) {
  const Bytes one = OneMeshBlock(512);  // an 8 KB mesh block
  const uint32_t meshAt = Word(one, 20), meshSize = Word(one, 24);
  struct Case {
    const char* name;
    Bytes (*make)(const Bytes& one, uint32_t meshAt, uint32_t meshSize);
  } const cases[] = {
      {"every directory entry names the one mesh block",
       [](const Bytes& one, uint32_t meshAt, uint32_t meshSize) {
         const uint32_t n = 1000, d = (8 * n + 19) & ~15u;
         Bytes b(16 + d + meshSize, 0);
         SetWord(b, 0, 0x200);
         SetWord(b, 8, static_cast<uint32_t>(b.size() - 16));
         SetWord(b, 16, n);
         for (uint32_t i = 0; i < n; ++i) {
           SetWord(b, 20 + 8 * i, d);
           SetWord(b, 24 + 8 * i, meshSize);
         }
         std::memcpy(b.data() + 16 + d, one.data() + 16 + meshAt, meshSize);
         return b;
       }},
      {"every descriptor names the whole positions as an attribute",
       [](const Bytes& one, uint32_t meshAt, uint32_t meshSize) {
         // The mesh block grows by the extra descriptors and a run of name
         // units: each descriptor's name starts one unit further in, so
         // every name differs.
         const uint32_t k = 400, names = 2 * k + 2;
         const uint32_t head = 28 + 16 * k;
         const uint32_t positionsAt = head + names, size = (positionsAt + 512 * 16 + 15) & ~15u;
         Bytes m(size, 0);
         const uint32_t v = 512;
         SetWord(m, 0, 4);
         SetWord(m, 4, head);  // the mesh's name: the whole run
         SetWord(m, 12, v);
         SetWord(m, 24, k);
         SetWord(m, 28, 0);
         SetWord(m, 36, positionsAt);
         SetWord(m, 40, v * 16);
         for (uint32_t j = 1; j < k; ++j) {
           SetWord(m, 28 + 16 * j, 4);
           SetWord(m, 32 + 16 * j, head + 2 * j);
           SetWord(m, 36 + 16 * j, positionsAt);
           SetWord(m, 40 + 16 * j, v * 16);
         }
         for (uint32_t u = 0; u < k; ++u) m[head + 2 * u] = 'a';
         std::memcpy(m.data() + positionsAt, one.data() + 16 + meshAt + (meshSize - v * 16), v * 16);
         Bytes b(32 + size, 0);
         SetWord(b, 0, 0x200);
         SetWord(b, 8, static_cast<uint32_t>(b.size() - 16));
         SetWord(b, 16, 1);
         SetWord(b, 20, 16);
         SetWord(b, 24, size);
         std::memcpy(b.data() + 32, m.data(), size);
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = c.make(one, meshAt, meshSize);
    S3DMeshData set;
    EXPECT_TRUE(set.ReadBlock(b.data(), static_cast<uint32_t>(b.size())));
    EXPECT_LE(MeasureOf(set), b.size());
    uint64_t held = 0;
    for (uint32_t i = 0; i < set.GetMeshCount(); ++i) {
      const Mesh* m = set.GetMeshAt(i);
      held += m->m_positions.GetLength() * 16ull;
      for (uint32_t j = 0; j < m->GetAttributeCount(); ++j) held += m->GetAttributeAt(j)->m_data.GetLength();
    }
    EXPECT_LE(held, b.size());
  }
  // A block the writer made is taken whole.
  S3DMeshData set;
  ASSERT_TRUE(set.ReadBlock(one.data(), static_cast<uint32_t>(one.size())));
  ASSERT_EQ(set.GetMeshCount(), 1u);
  EXPECT_EQ(set.GetMeshAt(0)->m_positions.GetLength(), 512u);
  EXPECT_EQ(Block(set), one);
}

// The attributes of a mesh block in any order are ordered once: the work
// (names compared, slots moved) grows as n log n for ascending, descending
// and shuffled names, the mesh equals the ascending read, and of two equal
// names the later one's bytes are kept.
TEST_F(MeshDataTest, AttributesInAnyOrderAreOrderedOnce) {
  for (uint32_t n : {512u, 4096u}) {
    S3DMeshData set;
    Mesh* m = Triangle(u"many");
    for (uint32_t i = 0; i < n; ++i) {
      char16_t name[8] = {u'a', 0, 0, 0, 0, 0, 0, 0};
      for (uint32_t d = 0, v = i; d < 5; ++d, v /= 10) name[5 - d] = static_cast<char16_t>(u'0' + v % 10);
      const unsigned char byte = static_cast<unsigned char>(i * 7);
      m->SetAttribute(name, &byte, 1);
    }
    set.AppendMesh(m);
    const Bytes ascending = Block(set);
    const size_t first = 32 + 28 + 16;  // the first attribute descriptor
    auto descriptor = [&](const Bytes& b, uint32_t j) {
      return Bytes(b.begin() + static_cast<std::ptrdiff_t>(first + 16 * j),
                   b.begin() + static_cast<std::ptrdiff_t>(first + 16 * j + 16));
    };
    auto place = [&](Bytes& b, uint32_t j, const Bytes& d) { std::memcpy(b.data() + first + 16 * j, d.data(), 16); };
    Bytes descending = ascending, shuffled = ascending;
    const Bytes* orders[] = {&ascending, &descending, &shuffled};
    for (uint32_t j = 0; j < n; ++j) {
      place(descending, j, descriptor(ascending, n - 1 - j));
      place(shuffled, j, descriptor(ascending, (j * 2654435761u) % n));  // n is a power of two
    }
    const double bound = 4.0 * n * std::log2(static_cast<double>(n)) + 4.0 * n;
    for (const Bytes* b : orders) {
      SCOPED_TRACE(n);
      S3DMeshData back;
      const uint64_t before = Mesh::AttributeOrderingWorkForTests();
      ASSERT_TRUE(back.ReadBlock(b->data(), static_cast<uint32_t>(b->size())));
      EXPECT_LE(static_cast<double>(Mesh::AttributeOrderingWorkForTests() - before), bound);
      EXPECT_EQ(Block(back), ascending);
    }
    // The name of a descriptor given to the one after it: two equal names,
    // the later's bytes kept, one name fewer.
    Bytes twice = descending;
    SetWord(twice, first + 16 * 11 + 4, Word(descending, first + 16 * 10 + 4));
    S3DMeshData back;
    ASSERT_TRUE(back.ReadBlock(twice.data(), static_cast<uint32_t>(twice.size())));
    const Mesh* r = back.GetMeshAt(0);
    ASSERT_EQ(r->GetAttributeCount(), n - 1);
    const uint32_t named = n - 1 - 10, lost = n - 1 - 11;  // the indexes of the two names in the ascending set
    const MSystem::SArray<unsigned char>* kept = r->FindAttribute(m->GetAttributeAt(named)->m_name.GetString());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ((*kept)[0], static_cast<unsigned char>(lost * 7));
    EXPECT_EQ(r->FindAttribute(m->GetAttributeAt(lost)->m_name.GetString()), nullptr);
    for (uint32_t i = 1; i < r->GetAttributeCount(); ++i)
      EXPECT_LT(r->GetAttributeAt(i - 1)->m_name.Compare(r->GetAttributeAt(i)->m_name), 0);
  }
}

// Base64 texts that are not clean: a foreign character ends the text (the
// groups before it are read), padding ends it too, characters outside the
// BMP or past 0xFF are foreign. None of them loses the earlier meshes when
// what was read is no block.
TEST_F(MeshDataTest, TextsWithJunkPaddingOrWideCharactersEndWhereTheyBreak) {
  S3DMeshData source;
  source.AppendMesh(Triangle(u"t"));
  const std::u16string good = source.GetText();
  struct Case {
    const char* name;
    std::u16string text;
    bool taken;
  } const cases[] = {
      {"junk after the text", good + u"!!**", true},
      {"an emoji after the text", good + u"\U0001F600AAAA", true},
      {"padding after the text", good + u"====AAAA", true},
      {"an emoji inside the header", good.substr(0, 8) + u"\U0001F600" + good.substr(8), false},
      {"a full-width letter inside", good.substr(0, 12) + u"\uFF21" + good.substr(13), false},
      {"a Latin-1 letter inside", good.substr(0, 12) + u"\u00C1" + good.substr(13), false},
      {"padding in the middle", good.substr(0, 20) + u"=" + good.substr(21), false},
      {"a lone surrogate", good.substr(0, 4) + u"\xD800" + good.substr(5), false},
      {"the text cut in a group", good.substr(0, good.size() - 3), false},
      {"only padding", u"====", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DMeshData set;
    set.AppendMesh(Triangle(u"earlier"));
    EXPECT_EQ(set.SetText(c.text.c_str()), c.taken);
    ASSERT_EQ(set.GetMeshCount(), 1u);
    EXPECT_EQ(std::u16string(set.GetMeshAt(0)->m_name.GetString()), c.taken ? u"t" : u"earlier");
    if (c.taken) {
      EXPECT_EQ(Text(set), good);
    }
  }
}

// A mesh changed behind the set's back (without NotifyMeshChanged) keeps
// its measured layout: the writer never writes past a mesh block.
TEST_F(MeshDataTest, AMeshChangedWithoutNoticeIsWrittenInsideItsBlock) {
  S3DMeshData set;
  Mesh* m = Triangle(u"t");
  set.AppendMesh(m);
  set.AppendMesh(Triangle(u"u"));
  uint32_t d = 0;
  const uint32_t size = set.MeasureBlock(d);
  // Grown without notice: more positions, normals, colours, indices.
  m->m_vertexCount = 300;
  m->m_indexCount = 300;
  m->m_positions.SetLength(300);
  m->m_normals.SetLength(300);
  m->m_colors.SetLength(300);
  m->m_indices.SetLength(300);
  std::vector<unsigned char> buffer(size + 64, 0xEE);
  std::memset(buffer.data(), 0, size);
  set.WriteBlock(buffer.data(), size, d);
  for (size_t at = size; at < buffer.size(); ++at) ASSERT_EQ(buffer[at], 0xEE) << "written at " << at;
  // The second mesh's block is as it was.
  S3DMeshData back;
  ASSERT_TRUE(back.ReadBlock(buffer.data(), size));
  ASSERT_EQ(back.GetMeshCount(), 2u);
  EXPECT_EQ(std::u16string(back.GetMeshAt(1)->m_name.GetString()), u"u");
  EXPECT_EQ(back.GetMeshAt(1)->m_positions[1].y, 2.0f);
}


// A set appended to itself, mesh by mesh: each mesh is held once (and
// deleted once), and the text is that of the set as it was.
TEST_F(MeshDataTest, ASetAppendedToItselfHoldsEachMeshOnce) {
  S3DMeshData set;
  set.AppendMesh(Triangle(u"a"));
  set.AppendMesh(Triangle(u"b"));
  const std::u16string text = Text(set);
  for (uint32_t i = 0, n = set.GetMeshCount(); i < n; ++i) set.AppendMesh(set.GetMeshAt(i));
  EXPECT_EQ(set.GetMeshCount(), 2u);
  EXPECT_EQ(Text(set), text);
}

// Every cut of a block with every kind of array, an attribute and names
// outside the BMP, and every word of it set to 0, 1, 0x7FFFFFFF,
// 0x80000000 and 0xFFFFFFFF: each read is refused or skips meshes, keeps
// the earlier meshes when refused, and what is taken writes back about
// its own size and reads back to itself.
TEST_F(MeshDataTest, EveryCutAndEveryWordAtItsExtremes) {
  S3DMeshData source;
  Mesh* m = Triangle(u"\U0001F600\u3042");
  for (uint32_t i = 0; i < 3; ++i) {
    m->m_normals.Add(S4DFloatVector{0, 0, 1, 0});
    m->m_texCoords.Add(S2DFloatVector{0.5f, 0.25f});
    m->m_colors.Add(S3DColor{0xFF808080u, 0});
  }
  const unsigned char bytes[3] = {1, 2, 3};
  m->SetAttribute(u"\U00020000x", bytes, 3);
  source.AppendMesh(m);
  source.AppendMesh(Triangle(u"second"));
  const Bytes good = Block(source);
  {
    S3DMeshData back;
    ASSERT_TRUE(back.ReadBlock(good.data(), static_cast<uint32_t>(good.size())));
    ASSERT_EQ(back.GetMeshCount(), 2u);
    EXPECT_EQ(std::u16string(back.GetMeshAt(0)->m_name.GetString()), u"\U0001F600\u3042");
    EXPECT_NE(back.GetMeshAt(0)->FindAttribute(u"\U00020000x"), nullptr);
    EXPECT_EQ(Block(back), good);
  }
  auto check = [&](const Bytes& b) {
    S3DMeshData set;
    set.AppendMesh(Triangle(u"earlier"));
    if (!set.ReadBlock(b.data(), static_cast<uint32_t>(b.size()))) {
      ASSERT_EQ(set.GetMeshCount(), 1u);
      EXPECT_EQ(std::u16string(set.GetMeshAt(0)->m_name.GetString()), u"earlier");
      return;
    }
    EXPECT_LE(set.GetMeshCount(), 2u);
    EXPECT_LE(MeasureOf(set), 3 * b.size() + 64);
    const Bytes written = Block(set);
    S3DMeshData again;
    ASSERT_TRUE(again.ReadBlock(written.data(), static_cast<uint32_t>(written.size())));
    EXPECT_EQ(Block(again), written);
  };
  for (size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    check(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
  }
  const uint32_t extremes[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (size_t at = 0; at + 4 <= good.size(); at += 4) {
    for (uint32_t value : extremes) {
      SCOPED_TRACE(testing::Message() << "word at " << at << " = " << value);
      Bytes b = good;
      SetWord(b, at, value);
      check(b);
    }
  }
}

// A header format the reader would refuse is not taken: the set's text
// always loads again.
TEST_F(MeshDataTest, AFormatTheReaderRefusesIsNotTaken) {
  const uint32_t formats[] = {0x100, 0, 0x201, 0xFFFFFFFFu};
  for (uint32_t format : formats) {
    SCOPED_TRACE(format);
    S3DMeshData set;
    set.AppendMesh(Triangle(u"t"));
    set.SetHeader({S3DMeshData::kEditorFormat, 0});
    set.SetHeader({format, 0});
    EXPECT_EQ(set.GetHeader()->format, S3DMeshData::kEditorFormat);
    S3DMeshData back;
    ASSERT_TRUE(back.SetText(set.GetText()));
    EXPECT_EQ(back.GetMeshCount(), 1u);
  }
}
}  // namespace
}  // namespace MirelGL
