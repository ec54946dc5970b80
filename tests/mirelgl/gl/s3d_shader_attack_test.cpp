// Hostile shader inputs: damaged compressed stage texts, deeply nested and
// oddly typed descriptions, names outside the basic plane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/s3d_shader_descriptor.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_n_context.h"

namespace s3d_shader_attack_test {

using Descriptor = MirelGL::S3DRenderDevice::ShaderDescriptor;

class ShaderAttackTest : public HeapBalancedTest {};

std::vector<uint8_t> Encode(const std::string& text) {
  test_support::MemoryFile out;
  {
    Kolmo::MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&out);
    Kolmo::MGLKolmoNEncodeContext encoder(&bits);
    EXPECT_EQ(encoder.PrepareToEncode(), 0u);
    EXPECT_EQ(encoder.Write(text.data(), uint32_t(text.size())), text.size());
    encoder.EncodeEndMark();
    EXPECT_EQ(encoder.Flush(), 0u);
  }
  return out.Contents();
}

// Whole streams of many lengths decode exactly.
TEST_F(ShaderAttackTest, WholeCompressedTextsOfEveryLengthDecodeExactly) {
  std::string all;
  uint32_t seed = 7;
  for (int i = 0; i < 1200; ++i) {
    seed = seed * 1103515245u + 12345u;
    all += (seed >> 16) % 3 ? char('a' + (seed >> 8) % 26) : ' ';
  }
  MirelGL::S3DRenderDevice::SourceText source;
  MSystem::SString out;
  for (size_t length = 1; length <= all.size(); length += length < 300 ? 1 : 37) {
    const std::string text = all.substr(0, length);
    const std::vector<uint8_t> coded = Encode(text);
    source.compressed = coded.data();
    source.compressedLength = uint32_t(coded.size());
    Descriptor::GetSourceText(source, out);
    ASSERT_EQ(std::u16string(out.GetString() ? out.GetString() : u"", out.GetTextLength()),
              std::u16string(text.begin(), text.end()))
        << length;
  }
}

// Every cut and every flipped byte of a compressed text: never a read past
// the data, and a cut text stays bounded.
TEST_F(ShaderAttackTest, DamagedCompressedTextNeverReadsPastItsData) {
  std::string text = "void main() { gl_FragColor = vec4(1.0); }\n";
  for (int i = 0; i < 6; ++i) text += text;
  const std::vector<uint8_t> coded = Encode(text);
  MirelGL::S3DRenderDevice::SourceText source;
  MSystem::SString out;
  for (size_t cut = 0; cut < coded.size(); ++cut) {
    // A heap copy of exactly the cut length, so the sanitizer sees overreads.
    std::vector<uint8_t> part(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut));
    source.compressed = part.empty() ? nullptr : part.data();
    source.compressedLength = uint32_t(part.size());
    Descriptor::GetSourceText(source, out);
    // Without its end mark the last bits decode to some runs more; bounded.
    EXPECT_LE(out.GetTextLength(), 4 * text.size()) << cut;
  }
  for (size_t at = 0; at < coded.size(); ++at) {
    std::vector<uint8_t> damaged = coded;
    damaged[at] ^= 0xA5;
    source.compressed = damaged.data();
    source.compressedLength = uint32_t(damaged.size());
    Descriptor::GetSourceText(source, out);
  }
}

// A description nested far deeper than any real one: refused or read, but
// neither crash nor stray uniforms.
TEST_F(ShaderAttackTest, DeeplyNestedDescriptionReadsNothingFromTheDepths) {
  std::u16string xml = u"<shader>";
  for (int i = 0; i < 5000; ++i) xml += u"<uniforms>";
  xml += u"<uniform type='vec4' name='deep'/>";
  for (int i = 0; i < 5000; ++i) xml += u"</uniforms>";
  xml += u"</shader>";
  MSystem::SXMLDocument document;
  if (document.ParseText(xml.c_str(), nullptr) != 0) return;
  MSystem::SXMLDocument* shader = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"shader");
  ASSERT_NE(shader, nullptr);
  Descriptor d;
  EXPECT_EQ(d.ReadDescription(shader), 0);
  EXPECT_EQ(d.GetUniformCount(), 0u);
}

// Names outside the basic plane stay whole; sizes at the edge of 1 MiB.
TEST_F(ShaderAttackTest, UniformNamesAndCountsAtTheEdges) {
  MSystem::SXMLDocument document;
  ASSERT_EQ(document.ParseText(u"<shader><uniforms>"
                               u"<uniform type='mat4' count='16384' name='\U0001F600\U00020000'/>"
                               u"<uniform type='mat4' count='16385' name='over'/>"
                               u"<uniform type='vec4' count='4294967297' name='wrapped'/>"
                               u"<uniform type='vec4' count='-2147483648' name='low'/>"
                               u"</uniforms></shader>",
                               nullptr),
            0);
  Descriptor d;
  EXPECT_EQ(d.ReadDescription(document.GetChildTag(MSystem::SXMLDocument::tagElement, u"shader")), 0);
  ASSERT_EQ(d.GetUniformCount(), 1u);
  EXPECT_EQ(std::u16string(d.GetUniformAt(0)->name.GetString()), u"\U0001F600\U00020000");
  EXPECT_EQ(d.GetUniformAt(0)->count, 16384);
}

}  // namespace
