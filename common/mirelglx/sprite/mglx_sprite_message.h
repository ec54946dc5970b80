// MGLSpriteMessage: a message window's text, laid out from markup into
// positioned items that appear one after another on the sprite's clock.
//
// Invariants:
//  - items only accumulate until ResetMessage; each owns its image (a
//    sub-image of the atlas when the atlas took it), a link item its three
//    state images instead;
//  - the clock words are unsigned milliseconds with display <= end;
//    UpdateFrame leaves them alone while the busy counter is raised (a
//    layout running with an atlas);
//  - m_style.textStyle.font.strFace points at m_strFace, m_style.fontRuby
//    .strFace at m_strRubyFace, the style context's prohibition at
//    m_strProhibition; the working font style's face at m_strWorkFace;
//  - the style's decorations point at the sprite's own gradation copies
//    (m_gradationBody, m_gradationLinks), never at a caller's colours;
//  - markup nesting deeper than kMaxMarkupDepth lays out no children.
//
// Stream record after the sprite's own body (little-endian): end, next
// start, display time, speed ratio (4 words); face, ruby face and
// prohibition strings; the 292-byte style (136-byte text parameter, ruby
// font {styles, size, 0}, three 48-byte link decorations); the view action
// (two ints, five floats, a reserved zero word); the attached skin's name
// by the current object-saving mapper; the working context (72) and
// decoration (48); the message document as XML text.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_letterer.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_text.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class MGLSkinManager;

class MGLSpriteMessage : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteMessage, MGLSprite)
 public:
  // Elements nested deeper than this lay out no children.
  static constexpr int32_t kMaxMarkupDepth = 64;
  static constexpr uint32_t kDefaultSpeedRatio = 256;
  // A ratio this large shows everything on the next frame.
  static constexpr uint32_t kInstantSpeedRatio = 0x10000;
  static constexpr uint32_t kRenderFormat = 0x4000001;
  static constexpr uint32_t kItemPaintFlags = 0x100;

  struct MessageStyle {
    static constexpr size_t kStreamSize = 292;
    MGLSpriteText::TextParameter textStyle;
    MGLFontStyle fontRuby{0, 0, nullptr};
    MGLLetterer::Decoration decoLink[3];
    MessageStyle();
    void Write(uint8_t out[kStreamSize]) const;
    // Leaves the face and prohibition pointers alone; clears gradients.
    void Read(const uint8_t in[kStreamSize]);
  };

  struct ViewActionStyle {
    static constexpr size_t kStreamSize = 32;
    int32_t msecPerChar = 0;
    int32_t msecFade = 0;
    S2DFloatVector vMove{0.0f, 0.0f};
    S2DFloatVector vZoom{1.0f, 1.0f};
    float zRotation = 0.0f;
    void Write(uint8_t out[kStreamSize]) const;
    void Read(const uint8_t in[kStreamSize]);
  };

  struct LinkItem {
    int32_t nLinkState = 0;  // 0 normal, 1 focus, 2 pushing
    std::vector<MGLImageBounds> rectsHit;
    std::unique_ptr<MGLImageObject> pLinkImages[3];
    // Subtracted from the item's image offset for each state's image.
    MGLPoint ptOrigin[3];
    MSystem::SString strHref;
  };

  struct MessageItem {
    std::unique_ptr<LinkItem> pLink;
    std::unique_ptr<MGLImageObject> pImage;
    int32_t xItem = 0, yItem = 0;
    int32_t xImage = 0, yImage = 0;
    int32_t cxItem = 0, cyItem = 0;
    uint32_t msecStart = 0;

    // The image shown now (a link's current state's) and where it goes.
    MGLImageObject* CurrentImage(MGLPoint* at) const;
  };

  // A fixed-size image the item images are packed into, rows left to right
  // with a one-pixel border around each.
  struct CharacterAtlas {
    MGLImage image;
    int32_t width = 0, height = 0;
    int32_t x = 0, y = 0, row = 0;
    void Clear();
  };

  // What SaveLayoutState keeps.
  struct LayoutState {
    MGLLetteringContext context;
    MGLLetterer::Decoration decoration;
    MGLFontStyle font{0, 0, nullptr};
    MSystem::SString face;
  };

  MGLSpriteMessage();
  ~MGLSpriteMessage() override;

  // ---- Content ----
  void AddMessageText(const char16_t* text);
  void LayoutTaggedText(const char16_t* xml);
  void AddMessageDocument(const MSystem::SXMLDocument* node);
  void ResetMessage(bool clearMessage = true);
  void FlushMessage();
  bool IsMessagePending();
  void SetMessageSpeedRatio(uint32_t ratio);
  MSystem::SString GetPlainText();
  uint32_t GetMessageItemCount();
  const MessageItem* GetMessageItem(uint32_t index);
  bool GetCircumscribedRect(MGLImageBounds* rect);
  void VerticalAlignmentMessage();
  // 1 without items, else 0 with the image made and its place to *origin.
  int32_t RenderToImage(MGLImage* image, MGLPoint* origin);

  // ---- Clock words ----
  uint32_t GetEndTime() const { return m_msecEnd; }
  uint32_t GetNextStartTime() const { return m_msecNext; }
  uint32_t GetDisplayTime() const { return m_msecDisplay; }
  uint32_t GetSpeedRatio() const { return m_nSpeedRatio; }

  // ---- Style ----
  void SetTextStyle(const MGLSpriteText::TextParameter& param);
  void SetMessageStyle(const MessageStyle& style);
  void SetMessageStyle(const MessageStyle& style, const ViewActionStyle& action);
  const MessageStyle& GetMessageStyle() const { return m_style; }
  void SetRubyFontStyle(const MGLFontStyle& font);
  const MGLFontStyle& GetRubyFontStyle() const { return m_style.fontRuby; }
  void SetViewActionStyle(const ViewActionStyle& action);
  const ViewActionStyle& GetViewActionStyle() const { return m_action; }
  const MGLLetterer::Decoration& GetLinkDecoration(int32_t i) const {
    return m_style.decoLink[i < 0 ? 0 : i > 2 ? 2 : i];
  }
  void SetLinkDecoration(int32_t i, const MGLLetterer::Decoration& decoration);
  const MGLLetteringContext& GetLetteringContext() const { return m_workContext; }
  const MGLLetterer::Decoration& GetWorkingDecoration() const { return m_workDecoration; }
  const MGLFontStyle& GetWorkingFontStyle() const { return m_workFont; }
  void SetBodyColor(uint32_t argb);
  void SetBorderWidth(int32_t width);
  void SetBorderColor(uint32_t argb);
  void SetBorder2Width(int32_t width);
  void SetBorder2Color(uint32_t argb);
  void SetShadowColor(uint32_t argb);
  void SaveLayoutState(LayoutState* state);
  void RestoreLayoutState(const LayoutState& state);
  void AttachSkin(MGLSkinManager* skin);
  // The attached skin pinned: a skin that another thread replaces or
  // deletes stays whole while the holder stands.
  class AttachedSkin {
   public:
    explicit AttachedSkin(MGLSkinManager* skin);
    ~AttachedSkin();
    AttachedSkin(const AttachedSkin&) = delete;
    AttachedSkin& operator=(const AttachedSkin&) = delete;
    MGLSkinManager* Get() const { return m_pSkin; }

   private:
    MGLSkinManager* m_pSkin;
  };
  AttachedSkin GetAttachedSkin() const;
  void SetCharacterAtlas(int32_t width, int32_t height);
  void ReleaseCharacterAtlas();
  const CharacterAtlas* GetCharacterAtlas() const { return m_pAtlas.get(); }
  // A sub-image of the atlas holding a copy of image; null without room.
  MGLImageObject* PlaceInAtlas(MGLImageObject* image);

  // The description readers (faces into the strings, the style's pointers
  // at them). 0, or 1 without an element.
  static int32_t ReadMessageStyle(MessageStyle* style, MSystem::SString* face, MSystem::SString* rubyFace,
                                  MSystem::SXMLDocument* element);
  static int32_t ReadMessageStyle(MessageStyle* style, ViewActionStyle* action, MSystem::SString* face,
                                  MSystem::SString* rubyFace, MSystem::SXMLDocument* element);

  // ---- Markup layout (mglx_sprite_message_layout.cpp) ----
  // 0, or 2 when a text did not fit.
  int32_t LayoutNode(const MSystem::SXMLDocument* node, int32_t depth = 0);
  int32_t LayoutChildren(const MSystem::SXMLDocument* node, int32_t depth = 0);
  // kind 0 left, 1 right, 2 centre.
  void AlignItems(uint32_t from, int32_t kind);
  void AddImageItem(MGLImageObject* image, int32_t pitch, int32_t xOffset, int32_t yOffset);
  uint32_t CountLineChanges(uint32_t from);

  // ---- Links ----
  LinkItem* FindLinkAt(double x, double y);
  LinkItem* GetHoveredLink() const { return m_pHoverLink; }
  virtual void OnLinkClicked(LinkItem* link);

  // ---- Sprite operations ----
  MGLObject* Duplicate() override;
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  void UpdateFrame(uint32_t msecElapsed) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  void PaintChildrenToList(MGLDrawImageParamList* list, int32_t eye) override;
  bool GetRectangle(MGLImageRect* rect) override;
  bool IsHitSprite(double x, double y) override;
  bool GetText(MSystem::SString* text) override;
  void SetText(const char16_t* text) override;
  void SetTextFont(const char16_t* face, int32_t size) override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  const char* GetScriptBaseName() override;
  const char* GetScriptClassName() override;

  // The items due at the display time, added to the list in local
  // coordinates.
  void AddItemsToList(MGLDrawImageParamList* list);

 private:
  void Repoint();
  void RecreateFont();
  // Deletes the items and resets clock, rectangle, working state and hover.
  void ClearItems();
  void GrowRect(int32_t x, int32_t y, int32_t w, int32_t h);
  // t + delay on the message clock, a negative delay as none, saturated.
  static uint32_t Later(uint32_t t, int32_t delay);
  // The image to keep for an item: the atlas's sub-image when it has room
  // (the original deleted), else the image itself.
  MGLImageObject* KeepImage(MGLImageObject* image);
  void AddItem(std::unique_ptr<MessageItem> item);
  // Drops the decorated letters the layout kept for sharing.
  void ForgetDecorations();
  int32_t LayoutText(const char16_t* text);
  void LayoutLineFeed();
  int32_t LayoutFont(const MSystem::SXMLDocument* node, int32_t depth);
  int32_t LayoutPhrase(const MSystem::SXMLDocument* node, int32_t depth);
  int32_t LayoutRuby(const MSystem::SXMLDocument* node, int32_t depth);
  int32_t LayoutLink(const MSystem::SXMLDocument* node);
  void SetLinkState(LinkItem* link, int32_t state);

  std::vector<std::unique_ptr<MessageItem>> m_items;
  bool m_bRect = false;
  MGLImageBounds m_rect{0, 0, -1, -1};
  uint32_t m_msecEnd = 0;
  uint32_t m_msecNext = 0;
  uint32_t m_msecDisplay = 0;
  uint32_t m_nSpeedRatio = kDefaultSpeedRatio;
  MSystem::SString m_strFace;
  MSystem::SString m_strRubyFace;
  MSystem::SString m_strProhibition;
  MessageStyle m_style;
  // The colours of the style's decorations (the callers' are copied).
  MGLLetterer::GradationCopy m_gradationBody;
  MGLLetterer::GradationCopy m_gradationLinks[3];
  ViewActionStyle m_action;
  // The skin, held through its MGLObject part (it has two SObject bases).
  MSystem::SSmartReference<MGLObject> m_refSkin;
  MGLLetteringContext m_workContext;
  MGLLetterer::Decoration m_workDecoration;
  MSystem::SString m_strWorkFace;
  MGLFontStyle m_workFont{0, 0, nullptr};
  MGLFont m_font;
  // Letters decorated so far by the layout under way, shared by its text
  // pieces; emptied when the layout ends. Under the sync lock.
  MGLLetterer::DecorationShare m_decorationShare;
  MSystem::SXMLDocument m_document;
  LinkItem* m_pHoverLink = nullptr;
  std::unique_ptr<CharacterAtlas> m_pAtlas;
  std::atomic<int32_t> m_nBusy{0};
};

}  // namespace MirelGL
