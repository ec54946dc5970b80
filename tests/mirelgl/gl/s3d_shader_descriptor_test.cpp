// Shader description documents read into the program description: the
// defaults, feature bits that absent attributes clear or set, textures,
// base shaders, compute stages, stage texts and the uniform list.
#include "common/mirelgl/s3d_shader_descriptor.h"

#include <gtest/gtest.h>

#include <string>

#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_n_context.h"

namespace s3d_shader_descriptor_test {

using Descriptor = MirelGL::S3DRenderDevice::ShaderDescriptor;
using Program = MirelGL::S3DRenderDevice::ProgramDescription;

// Parses short shader documents, passes their "shader" element to a descriptor and compares the
// resulting program description, stage texts and uniforms with expected values. Read does the
// parsing for the tests that start from XML; its document is gone when it returns, so whatever a
// test inspects afterwards must be held by the descriptor itself. The two tests on source texts
// skip the XML and call the static GetSourceText directly, one with plain and one with compressed
// bytes.
class ShaderDescriptorTest : public HeapBalancedTest {
 protected:
  // Reads the document's "shader" element into d.
  void Read(Descriptor& d, const char16_t* xml) {
    MSystem::SXMLDocument document;
    // A failed ASSERT leaves only this helper, and the calling test goes on with a descriptor that
    // has read nothing.
    ASSERT_EQ(document.ParseText(xml, nullptr), 0);
    MSystem::SXMLDocument* shader = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"shader");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(d.ReadDescription(shader), 0);
  }
};

TEST_F(ShaderDescriptorTest, EmptyShaderKeepsEveryDefault) {
  Descriptor d;
  Read(d, u"<shader/>");
  const Program& p = d.GetProgramDescription();
  EXPECT_EQ(p.programType, 0);
  EXPECT_EQ(p.language, 1);
  EXPECT_EQ(p.version, 0);
  EXPECT_EQ(p.baseShader, 4);
  // This is 0x800000 + 0x80000 + 0x400 + 0x100. It holds only while there is no feature element;
  // even an empty one changes the bits, as the next test shows.
  EXPECT_EQ(p.featureFlags, 0x880500u);
  EXPECT_EQ(p.renderTargets, 6);
  EXPECT_EQ(p.boneLimit, 16);
  EXPECT_EQ(p.lightLimit, 1);
  EXPECT_EQ(p.shadowMapLimit, 2);
  EXPECT_EQ(p.subShaderFlags, 0u);
  EXPECT_EQ(d.GetUniformCount(), 0u);
  EXPECT_EQ(p.vertex.text, nullptr);
}

TEST_F(ShaderDescriptorTest, FeatureAttributes) {
  // An empty feature element turns the default 0x880500 into 0x900100: 0x80000 and 0x400 go,
  // 0x100000 comes. Further attributes build on that: normal and specular add 0x2 and 0x10, an
  // unknown texture name adds nothing, and limit_bone brings 0x200 back. An unknown base shader
  // gives base 0 and also loses 0x100.
  const struct {
    const char16_t* xml;
    uint32_t flags;
    int32_t base;
  } cases[] = {
      // Without "instanced_draw" 0x80000 goes and 0x100000 comes; absent
      // limits clear 0x200 to 0x800; 0x800000 stays without
      // "multi_render_target".
      {u"<shader><feature/></shader>", 0x900100, 4},
      {u"<shader><feature texture='normal|specular'/></shader>", 0x900112, 4},
      {u"<shader><feature texture='normal, bogus'/></shader>", 0x900102, 4},
      {u"<shader><feature texture=''/></shader>", 0x900100, 4},
      {u"<shader><feature base_shader='nothing'/></shader>", 0x900000, 0},
      {u"<shader><feature base_shader='gouraud' limit_bone='8'/></shader>", 0x900300, 2},
      {u"<shader><feature multi_shaped_draw='true'/></shader>", 0x880100, 4},
      {u"<shader><feature instanced_draw='true' morphing='false'/></shader>", 0x9c0100, 4},
      {u"<shader><feature multi_render_target='-1' compute_depth='true'/></shader>", 0x2900100, 4},
      {u"<shader><feature multi_render_target='1'/></shader>", 0x100100, 4},
  };
  for (const auto& c : cases) {
    // Narrows the XML unit by unit for the failure message, which works because the documents are
    // ASCII.
    SCOPED_TRACE(std::string(c.xml, c.xml + std::u16string(c.xml).size()));
    // A new descriptor for each case, so no bits carry over from the one before.
    Descriptor d;
    Read(d, c.xml);
    EXPECT_EQ(d.GetProgramDescription().featureFlags, c.flags);
    EXPECT_EQ(d.GetProgramDescription().baseShader, c.base);
  }
}

TEST_F(ShaderDescriptorTest, StagesAndComputeSizes) {
  Descriptor d;
  Read(d,
       u"<shader><feature program_type='shader' version='450'/>"
       u"<vertex_shader src='a.vert'>ignored text</vertex_shader>"
       u"<fragment_shader>void main() {}</fragment_shader>"
       u"<lighting_shader sub_shader='lighting|fogging'>x</lighting_shader>"
       u"<geometry_shader/>"
       u"<compute_shader local_size_x='8' local_size_y='4'/></shader>");
  const Program& p = d.GetProgramDescription();
  EXPECT_EQ(p.programType, 1);
  EXPECT_EQ(p.version, 450);
  EXPECT_EQ(p.localSize[0], 8);
  EXPECT_EQ(p.localSize[1], 4);
  // local_size_z is left out and reads as 0, not 1.
  EXPECT_EQ(p.localSize[2], 0);
  // The compute_shader element itself sets this bit; the feature element does not mention it.
  EXPECT_EQ(p.featureFlags & 0x200000u, 0x200000u);
  // The two names joined by a bar give 1 + 4.
  EXPECT_EQ(p.subShaderFlags, 5u);
  // With a src attribute the element's own text is dropped and the path is kept for later loading.
  EXPECT_EQ(p.vertex.text, nullptr);
  EXPECT_EQ(std::u16string(d.GetSourcePath(Descriptor::stageVertex).GetString()), u"a.vert");
  ASSERT_NE(p.fragment.text, nullptr);
  EXPECT_STREQ(p.fragment.text, "void main() {}");
  MSystem::SString text;
  Descriptor::GetSourceText(p.fragment, text);
  EXPECT_EQ(std::u16string(text.GetString()), u"void main() {}");
}

TEST_F(ShaderDescriptorTest, AnsiSourceTextBecomesUtf16) {
  MirelGL::S3DRenderDevice::SourceText source;
  // Six bytes for three characters. The second byte is 0x5C, a backslash when taken alone, so the
  // conversion must work on byte pairs.
  source.text = "\x83\x5c\x81\x5b\x83\x58";  // ソース in code page 932
  MSystem::SString text;
  Descriptor::GetSourceText(source, text);
  EXPECT_EQ(std::u16string(text.GetString()), u"ソース");
  // An empty source has to clear the text, which still holds the result of the call before.
  Descriptor::GetSourceText(MirelGL::S3DRenderDevice::SourceText{}, text);
  EXPECT_TRUE(text.IsEmpty());
}

std::vector<uint8_t> KolmoN(const std::string& text) {
  test_support::MemoryFile out;
  {
    // The bit stream is declared before the encoder that points to it and so outlives it. Order
    // matters: prepare, write, end mark, flush. The end mark tells the decoder where the text
    // stops, and the flush pushes out the bits still held back.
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

TEST_F(ShaderDescriptorTest, CompressedSourceTextDecodes) {
  // UTF-8 with its mark: the text file reader detects it.
  const std::string utf8 = "\xEF\xBB\xBF// \xE3\x82\xBD\xE3\x83\xBC\xE3\x82\xB9\nvoid main() {}\n";
  const std::vector<uint8_t> coded = KolmoN(utf8);
  MirelGL::S3DRenderDevice::SourceText source;
  // The source holds a bare pointer, so coded must stay alive and unchanged until the text has
  // been decoded.
  source.compressed = coded.data();
  source.compressedLength = uint32_t(coded.size());
  MSystem::SString text;
  Descriptor::GetSourceText(source, text);
  // Compares the full length, so a byte order mark left in front or extra units at the end would
  // show.
  EXPECT_EQ(std::u16string(text.GetString(), text.GetTextLength()), u"// ソース\nvoid main() {}\n");
  // Cut or damaged data gives what could be decoded, without failing.
  source.compressedLength = uint32_t(coded.size() / 2);
  // The result is not checked, since what half the data decodes to is not fixed; the call just has
  // to return.
  Descriptor::GetSourceText(source, text);
  const uint8_t junk[] = {0xFF, 0x00, 0x13, 0x37, 0xFF, 0xFF, 0xFF, 0xFF};
  source.compressed = junk;
  source.compressedLength = sizeof junk;
  Descriptor::GetSourceText(source, text);
}

TEST_F(ShaderDescriptorTest, UniformListReadsOnlyValidUniforms) {
  Descriptor d;
  Read(d,
       u"<shader><uniforms><uniform type='vec4' name='color'/><comment name='x'/>"
       u"<uniform type='sampler' count='3' name='maps' extra='kept'/>"
       u"<uniform count='-5' name='negative'/><uniform type='mat4' count='100000' name='huge'/>"
       u"<uniform name='plain'/></uniforms></shader>");
  // Three of the five uniform elements remain. The negative count is refused, and so is 100000
  // mat4, which at 64 bytes each would need 6400000 bytes. The comment element is passed over.
  ASSERT_EQ(d.GetUniformCount(), 3u);
  EXPECT_EQ(d.GetUniformAt(0)->type, 4);
  EXPECT_EQ(d.GetUniformAt(1)->type, 8);
  EXPECT_EQ(d.GetUniformAt(1)->count, 3);
  ASSERT_NE(d.GetUniformAt(1)->element, nullptr);
  // The attribute is not one the descriptor reads itself; it stays reachable through the kept
  // element, although the parsed document is gone.
  EXPECT_NE(d.GetUniformAt(1)->element->GetAttribute(u"extra"), nullptr);
  EXPECT_EQ(std::u16string(d.GetUniformAt(2)->name.GetString()), u"plain");
  // Without a type attribute the type is 0, and without a count it is 1.
  EXPECT_EQ(d.GetUniformAt(2)->type, 0);
  EXPECT_EQ(d.GetUniformAt(2)->count, 1);
}

}  // namespace
