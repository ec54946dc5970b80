// Building forms and items from stored form descriptions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_containers.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "common/mirelglx/sprite/mglx_sprite_smart_text.h"
#include "system/s_byte_buffer.h"

namespace mgl_basic_form_builder_test {

using MirelGL::MGLBasicForm;
using MirelGL::MGLBasicFormParser;
using MirelGL::MGLImage;
using MirelGL::MGLImageRect;
using MirelGL::MGLResourceManager;

// Wraps the body in an XML declaration and the root element, so the tests write just the sections
// they need. The buffer is local and gone on return, while the tests go on looking up forms and
// image sets in the parser.
int32_t Parse(MGLBasicFormParser& parser, const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qln4_basic_form>" + body + "</qln4_basic_form>";
  MSystem::SByteBuffer file;
  // The length is set before the write so that the buffer has room for it. The size leaves out the
  // string's terminating zero, so the parser gets XML text alone.
  file.SetLength(static_cast<uint32_t>(xml.size()));
  file.WriteAt(0, xml.data(), static_cast<uint32_t>(xml.size()));
  return parser.LoadForm(&file);
}

// Image sets refer to resources that are never loaded: only the set
// itself matters here.
const char* const kTables =
    "<resources><image id=\"R\" src=\"none.bmp\"/></resources>"
    "<image_sets><image_set id=\"SET\"><image ref_id=\"R\"/></image_set>"
    "<image_set id=\"FRAME\"><image ref_id=\"R\" frame_id=\"lt\"/></image_set></image_sets>"
    "<styles><button id=\"BTN\" imgset=\"SET\" width=\"99\"/></styles>";

// The members are public because the check functions reach them through a FormBuilder reference
// from inside a derived test class, where protected access would not compile.
class FormBuilder : public ::testing::Test {

 public:
  // Puts a 12 by 10 image in the parent manager, from which the parser can resolve names that a
  // description does not declare itself. The tests use this to tell a parent image from one of the
  // description's own resources.
  void SetUp() override {
    auto* image = new MGLImage;
    image->CreateImage(12, 10, MirelGL::formatARGB, 32, 0);
    m_parent.AddResource(u"P_IMG", image);
    m_parser.SetParentProducer(&m_parent);
  }
  // Builds the form "F" of a description holding the common tables.
  void Build(const std::string& forms) {
    // A failed ASSERT leaves this function only, not the calling test, so callers still check the
    // items they look up before using them. The forms text has to contain a form with the id "F".
    ASSERT_EQ(Parse(m_parser, std::string(kTables) + "<forms>" + forms + "</forms>"), 0);
    ASSERT_EQ(m_parser.BuildFormById(&m_form, u"F"), 0);
  }
  // Looks the item up by name or by a backslash path such as "s\tb" and casts it to the class the
  // test expects. A test that is going to use the item compares the result with null first.
  template <class T>
  T* Named(const char16_t* name) {
    return zsl_cast<T>(m_form.FindItem(name));
  }

  // Declaration order matters: members are destroyed in reverse, so the form goes first, then the
  // parser whose image sets its items use, and last the manager holding the parent images.
  MGLResourceManager m_parent;
  MGLBasicFormParser m_parser;
  MGLBasicForm m_form;
};

// The view has two object bases: reached through its sprite part.
MirelGL::MGLSpriteSmartTextView* SmartText(MirelGL::MGLSprite* sprite) {
  // static_cast checks nothing at run time, so the class test must come before it. A null sprite
  // stops at the first operand and gives null.
  return sprite && sprite->IsKindOf(&MirelGL::MGLSpriteSmartTextView::m_RuntimeClass)
             ? static_cast<MirelGL::MGLSpriteSmartTextView*>(sprite)
             : nullptr;
}

// One row of the table test: the text for the trace, the forms section to build, and the check run
// on the result. The check gets the fixture as an argument, so its lambda needs no capture.
struct BuildCase {
  const char* name;
  std::string forms;
  std::function<void(FormBuilder&, MGLBasicForm&)> check;
};

// All rows run on one fixture, so each also loads a new description into a parser that has already
// held another one.
TEST_F(FormBuilder, ItemsFromDescriptions) {
  const BuildCase cases[] = {
      {"style decides the item, the child its place and id",
       "<form id=\"F\" x=\"1\" y=\"2\" width=\"300\" height=\"200\">"
       "<image id=\"b\" style=\"BTN\" x=\"5\" y=\"6\" width=\"7\" height=\"8\"/></form>",
       [](FormBuilder& t, MGLBasicForm& form) {
         EXPECT_EQ(form.GetRect().x, 1);
         EXPECT_EQ(form.GetRect().h, 200);
         auto* button = t.Named<MGLBasicForm::Button>(u"b");
         ASSERT_NE(button, nullptr);
         // The child is written as an image element, yet a Button comes out, because the style
         // "BTN" is a button element. The image set also comes from the style, as the child names
         // none.
         EXPECT_EQ(button->GetImageSet(), t.m_parser.FindImageSet(u"SET"));
         EXPECT_FALSE(button->IsCheckMode());
         EXPECT_EQ(button->GetRect().x, 5);
         // The style says width 99 and the child 7: the child's own value wins.
         EXPECT_EQ(button->GetRect().w, 7);
         EXPECT_EQ(button->GetPosition().x, 5.0f);
         EXPECT_EQ(button->GetPosition().y, 6.0f);
       }},
      {"unknown style: the child's own element",
       "<form id=\"F\"><image id=\"i\" style=\"NONE\" image=\"P_IMG\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* image = t.Named<MGLBasicForm::Image>(u"i");
         ASSERT_NE(image, nullptr);
         // No style "NONE" exists, so the element's tag decides the class. "P_IMG" is not among
         // the description's resources, and the same image object comes back from the parent
         // manager.
         EXPECT_EQ(image->GetImage(), t.m_parent.GetImage(u"P_IMG"));
       }},
      {"a track bar links only a selector after it",
       "<form id=\"F\"><imgsel id=\"early\" imgset=\"SET\" track_bar=\"tb\"/>"
       "<track_bar id=\"tb\" vertical=\"1\" imgset=\"SET\"/>"
       "<imgsel id=\"late\" track_bar=\"tb\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* bar = t.Named<MGLBasicForm::TrackBar>(u"tb");
         ASSERT_NE(bar, nullptr);
         EXPECT_TRUE(bar->IsVertical());
         // Items are made in document order. When "early" is built there is no "tb" to find yet,
         // so it stays unlinked; "late" finds the bar and becomes its selector.
         EXPECT_EQ(bar->GetLinkedSelector(), t.Named<MGLBasicForm::ImageSelector>(u"late"));
       }},
      {"check button, gauge bar, stretch frame defaults",
       "<form id=\"F\"><check id=\"c\" imgset=\"SET\"/><gauge_bar id=\"g\" inverse=\"1\" image=\"P_IMG\"/>"
       "<stretch_frame id=\"s\" imgset=\"FRAME\" inner_margin_left=\"3\" inner_margin_right=\"4\""
       " inner_margin_top=\"1\" height=\"50\" back_margin_bottom=\"2\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         ASSERT_NE(t.Named<MGLBasicForm::Button>(u"c"), nullptr);
         // A check element has no class of its own: it is a Button with check mode switched on.
         EXPECT_TRUE(t.Named<MGLBasicForm::Button>(u"c")->IsCheckMode());
         auto* gauge = t.Named<MGLBasicForm::GaugeBar>(u"g");
         ASSERT_NE(gauge, nullptr);
         EXPECT_TRUE(gauge->IsInverse());
         EXPECT_FALSE(gauge->IsVertical());
         EXPECT_EQ(gauge->GetImage(), t.m_parent.GetImage(u"P_IMG"));
         auto* frame = t.Named<MGLBasicForm::StretchFrame>(u"s");
         ASSERT_NE(frame, nullptr);
         // No width is given, so it falls back to the inner margins: 3 + 4 = 7. The height is
         // given, so 50 is kept and the top margin of 1 plays no part.
         EXPECT_EQ(frame->GetSize().w, 7);
         EXPECT_EQ(frame->GetSize().h, 50);
         // Margins are stored in a rectangle whose h field holds the bottom margin, not a height.
         EXPECT_EQ(frame->GetBackMargins().h, 2);
         EXPECT_EQ(frame->GetImageSet(), t.m_parser.FindImageSet(u"FRAME"));
       }},
      {"unnamed and empty ids are added in document order; unknown tags and text skipped",
       "<form id=\"F\"><image image=\"P_IMG\"/>text<Image id=\"x\"/><bogus/><image id=\"\"/>"
       "<image id=\"n\"/></form>",
       [](FormBuilder& t, MGLBasicForm& form) {
         // Of the children only the three lower-case image elements count. The text, the
         // capitalised Image and the bogus tag add nothing and do not make the build fail.
         ASSERT_EQ(form.GetItemCount(), 3u);
         EXPECT_EQ(form.GetItemAt(0)->GetName(), nullptr);
         EXPECT_EQ(form.GetItemAt(0)->GetForm(), &form);
         // An empty id is treated like a missing one: the name is null, not an empty string.
         EXPECT_EQ(form.GetItemAt(1)->GetName(), nullptr);
         EXPECT_EQ(form.GetItemAt(2), t.m_form.FindItem(u"n"));
         // Tag names are case-sensitive, so the Image element was skipped together with its id.
         EXPECT_EQ(form.FindItem(u"x"), nullptr);
       }},
      {"form item without a stored form: empty, no margins or scrolling",
       "<form id=\"F\"><form id=\"s\" form=\"NONE\" margin_left=\"4\" buffered=\"1\" scrollable=\"horz\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* sub = t.Named<MGLBasicForm::SubForm>(u"s");
         ASSERT_NE(sub, nullptr);
         // The sub-form item is still made and can be found by name when the form it refers to
         // does not exist. Its margin, buffer and scroll attributes are then ignored.
         EXPECT_EQ(sub->GetNestedForm(), nullptr);
         EXPECT_EQ(sub->GetMargins().x, 0);
         EXPECT_FALSE(sub->IsScrollEnabled());
       }},
      {"buffered sub-form of width 0: no buffer, no margins",
       "<form id=\"Z\" height=\"10\"/>"
       "<form id=\"F\"><form id=\"s\" form=\"Z\" margin_left=\"4\" buffered=\"1\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* sub = t.Named<MGLBasicForm::SubForm>(u"s");
         ASSERT_NE(sub, nullptr);
         ASSERT_NE(sub->GetNestedForm(), nullptr);
         // The nested form is present, but its own width is 0. The margin does not help: 0 + 4
         // would give a buffer 4 wide, yet none is made, and without the buffer the margin is not
         // taken over either.
         EXPECT_FALSE(sub->IsBuffered());
         EXPECT_EQ(sub->GetMargins().x, 0);
       }},
      {"buffered sub-form: buffer with margins, nested items, scroll axes",
       "<form id=\"N\" width=\"40\" height=\"30\"><track_bar id=\"tb\"/></form>"
       "<form id=\"F\"><form id=\"s\" form=\"N\" margin_left=\"4\" margin_bottom=\"6\" buffered=\"1\""
       " scrollable=\"horz\"/><form id=\"v\" form=\"N\" scrollable=\"HORZ\"/>"
       "<form id=\"e\" form=\"N\" scrollable=\"\" scroll_bar=\"s\\tb\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* sub = t.Named<MGLBasicForm::SubForm>(u"s");
         ASSERT_NE(sub, nullptr);
         EXPECT_TRUE(sub->IsBuffered());
         // The buffer covers the nested form plus its margins: 40 + 4 = 44 wide and 30 + 6 = 36
         // high.
         EXPECT_EQ(sub->GetBufferImage()->GetImageSize().w, 44);
         EXPECT_EQ(sub->GetBufferImage()->GetImageSize().h, 36);
         EXPECT_EQ(sub->GetMargins().x, 4);
         EXPECT_EQ(sub->GetMargins().h, 6);
         // Only the exact lower-case "horz" selects horizontal scrolling. "HORZ" and an empty
         // value, checked below on "v" and "e", still enable scrolling but make it vertical.
         EXPECT_FALSE(sub->IsVerticalScroll());
         EXPECT_EQ(sub->GetNestedForm()->GetParentItem(), sub);
         // An item of a nested form is reached through the sub-form's name, a backslash and its
         // own name. The scroll_bar attribute of "e" uses the same kind of path.
         EXPECT_NE(t.m_form.FindItem(u"s\\tb"), nullptr);
         EXPECT_TRUE(t.Named<MGLBasicForm::SubForm>(u"v")->IsVerticalScroll());
         EXPECT_TRUE(t.Named<MGLBasicForm::SubForm>(u"v")->IsScrollEnabled());
         auto* e = t.Named<MGLBasicForm::SubForm>(u"e");
         EXPECT_TRUE(e->IsVerticalScroll());
         EXPECT_TRUE(e->IsScrollEnabled());
       }},
      {"text and message sprites; a message is not buffered by default",
       "<form id=\"F\"><text id=\"t\"/><message id=\"m\" width=\"100\" height=\"20\"/>"
       "<message id=\"b\" buffered=\"1\" width=\"64\" height=\"16\"><action speed=\"30\"/></message></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* text = t.Named<MGLBasicForm::Sprite>(u"t");
         ASSERT_NE(text, nullptr);
         // Text, message and rich text elements do not become items directly: a Sprite item holds
         // the sprite that was made for them.
         EXPECT_NE(zsl_cast<MirelGL::MGLSpriteText>(text->GetSprite()), nullptr);
         auto* m = t.Named<MGLBasicForm::Sprite>(u"m");
         ASSERT_NE(m, nullptr);
         auto* message = zsl_cast<MirelGL::MGLSpriteMessage>(m->GetSprite());
         ASSERT_NE(message, nullptr);
         EXPECT_FALSE(message->IsBuffered());
         // The description names no atlas, but the message has one all the same.
         EXPECT_NE(message->GetCharacterAtlas(), nullptr);
         auto* b = zsl_cast<MirelGL::MGLSpriteMessage>(t.Named<MGLBasicForm::Sprite>(u"b")->GetSprite());
         ASSERT_NE(b, nullptr);
         EXPECT_TRUE(b->IsBuffered());
         // The speed of the nested action element ends up as the message's time per character.
         EXPECT_EQ(b->GetViewActionStyle().msecPerChar, 30);
       }},
      {"rich text: buffered by default, sized, kept in step with an earlier track bar",
       "<form id=\"F\"><track_bar id=\"tb\" imgset=\"SET\"/>"
       "<rich_text id=\"r\" width=\"120\" height=\"60\" scroll_bar=\"tb\"/>"
       "<rich_text id=\"u\" buffered=\"0\" width=\"30\" height=\"20\" scroll_bar=\"later\"/>"
       "<track_bar id=\"later\"/><rich_text id=\"big\" width=\"20000\" height=\"10\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         auto* r = t.Named<MGLBasicForm::Sprite>(u"r");
         ASSERT_NE(r, nullptr);
         auto* view = SmartText(r->GetSprite());
         ASSERT_NE(view, nullptr);
         // Rich text is buffered unless the attribute turns it off, the opposite of a message.
         EXPECT_TRUE(view->IsBuffered());
         EXPECT_EQ(view->GetViewWidth(), 120);
         EXPECT_EQ(view->GetViewHeight(), 60);
         // An empty text is shorter than the view: nothing to scroll.
         EXPECT_EQ(t.Named<MGLBasicForm::TrackBar>(u"tb")->GetRange(), 0u);
         auto* u = SmartText(t.Named<MGLBasicForm::Sprite>(u"u")->GetSprite());
         // "u" names a track bar that comes later in the document. The bar is not found at that
         // point, but the view is made anyway.
         ASSERT_NE(u, nullptr);
         EXPECT_FALSE(u->IsBuffered());
         EXPECT_EQ(u->GetViewHeight(), 20);
         // With a width of 20000 the whole item is dropped, although the attributes are otherwise
         // valid.
         EXPECT_EQ(t.m_form.FindItem(u"big"), nullptr);
       }},
      {"sizes over the caps make no item and the build goes on",
       "<form id=\"N\" width=\"20000\" height=\"10\"/>"
       "<form id=\"F\"><message id=\"m\" buffered=\"1\" width=\"20000\" height=\"10\"/>"
       "<message id=\"a\" width=\"16384\" height=\"16384\"/>"
       "<form id=\"s\" form=\"N\" buffered=\"1\"/><image id=\"after\"/></form>",
       [](FormBuilder& t, MGLBasicForm&) {
         // Message "m" is 20000 by 10 and "a" is 16384 by 16384, or 268,435,456 pixels. The second
         // asks for no buffer and is refused all the same, so the size check does not depend on
         // buffering.
         EXPECT_EQ(t.m_form.FindItem(u"m"), nullptr);
         EXPECT_EQ(t.m_form.FindItem(u"a"), nullptr);
         ASSERT_NE(t.Named<MGLBasicForm::SubForm>(u"s"), nullptr);
         // An oversized nested form costs the sub-form just its buffer, whereas an oversized
         // message is dropped altogether.
         EXPECT_FALSE(t.Named<MGLBasicForm::SubForm>(u"s")->IsBuffered());
         EXPECT_NE(t.m_form.FindItem(u"after"), nullptr);
       }},
  };
  for (const BuildCase& c : cases) {
    // The rows share the same source lines, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // The form is shared too and must start each row empty: the row that counts exactly three
    // items relies on it. Clearing comes before the parser loads new tables, while the image sets
    // used by the old items still exist.
    m_form.RemoveAllItems();
    Build(c.forms);
    c.check(*this, m_form);
  }
}

// F refers to itself, and A and B refer to each other, so following every reference would never
// end. A form that is already open further up the chain is not nested again.
TEST_F(FormBuilder, CyclicFormsEnd) {
  Build("<form id=\"F\"><form id=\"self\" form=\"F\"/><form id=\"a\" form=\"A\"/></form>"
        "<form id=\"A\"><form id=\"b\" form=\"B\"/></form>"
        "<form id=\"B\"><form id=\"back\" form=\"A\"/><image id=\"leaf\"/></form>");
  auto* self = Named<MGLBasicForm::SubForm>(u"self");
  ASSERT_NE(self, nullptr);
  // The item that closes the cycle is kept, but with no nested form. Code that walks sub-forms has
  // to expect null here.
  EXPECT_EQ(self->GetNestedForm(), nullptr);
  auto* back = zsl_cast<MGLBasicForm::SubForm>(m_form.FindItem(u"a\\b\\back"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetNestedForm(), nullptr);
  // The leaf follows the cyclic item inside B, so cutting the cycle does not end the building of
  // B.
  EXPECT_NE(m_form.FindItem(u"a\\b\\leaf"), nullptr);
  // Building B on its own nests A once, then A's B is the cycle.
  MGLBasicForm other;
  // Whether a form may be nested depends on the chain above it, not on the form itself: starting
  // from B, the chain is B, A, and then an empty sub-form for B.
  ASSERT_EQ(m_parser.BuildForm(&other, m_parser.FindForm(u"B"), nullptr), 0);
  EXPECT_NE(other.FindItem(u"back\\b"), nullptr);
  EXPECT_EQ(zsl_cast<MGLBasicForm::SubForm>(other.FindItem(u"back\\b"))->GetNestedForm(), nullptr);
}

// F0 to F39 exist and F40 does not, so without a cap the walk would count 40 nested forms. The
// chain must stay longer than the cap, or its natural end would be what stops the walk.
TEST_F(FormBuilder, DeepChainStopsAtTheNestingCap) {
  std::string forms = "<form id=\"F\"><form id=\"n\" form=\"F0\"/></form>";
  for (int i = 0; i < 40; ++i)
    forms += "<form id=\"F" + std::to_string(i) + "\"><form id=\"n\" form=\"F" + std::to_string(i + 1) + "\"/></form>";
  Build(forms);
  int depth = 0;
  for (MGLBasicForm* form = &m_form; form;) {
    // Each form in the chain calls its one item "n", so the same lookup steps one level down every
    // time.
    auto* sub = zsl_cast<MGLBasicForm::SubForm>(form->FindItem(u"n"));
    form = sub ? sub->GetNestedForm() : nullptr;
    if (form) ++depth;
  }
  // The count leaves out F itself, which takes up one level of the cap.
  EXPECT_EQ(depth, MirelGL::kMaxFormNesting - 1);
}

TEST_F(FormBuilder, FailuresAndStyledItems) {
  ASSERT_EQ(Parse(m_parser, std::string(kTables) + "<forms><form id=\"F\"/></forms>"), 0);
  // An unknown id and, on the next line, a null description are both reported as 1, whereas 0
  // means the form was built.
  EXPECT_EQ(m_parser.BuildFormById(&m_form, u"missing"), 1);
  EXPECT_EQ(m_parser.BuildForm(&m_form, nullptr, nullptr), 1);
  EXPECT_EQ(m_parser.CreateStyledItem(MGLImageRect(0, 0, 1, 1), u"missing", &m_form, nullptr), nullptr);
  // The place and size come from the caller's rectangle here, so the style's width of 99 is not
  // used.
  MSystem::SObject* made = m_parser.CreateStyledItem(MGLImageRect(3, 4, 5, 6), u"BTN", &m_form, nullptr);
  auto* button = zsl_cast<MGLBasicForm::Button>(made);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetRect().y, 4);
  // The form was only passed in; the new item was not added to it. The caller owns the item and
  // must delete it.
  delete button;
  EXPECT_EQ(MGLBasicFormParser::FindTrackBar(&m_form, u"none"), nullptr);
}

TEST_F(FormBuilder, FormedSprites) {
  ASSERT_EQ(Parse(m_parser, std::string(kTables) +
                                "<forms><form id=\"F\" x=\"10\" y=\"20\" width=\"48\" height=\"32\">"
                                "<image id=\"i\"/></form>"
                                "<form id=\"HUGE\" width=\"20000\" height=\"2\"/></forms>"),
            0);
  EXPECT_EQ(m_parser.CreateFormedSprite(u"missing"), nullptr);
  // Unlike an oversized sub-form, which goes on without a buffer, a formed sprite that cannot have
  // the requested buffer is not made at all.
  EXPECT_EQ(m_parser.CreateFormedSprite(u"HUGE", true), nullptr);

  MirelGL::MGLSpriteFormed* plain = m_parser.CreateFormedSprite(u"F");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->IsBuffered());
  EXPECT_EQ(plain->GetFormParser(), &m_parser);
  ASSERT_NE(plain->GetForm(), nullptr);
  EXPECT_NE(plain->GetForm()->FindItem(u"i"), nullptr);
  // The form's own x and y become the position of the sprite.
  EXPECT_EQ(plain->GetPosition().x, 10.0);
  EXPECT_EQ(plain->GetPosition().y, 20.0);
  // The caller owns the sprite. It points back to the parser, so it is deleted while the parser
  // still exists.
  delete plain;

  MirelGL::MGLSpriteFormed* buffered = m_parser.CreateFormedSprite(u"F", true, 0);
  ASSERT_NE(buffered, nullptr);
  ASSERT_TRUE(buffered->IsBuffered());
  ASSERT_NE(buffered->GetBuffer(), nullptr);
  // The buffer has the size of the form, 48 by 32; the form's offset of 10 and 20 adds nothing to
  // it.
  EXPECT_EQ(buffered->GetBuffer()->GetImage()->GetImageSize().w, 48);
  EXPECT_EQ(buffered->GetBuffer()->GetImage()->GetImageSize().h, 32);
  delete buffered;
}

// A buffered sub-form's buffer holds pixels (it was made on the device
// only, which left it without any), and an "alpha" image masks it.
TEST_F(FormBuilder, BufferedAndMaskedSubFormsShowTheirNestedForm) {
  // Opaque, with a different value in each colour byte, so swapped channels would show up in the
  // comparison.
  const uint32_t colour = 0xFF20A040;
  auto* fill = new MGLImage;
  ASSERT_EQ(fill->CreateImage(12, 10, MirelGL::formatARGB, 32, 0), 0);
  fill->FillImage(&colour, nullptr);
  m_parent.AddResource(u"COL", fill);
  auto* mask = new MGLImage;
  ASSERT_EQ(mask->CreateImage(12, 10, MirelGL::formatARGB, 32, 0), 0);
  // A fully white, opaque mask lets everything through, so the masked sub-form must show the same
  // colour as the merely buffered one.
  const uint32_t opaque = 0xFFFFFFFF;
  mask->FillImage(&opaque, nullptr);
  m_parent.AddResource(u"MSK", mask);
  Build("<form id=\"N\" width=\"12\" height=\"10\"><image id=\"i\" image=\"COL\"/></form>"
        "<form id=\"F\"><form id=\"b\" form=\"N\" buffered=\"1\"/><form id=\"m\" form=\"N\" alpha=\"MSK\"/></form>");
  auto* buffered = Named<MGLBasicForm::SubForm>(u"b");
  auto* masked = Named<MGLBasicForm::SubForm>(u"m");
  ASSERT_NE(buffered, nullptr);
  ASSERT_NE(masked, nullptr);
  EXPECT_TRUE(buffered->IsBuffered());
  EXPECT_FALSE(buffered->IsMasked());
  EXPECT_TRUE(masked->IsMasked());
  EXPECT_EQ(masked->GetMaskImage(), m_parent.GetImage(u"MSK"));
  struct Case {
    MGLBasicForm::SubForm* sub;
    MirelGL::MGLImageObject* shown;
  };
  // The expected images are fetched before painting, so the check on the list also proves that
  // painting does not replace them.
  for (const Case& c : {Case{buffered, buffered->GetBufferImage()}, Case{masked, masked->GetMaskedImage()}}) {
    MirelGL::MGLDrawImageParamList list;
    c.sub->Paint(&list);
    // The nested form's own image must not be in the list: it was drawn into the buffer, and just
    // the finished picture is passed on.
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.Images()[0], c.shown);
    // A memory image whose pixels the nested form was drawn into.
    EXPECT_EQ(c.shown->GetBufferFlags() & MirelGL::MGLImageObject::bufferOnDeviceOnly, 0u);
    MirelGL::MGLImageBuffer b;
    MirelGL::MGLImageBufferLock lock(c.shown, b, MirelGL::MGLImageObject::lockRead);
    ASSERT_TRUE(lock.IsLocked());
    ASSERT_NE(b.pixels, nullptr);
    // Reads pixel (5, 5), inside the 12 by 10 image. The row offset uses the pitch from the lock,
    // since a row may take more bytes than its pixels, and each pixel is 4 bytes.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(b.pixels + 5 * b.info.pitchLine + 5 * 4), colour);
  }
}

}  // namespace
