// The form description parser: its tables, resource sharing with a parent
// producer, packages, resolving and atlases of shared images.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"
#include "skin_test_support.h"
#include "support/temp_dir.h"

namespace mgl_basic_form_parser_test {

using MirelGL::MGLAudioPlayer;
using MirelGL::MGLBasicFormParser;
using MirelGL::MGLImage;
using MirelGL::MGLImageObject;
using MirelGL::MGLResourceManager;
using MSystem::SObject;
using MSystem::SSmartReference;
using MSystem::SString;
using MSystem::SXMLDocument;
using namespace skin_test;
using skin_test::Bytes;  // over the heap balance's text Bytes

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: an empty string matches at
// every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Copies the text into a byte buffer in memory and loads it through the stream overload of
// LoadForm, so no file is needed. Returns the parser's own result: 0 when the document was taken,
// 1 when it was refused.
int32_t Parse(MGLBasicFormParser& parser, const std::string& xml) {
  MSystem::SByteBuffer file;
  file.SetLength(static_cast<uint32_t>(xml.size()));
  file.WriteAt(0, xml.data(), static_cast<uint32_t>(xml.size()));
  return parser.LoadForm(&file);
}

// Wraps sections in the root element the parser asks for. A case that needs a wrong root, or no
// root, has to spell out its whole document instead.
std::string Doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qln4_basic_form>" + body + "</qln4_basic_form>";
}

// Binary mode keeps picture and package bytes free of newline translation. ASSERT_NE needs a
// function returning void, and on failure it leaves this helper alone: the calling test runs on
// with the failure recorded.
void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A null text compares as false instead of being dereferenced, so a failed lookup can be passed
// straight in.
bool Is(const SString* text, const char16_t* expected) { return text && *text == expected; }

// GoogleTest builds a new fixture for each test, so the picture folder and the parent manager
// start afresh. Both are members and therefore outlive the parsers that a test body creates on its
// stack and links to the parent.
class BasicFormParser : public CodecTest {
 protected:
  void SetUp() override {
    CodecTest::SetUp();
    // The three pictures have different widths so that a width alone tells which one an id led to:
    // a.bmp is 8 wide, b.bmp is 16 and the parent's P_IMG is 12.
    WriteFile(m_dir.Path() + "/a.bmp", Bmp(8, 8, 1));
    WriteFile(m_dir.Path() + "/b.bmp", Bmp(16, 4, 2));
    // The parent knows P_IMG (a bare image) and P_SE (a sound).
    auto* image = new MGLImage;
    image->CreateImage(12, 10, MirelGL::formatARGB, 32, 0);
    // The tests never delete what they hand to the manager. ResourcesLiveAsLongAsTheirLastHolder
    // relies on the manager dropping an object that nothing else uses.
    m_parent.AddResource(u"P_IMG", image);
    m_parent.AddResource(u"P_SE", new MGLAudioPlayer);
  }
  // The folder is known only at run time, so the documents carry "$D" as a mark and are passed
  // through here just before they are parsed or stored.
  std::string D(const std::string& xml) { return Replace(xml, "$D", m_dir.Path()); }

  TempDir m_dir;
  MGLResourceManager m_parent;
};

// One row of the table below. The documents go into one parser one after another, and the check
// runs once after the last of them, so it sees their combined effect.
struct EdgeCase {
  const char* name;
  std::vector<std::string> documents;  // loaded in turn; "$D" is the picture folder
  std::function<void(MGLBasicFormParser&, MGLResourceManager&)> check;
};

// Each case gets a new parser, but all of them share the fixture's parent manager, so a check must
// leave that manager as it found it. A failed ASSERT inside a check returns from that lambda
// alone, and the loop goes on with the next case.
TEST_F(BasicFormParser, EdgeCases) {
  const EdgeCase cases[] = {
      {"another root, or none, changes nothing",
       {Doc("<rectangles><rect id='r' x='1'/></rectangles>"),
        "<qln4_form><rectangles><rect id='q'/></rectangles></qln4_form>", "<?xml version='1.0'?><!-- none -->"},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // The rectangle "r" of the first document is still there and "q" was not added: a refused
         // document neither clears nor extends the tables.
         EXPECT_EQ(p.GetRects().GetLength(), 1u);
         EXPECT_EQ(p.FindRect(u"q"), nullptr);
       }},
      {"a rectangle id twice keeps one entry with the later values",
       {Doc("<rectangles><rect id='r' x='1' y='2' width='3' height='4'/><rect x='9'/>"
            "<rect id='r' x='-5' y='six' width='30'/><rect id='' x='7'/></rectangles>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // Four elements leave two entries: the second "r" lands on the first, and the rectangle
         // without an id adds no third key.
         ASSERT_EQ(p.GetRects().GetLength(), 2u);  // "" and "r"
         const MGLBasicFormParser::Rect* r = p.FindRect(u"r");
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->x, -5);
         EXPECT_EQ(r->y, 0);  // unreadable: the default
         EXPECT_EQ(r->width, 30);
         // The second "r" has no height and the entry reads 0, not the 4 of the first one. A
         // repeated id therefore replaces the whole rectangle and does not merge attribute by
         // attribute.
         EXPECT_EQ(r->height, 0);
         ASSERT_NE(p.FindRect(u""), nullptr);
         // An empty id is a valid key and can be looked up like any other.
         EXPECT_EQ(p.FindRect(u"")->x, 7);
       }},
      {"a resource id twice shares the first object; the later record stays",
       {Doc("<resources><image id='img' src='$D/a.bmp'/><image id='img' src='$D/b.bmp'/></resources>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         ASSERT_EQ(p.GetResources().GetLength(), 1u);
         MGLBasicFormParser::Resource* r = p.FindResource(u"img");
         ASSERT_NE(r, nullptr);
         // Record and object come from different elements here: the source text is the second
         // element's, while the picture is the one loaded for the first.
         EXPECT_NE(r->m_strSource.Find(u"b.bmp"), -1);
         ASSERT_NE(p.FindImage(u"img"), nullptr);
         // A width of 16 would mean that b.bmp had been loaded for the second element.
         EXPECT_EQ(p.FindImage(u"img")->GetImageSize().w, 8);  // a.bmp's
       }},
      {"an id the parent knows is not loaded and shares the parent's object",
       {Doc("<resources><image id='P_IMG' src='$D/b.bmp'/></resources>")},
       [](MGLBasicFormParser& p, MGLResourceManager& parent) {
         ASSERT_NE(p.FindResource(u"P_IMG"), nullptr);
         // Comparing the pointers shows that the object is shared and not copied. The src of the
         // element points to a readable picture 16 wide, so the width of 12 below also shows that
         // the file was passed over.
         EXPECT_EQ(p.FindResource(u"P_IMG")->GetObject(), parent.GetResource(u"P_IMG"));
         EXPECT_EQ(p.FindImage(u"P_IMG")->GetImageSize().w, 12);
       }},
      {"without a package a sound stays unresolved and an image loads by path",
       {Doc("<resources><sound id='se' src='$D/click.wav'/><image id='img' src='$D/a.bmp'/>"
            "<movie id='mv' src='$D/a.bmp'/><image id='lost' src='$D/none.bmp'/></resources>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // Records are kept even when nothing could be loaded for them, and the load as a whole
         // still returns 0. A caller has to test the object of each record.
         ASSERT_EQ(p.GetResources().GetLength(), 4u);
         EXPECT_EQ(p.FindResource(u"se")->GetObject(), nullptr);
         EXPECT_TRUE(p.FindResource(u"se")->m_strKind == u"sound");
         // The src of this movie names a picture that does load as an image, so the null object
         // comes from the kind of the element and not from its file.
         EXPECT_EQ(p.FindResource(u"mv")->GetObject(), nullptr);
         EXPECT_EQ(p.FindResource(u"lost")->GetObject(), nullptr);
         EXPECT_NE(p.FindImage(u"img"), nullptr);
         EXPECT_EQ(p.GetSound(u"se", nullptr), nullptr);
       }},
      {"a frame named only by the parent is null until the own table holds it",
       {Doc("<image_sets><image_set id='s' duration='100'><image ref_id='P_IMG' frame_id='normal'/>"
            "<image ref_id='img' frame_id='pushed'/><image frame_id='x'/><other ref_id='img'/>"
            "<image ref_id='later'/></image_set></image_sets>"
            "<resources><image id='img' src='$D/a.bmp'/></resources>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         MGLBasicFormParser::ImageSet* s = p.FindImageSet(u"s");
         ASSERT_NE(s, nullptr);
         // Five children give three frames: the image without a ref_id and the element called
         // "other" are skipped. The indexes that follow count kept frames, so "later" is frame 2
         // although it is the fifth child.
         ASSERT_EQ(s->GetFrameCount(), 3u);
         EXPECT_EQ(s->GetFrameIds().GetLength(), 3u);
         EXPECT_EQ(std::u16string(s->GetFrameId(1)), u"pushed");
         // A missing frame_id reads as an empty string, not as null. Even so, searching for the
         // empty id further down gives -1, so such a frame can be reached by index only.
         EXPECT_EQ(std::u16string(s->GetFrameId(2)), u"");
         // Index 3 is one past the last frame and gives null.
         EXPECT_EQ(s->GetRefId(3), nullptr);
         EXPECT_EQ(s->GetDuration(), 100);
         EXPECT_EQ(s->GetImage(0), nullptr);  // the parent's, not looked up
         // The image_sets section stands before resources in the text, yet the frame already has
         // its image. The order of the sections in a document does not matter for this.
         EXPECT_EQ(s->GetImage(1), p.FindImage(u"img"));  // resources come first
         EXPECT_EQ(s->GetImage(2), nullptr);
         EXPECT_EQ(std::u16string(s->GetRefId(2)), u"later");
         EXPECT_EQ(s->FindFrame(u"pushed"), 1);
         EXPECT_EQ(s->FindFrame(u""), -1);
         EXPECT_EQ(s->FindFrame(u"focus"), -1);
         // Resolving again changes nothing as long as the parser has no record for P_IMG, even
         // though its parent knows that id.
         p.ResolveResources(nullptr);
         EXPECT_EQ(s->GetImage(0), nullptr);  // still not in the own table
         // This second document gives the parser a record of its own for P_IMG, filled from the
         // parent. The set read earlier picks it up at the next resolve, so ResolveResources has
         // to be called after such a late load.
         ASSERT_EQ(Parse(p, Doc("<resources><image id='P_IMG'/></resources>")), 0);
         p.ResolveResources(nullptr);
         EXPECT_EQ(s->GetImage(0), p.FindImage(u"P_IMG"));
         EXPECT_NE(s->GetImage(0), nullptr);
         EXPECT_EQ(s->GetImage(2), nullptr);
       }},
      {"a repeated frame id finds its first frame",
       {Doc("<image_sets><image_set id='s'><image ref_id='a' frame_id='normal'/><image ref_id='b' frame_id='pushed'/>"
            "<image ref_id='c' frame_id='normal'/><image ref_id='d' frame_id='focus'/>"
            "<image ref_id='e' frame_id='pushed'/><image ref_id='f' frame_id='normal'/>"
            "<image ref_id='g'/></image_set></image_sets>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         MGLBasicFormParser::ImageSet* s = p.FindImageSet(u"s");
         ASSERT_NE(s, nullptr);
         ASSERT_EQ(s->GetFrameCount(), 7u);
         // "normal" stands at 0, 2 and 5 and "pushed" at 1 and 4; the lowest index wins for both.
         EXPECT_EQ(s->FindFrame(u"normal"), 0);
         EXPECT_EQ(s->FindFrame(u"pushed"), 1);
         EXPECT_EQ(s->FindFrame(u"focus"), 3);
         EXPECT_EQ(s->FindFrame(u"disable"), -1);
         // A null id is answered with -1 like an unknown one.
         EXPECT_EQ(s->FindFrame(nullptr), -1);
       }},
      {"an image set without frames is stored empty",
       {Doc("<image_sets><image_set id='e'/><image_set id='e2'>text</image_set></image_sets>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // The first set has no children and the second has only text, which does not count as a
         // frame. Both are still stored under their ids and answer queries without failing.
         for (const char16_t* id : {u"e", u"e2"}) {
           MGLBasicFormParser::ImageSet* s = p.FindImageSet(id);
           ASSERT_NE(s, nullptr);
           EXPECT_EQ(s->GetFrameCount(), 0u);
           EXPECT_EQ(s->GetFrameIds().GetLength(), 0u);
           EXPECT_EQ(s->GetRefId(0), nullptr);
           EXPECT_EQ(s->FindFrame(u"normal"), -1);
           EXPECT_EQ(s->GetDuration(), 0);
           EXPECT_TRUE(Is(p.GetImageSetId(s), id));
         }
         // GetImageSetId goes from the object back to its key, so a set that was never in the
         // table has no id.
         MGLBasicFormParser::ImageSet stray;
         EXPECT_EQ(p.GetImageSetId(&stray), nullptr);
       }},
      {"a second section of a kind is ignored",
       {Doc("<resources><image id='one' src='$D/a.bmp'/></resources>"
            "<resources><image id='two' src='$D/a.bmp'/></resources>"
            "<forms><form id='f1'/></forms><forms><form id='f2'/></forms>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // This holds within one document. Sections of the same kind in separately loaded
         // documents do add up, as the cases on styles and on reloaded forms show.
         EXPECT_NE(p.FindResource(u"one"), nullptr);
         EXPECT_EQ(p.FindResource(u"two"), nullptr);
         EXPECT_NE(p.FindForm(u"f1"), nullptr);
         EXPECT_EQ(p.FindForm(u"f2"), nullptr);
       }},
      {"styles of one id are all kept",
       {Doc("<styles><button id='b' width='1'/><image id='b' width='2'/><gauge id='a'/><x/></styles>"),
        Doc("<styles><track id='b' width='3'/></styles>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // The first document gives b, b and a, and the second adds another b. The element without
         // an id is dropped, which leaves four.
         ASSERT_EQ(p.GetStyles().GetLength(), 4u);
         uint32_t equal = 0;
         for (uint32_t i = 0; i < p.GetStyles().GetLength(); ++i) equal += p.GetStyles().GetTagAt(i) == u"b";
         EXPECT_EQ(equal, 3u);
         ASSERT_NE(p.FindStyle(u"b"), nullptr);
         // The gauge "a" comes third in its document but sits at index 0, so the table is ordered
         // by id and not by reading order. FindStyle is checked for any match, since three styles
         // share "b".
         EXPECT_TRUE(p.GetStyles().GetTagAt(0) == u"a");
       }},
      {"a form loaded again replaces the first",
       {Doc("<forms><form id='main' width='100'><image id='i'/></form><form id='aux'/></forms>"),
        Doc("<forms><form id='main' width='200'/><panel id='nope'/></forms>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         ASSERT_EQ(p.GetForms().GetLength(), 2u);
         // The width of the later document counts, and the child count of 0 shows that the old
         // form went as a whole instead of being merged.
         EXPECT_EQ(p.FindForm(u"main")->GetAttrInteger(u"width", 0), 200);
         EXPECT_EQ(p.FindForm(u"main")->GetChildCount(), 0u);
         // Inside forms an element that is not called form is ignored, even when it has an id.
         EXPECT_EQ(p.FindForm(u"nope"), nullptr);
         MSystem::SObjectArray<SString> ids;
         p.ListForms(ids);
         ASSERT_EQ(ids.GetLength(), 2u);
         // The ids are listed in sorted order: "aux" precedes "main" although "main" was read
         // first.
         EXPECT_TRUE(*ids.GetAt(0) == u"aux");
         EXPECT_TRUE(*ids.GetAt(1) == u"main");
       }},
      {"no atlas of self-loaded images, nor below the batch",
       {Doc("<resources><image id='i1' src='$D/a.bmp'/><image id='i2' src='$D/a.bmp'/>"
            "<image id='i3' src='$D/b.bmp'/><image id='P_IMG'/></resources>")},
       [](MGLBasicFormParser& p, MGLResourceManager&) {
         // Four images are on record, but i1, i2 and i3 were loaded by the parser itself. P_IMG is
         // the single candidate, below a batch of 3 and also of 2.
         EXPECT_EQ(p.BuildImageAtlas(2048, 3), 0);  // one bare image
         EXPECT_EQ(p.BuildImageAtlas(2048, 2), 0);
         EXPECT_NE(p.FindImage(u"i1"), nullptr);
       }},
  };
  for (const EdgeCase& c : cases) {
    // Puts the name of the case into each failure message, since the line numbers inside the loop
    // are the same for all cases.
    SCOPED_TRACE(c.name);
    MGLBasicFormParser parser;
    // The parent has to be set before the documents are loaded, because the parser looks there for
    // an id while it reads the element.
    parser.SetParentProducer(&m_parent);
    // The first document must load. A later one is expected to load only if its text holds the
    // root's tag name, so the first case expects 0, 1, 1 and a case of two good documents 0, 0.
    for (size_t i = 0; i < c.documents.size(); ++i)
      EXPECT_EQ(Parse(parser, D(c.documents[i])), i == 0 || c.documents[i].find("qln4_basic_form>") != std::string::npos ? 0 : 1);
    c.check(parser, m_parent);
  }
}

TEST_F(BasicFormParser, ProducersAndFallbacks) {
  MGLResourceManager fallback;
  auto* fallbackImage = new MGLImage;
  fallback.AddResource(u"F_IMG", fallbackImage);
  // The fallback has a P_IMG of its own, different from the parent's, so the pointer that comes
  // back tells which of the two producers answered.
  fallback.AddResource(u"P_IMG", new MGLImage);

  MGLBasicFormParser parser;
  ASSERT_EQ(Parse(parser, D(Doc("<resources><image id='own' src='$D/a.bmp'/></resources>"))), 0);
  EXPECT_NE(parser.GetResource(u"own"), nullptr);
  EXPECT_NE(parser.GetImage(u"own", nullptr), nullptr);
  EXPECT_EQ(parser.GetResource(u"P_IMG"), nullptr);  // no parent
  // While there is no parent, the fallback passed in the call is asked. GetResource above takes no
  // fallback and so finds nothing.
  EXPECT_EQ(parser.QueryResource(u"F_IMG", &fallback), fallbackImage);
  EXPECT_EQ(parser.GetImage(u"F_IMG", &fallback), fallbackImage);

  parser.SetParentProducer(&m_parent);
  EXPECT_EQ(parser.GetParentProducer(), static_cast<MirelGL::MGLResourceProducer*>(&m_parent));
  EXPECT_EQ(parser.GetResource(u"P_IMG"), m_parent.GetResource(u"P_IMG"));
  // With a parent the fallback is not asked by QueryResource; GetImage asks
  // it when the rest gave nothing.
  EXPECT_EQ(parser.QueryResource(u"P_IMG", &fallback), m_parent.GetResource(u"P_IMG"));
  EXPECT_EQ(parser.QueryResource(u"F_IMG", &fallback), nullptr);
  EXPECT_EQ(parser.GetImage(u"F_IMG", &fallback), fallbackImage);
  EXPECT_EQ(parser.GetSound(u"P_SE", nullptr), m_parent.GetSound(u"P_SE"));
  // The id is known but belongs to a sound, so asking for it as an image gives null and not an
  // object of the wrong type.
  EXPECT_EQ(parser.GetImage(u"P_SE", nullptr), nullptr);
  // The own image is held: casts reach it through its holder.
  SObject* own = parser.GetResource(u"own");
  EXPECT_TRUE(own->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass));
  // GetResource returns the holder, while FindImage returns the image inside it. zsl_cast bridges
  // the two; a plain pointer cast from the holder would not give the image.
  EXPECT_EQ(parser.FindImage(u"own"), zsl_cast<MGLImageObject>(own));
  // FindImage looks in the parser's own records. This document never listed P_IMG, so the parent's
  // image is not found this way, although GetResource reaches it.
  EXPECT_EQ(parser.FindImage(u"P_IMG"), nullptr);

  // An unresolved record takes the fallback's object when there is no parent.
  MGLBasicFormParser plain;
  // With neither a file nor a parent, both elements become records without an object. Resolving
  // fills the one that the fallback knows and leaves the other empty.
  ASSERT_EQ(Parse(plain, D(Doc("<resources><image id='F_IMG'/><image id='gone'/></resources>"))), 0);
  EXPECT_EQ(plain.FindResource(u"F_IMG")->GetObject(), nullptr);
  plain.ResolveResources(&fallback);
  EXPECT_EQ(plain.FindResource(u"F_IMG")->GetObject(), fallbackImage);
  EXPECT_EQ(plain.FindResource(u"gone")->GetObject(), nullptr);
  parser.SetParentProducer(nullptr);
  EXPECT_EQ(parser.GetParentProducer(), nullptr);
}

TEST_F(BasicFormParser, ResourcesLiveAsLongAsTheirLastHolder) {
  // A smart reference does not keep its object alive; it turns null when the object dies. That
  // makes it a probe for the lifetime checked after the inner scope.
  SSmartReference<MGLImageObject> kept;
  {
    MGLBasicFormParser parser;
    ASSERT_EQ(Parse(parser, D(Doc("<resources><image id='i' src='$D/a.bmp'/></resources>"))), 0);
    kept = parser.FindImage(u"i");
    ASSERT_NE(kept.Get(), nullptr);
  }
  EXPECT_EQ(kept.Get(), nullptr);  // the holder and its image died with the parser

  MGLBasicFormParser parser;
  parser.SetParentProducer(&m_parent);
  ASSERT_EQ(Parse(parser, D(Doc("<resources><image id='P_IMG'/></resources>"))), 0);
  m_parent.ReleaseUnusedResources();  // the parser's record keeps P_IMG in use
  EXPECT_NE(m_parent.GetImage(u"P_IMG"), nullptr);
  // Nobody but the manager used P_SE, so the release dropped it, while P_IMG survived through the
  // parser's record.
  EXPECT_EQ(m_parent.GetSound(u"P_SE"), nullptr);
}

TEST_F(BasicFormParser, PackagesServeDescriptionsImagesAndSounds) {
  // The four resources differ in where their data is: below a folder name in the package, directly
  // in it, in it but not decodable, and outside it under a full path.
  std::string form = Doc(
      "<resources><image id='bg' src='pics/bg.bmp'/><sound id='se' src='click.wav'/>"
      "<sound id='bad' src='bad.wav'/><image id='outside' src='$D/b.bmp'/></resources>"
      "<forms><form id='main'/></forms>");
  // The description goes through D before it is packed, since nothing replaces "$D" once it is
  // inside the package.
  Bytes package = PackArchive({{"form.xml", D(form)},
                               {"pics/bg.bmp", Bmp(20, 10, 3)},
                               {"click.wav", Wave()},
                               {"bad.wav", "not a sound"}});
  // The flat builder stores "pics/bg.bmp" as one name; the archive finds
  // it by path only inside a folder, so bg falls back to the file system.
  WriteFile(m_dir.Path() + "/skin.qiv", std::string(package.begin(), package.end()));

  MGLBasicFormParser parser;
  // A package that can't be opened gives 1 and leaves the parser without one.
  EXPECT_EQ(parser.OpenPackage(Wide(m_dir.Path() + "/none.qiv").c_str()), 1);
  EXPECT_EQ(parser.GetPackage(), nullptr);
  ASSERT_EQ(parser.OpenPackage(Wide(m_dir.Path() + "/skin.qiv").c_str()), 0);
  ASSERT_NE(parser.GetPackage(), nullptr);
  // With a package open, the name is looked up inside it. The same call after ClosePackage gives
  // 1, which shows that form.xml was not taken from the file system.
  ASSERT_EQ(parser.LoadForm(u"form.xml"), 0);
  EXPECT_NE(parser.FindForm(u"main"), nullptr);
  MGLAudioPlayer* se = parser.GetSound(u"se", nullptr);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->GetSampleFrequency(), 44100u);
  // A sound that can't be decoded leaves its record empty and does not make the whole load fail.
  EXPECT_EQ(parser.FindResource(u"bad")->GetObject(), nullptr);
  ASSERT_NE(parser.FindImage(u"outside"), nullptr);  // not in the package: by path
  EXPECT_EQ(parser.FindImage(u"outside")->GetImageSize().w, 16);

  parser.ClosePackage();
  EXPECT_EQ(parser.LoadForm(u"form.xml"), 1);
  EXPECT_EQ(parser.LoadForm(Wide(m_dir.Path() + "/skin.qiv").c_str()), 1);  // not XML
  // The sound no longer depends on the archive: it still answers after the package is closed and
  // after two failed loads.
  EXPECT_NE(parser.GetSound(u"se", nullptr), nullptr);  // loaded objects stay
  WriteFile(m_dir.Path() + "/loose.xml", D(Doc("<forms><form id='loose'/></forms>")));
  // Without a package the same overload takes its argument as a path in the file system.
  EXPECT_EQ(parser.LoadForm(Wide(m_dir.Path() + "/loose.xml").c_str()), 0);
  EXPECT_NE(parser.FindForm(u"loose"), nullptr);
}

TEST_F(BasicFormParser, ParsesAnElementOrADocument) {
  MGLBasicFormParser parser;
  SXMLDocument document;
  ASSERT_EQ(document.ParseText(u"<qln4_basic_form><rectangles><rect id='r' width='5'/></rectangles>"
                               u"<styles><button id='s'/></styles><forms><form id='f'/></forms></qln4_basic_form>",
                               nullptr),
            0);
  SXMLDocument* root = document.GetChildTag(SXMLDocument::tagElement, u"qln4_basic_form");
  ASSERT_NE(root, nullptr);
  // The check is on the element passed in, not on its ancestors, so a section taken out of a valid
  // document is refused.
  EXPECT_EQ(parser.ParseDocument(root->GetChildAt(0)), 1);  // "rectangles" is not the root
  EXPECT_EQ(parser.ParseDocument(root), 0);
  EXPECT_EQ(parser.FindRect(u"r")->width, 5);
  // The caller's document keeps its elements; the parser holds copies.
  ASSERT_NE(parser.FindForm(u"f"), nullptr);
  ASSERT_NE(parser.FindStyle(u"s"), nullptr);
  SXMLDocument* forms = root->GetChildTag(SXMLDocument::tagElement, u"forms");
  ASSERT_NE(forms, nullptr);
  ASSERT_NE(forms->GetChildAt(0), nullptr);
  // The original form element is still a child of its document and is a different object from the
  // parser's, so the two can be changed or destroyed independently.
  EXPECT_NE(forms->GetChildAt(0), parser.FindForm(u"f"));
  ASSERT_NE(root->GetChildTag(SXMLDocument::tagElement, u"styles")->GetChildAt(0), nullptr);
  EXPECT_EQ(parser.ParseDocument(nullptr), 1);
  MSystem::SByteBuffer broken;
  const char kBroken[] = "<qln4_basic_form><forms><form id='a'";
  // The length leaves out the terminating zero of the literal. The text breaks off inside a tag,
  // and such a parse error is reported as 1.
  broken.SetLength(sizeof(kBroken) - 1);
  broken.WriteAt(0, kBroken, sizeof(kBroken) - 1);
  EXPECT_EQ(parser.LoadForm(&broken), 1);
  // The cast selects the stream overload; a bare nullptr would fit the path overload as well.
  EXPECT_EQ(parser.LoadForm(static_cast<MSystem::SFileInterface*>(nullptr)), 1);
}

TEST_F(BasicFormParser, SharedImagesShareAnAtlasAndKeepTheirPixels) {
  MGLResourceManager skin;
  // Widths and heights are mixed so that the images can't all be placed in one uniform grid and
  // the overlap check below has something to test.
  const int32_t sizes[][2] = {{8, 8}, {16, 4}, {5, 7}, {12, 12}};
  std::string resources;
  for (uint32_t i = 0; i < 4; ++i) {
    auto* image = new MGLImage;
    image->CreateImage(sizes[i][0], sizes[i][1], MirelGL::formatARGB, 32, 0);
    for (int32_t y = 0; y < sizes[i][1]; ++y)
      for (int32_t x = 0; x < sizes[i][0]; ++x) {
        // The value depends on the image and on the position, and the read-back below calls
        // PixelOf with the same arguments, so a swapped or shifted image would show up.
        uint32_t argb = PixelOf(i + 10, x, y);
        image->SetPixelARGB(x, y, &argb);
      }
    std::u16string id = u"S" + std::u16string(1, char16_t(u'0' + i));
    skin.AddResource(id.c_str(), image);
    // These elements have no src, so their objects can come from the skin manager alone, which
    // makes them shared images.
    resources += "<image id='S" + std::to_string(i) + "'/>";
  }
  MGLBasicFormParser parser;
  parser.SetParentProducer(&skin);
  ASSERT_EQ(Parse(parser, D(Doc("<resources>" + resources + "<image id='own' src='$D/a.bmp'/></resources>"))), 0);
  // The document lists five images, but "own" was loaded by the parser and does not count. Four
  // are fewer than the batch of 5, so nothing is built.
  EXPECT_EQ(parser.BuildImageAtlas(2048, 5), 0);  // four candidates
  // The result is the number of atlases made. With a batch of 3 all four images still go into one,
  // so the batch is a minimum and not a fixed group size.
  EXPECT_EQ(parser.BuildImageAtlas(2048, 3), 1);

  MirelGL::MGLImageBuffer* root = nullptr;
  std::vector<MirelGL::MGLImageRect> places;
  for (uint32_t i = 0; i < 4; ++i) {
    std::u16string id = u"S" + std::u16string(1, char16_t(u'0' + i));
    MGLImageObject* image = parser.FindImage(id.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetImageSize().w, sizes[i][0]);
    // For a view this gives the buffer at the bottom of the chain, the atlas itself. For an image
    // with its own pixels it gives that image's buffer, which is how "own" is recognised at the
    // end.
    MirelGL::MGLImageBuffer* r = MirelGL::mglGetRootImageBuffer(image->GetBuffer());
    if (i == 0) root = r;
    EXPECT_EQ(r, root);
    EXPECT_NE(r, image->GetBuffer());  // a view into the atlas
    MirelGL::MGLImageRect place;
    ASSERT_EQ(image->GetReferenceRectOfAtlas(&place, 0), 0);
    // Two places are apart when one ends at or before the start of the other in x or in y. Places
    // at x 0 and x 8 with widths 8 and 16 touch, which is allowed, because 0 + 8 <= 8.
    for (const auto& other : places)
      EXPECT_TRUE(place.x + place.w <= other.x || other.x + other.w <= place.x || place.y + place.h <= other.y ||
                  other.y + other.h <= place.y);
    places.push_back(place);
    for (int32_t y = 0; y < sizes[i][1]; ++y)
      for (int32_t x = 0; x < sizes[i][0]; ++x) {
        // Reads through the image with its own coordinates, so the view's offset into the atlas is
        // covered as well as the copied pixels.
        uint32_t argb = 0;
        image->GetPixelARGB(&argb, x, y);
        ASSERT_EQ(argb, PixelOf(i + 10, x, y)) << i << " " << x << "," << y;
      }
  }
  // The self-loaded image stays on its own.
  MGLImageObject* own = parser.FindImage(u"own");
  EXPECT_EQ(MirelGL::mglGetRootImageBuffer(own->GetBuffer()), own->GetBuffer());
  // A batch of zero is taken as one, and the loop still ends.
  EXPECT_GE(parser.BuildImageAtlas(2048, 0), 1);
}

// An image larger than the atlas size fits no atlas: it keeps its own
// pixels, and the smaller ones still share one atlas within the size.
TEST_F(BasicFormParser, AnImageLargerThanTheAtlasKeepsItsOwnPixels) {
  MGLResourceManager skin;
  // The last image exceeds the atlas size of 32 in both directions. The other three need 64 + 24 +
  // 35 = 123 pixels out of 1024, so they fit together with ease.
  const int32_t sizes[][2] = {{8, 8}, {6, 4}, {5, 7}, {40, 40}};
  std::string resources;
  for (uint32_t i = 0; i < 4; ++i) {
    auto* image = new MGLImage;
    image->CreateImage(sizes[i][0], sizes[i][1], MirelGL::formatARGB, 32, 0);
    std::u16string id = u"S" + std::u16string(1, char16_t(u'0' + i));
    skin.AddResource(id.c_str(), image);
    resources += "<image id='S" + std::to_string(i) + "'/>";
  }
  MGLBasicFormParser parser;
  parser.SetParentProducer(&skin);
  ASSERT_EQ(Parse(parser, D(Doc("<resources>" + resources + "</resources>"))), 0);
  // Three images fit and the batch is 3, so the small ones just reach the minimum, and the large
  // one must not spoil the group.
  EXPECT_EQ(parser.BuildImageAtlas(32, 3), 1);
  MirelGL::MGLImageBuffer* atlas = nullptr;
  for (uint32_t i = 0; i < 3; ++i) {
    std::u16string id = u"S" + std::u16string(1, char16_t(u'0' + i));
    MGLImageObject* image = parser.FindImage(id.c_str());
    ASSERT_NE(image, nullptr);
    MirelGL::MGLImageBuffer* root = MirelGL::mglGetRootImageBuffer(image->GetBuffer());
    EXPECT_NE(root, image->GetBuffer());
    if (!atlas) atlas = root;
    // The first image sets the reference and the others are compared with it, so this fails if the
    // small images are spread over several atlases.
    EXPECT_EQ(root, atlas);
  }
  ASSERT_NE(atlas, nullptr);
  EXPECT_LE(atlas->info.width, 32);
  EXPECT_LE(atlas->info.height, 32);
  MGLImageObject* big = parser.FindImage(u"S3");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(MirelGL::mglGetRootImageBuffer(big->GetBuffer()), big->GetBuffer());
  // Batches of one: the small images again, never the large one.
  EXPECT_EQ(parser.BuildImageAtlas(32, 1), 1);
  EXPECT_EQ(MirelGL::mglGetRootImageBuffer(big->GetBuffer()), big->GetBuffer());
}

}  // namespace
