/*
 * Sets up and runs two button listeners that act on another sprite. Setup resolves the button's
 * parent through the registered host query, then looks up the target below that parent and stores
 * it, so a host query must be registered before either Setup can succeed. SetImages and SetTarget
 * fill the same fields directly and need no query. Later button callbacks read only those stored
 * fields.
 */
#include "common/mirelglx/sprite/mgl_sprite_button_listeners.h"

#include <atomic>

#include "common/mirelglx/sprite/mgl_sprite_button.h"
#include "system/s_xml_document.h"

namespace MirelGL {

namespace {
std::atomic<MGLFormedHostQuery> g_formedHost{nullptr};

// The button's parent when it is a formed sprite; its skin manager to *skin.
MGLSprite* FormedParent(MGLSpriteButton* button, MGLSkinManager** skin) {
  MGLSprite* parent = button ? button->GetParent() : nullptr;
  // Loaded once, so the null test and the call below use the same pointer even if another thread
  // replaces the query in between.
  MGLFormedHostQuery query = g_formedHost.load();
  if (!parent || !query) return nullptr;
  bool formed = false;
  MGLSkinManager* manager = query(parent, &formed);
  if (!formed) return nullptr;
  // Written only on success; a formed parent may still yield a null manager, which the reflection
  // Setup rejects and the scroll Setup ignores.
  if (skin) *skin = manager;
  return parent;
}

MGLSprite* FindTarget(MGLSprite* parent, MSystem::SXMLDocument* element) {
  MSystem::SString* id = element->GetAttribute(u"target");
  return parent->FindSpriteByID(id ? id->GetString() : nullptr);
}
}  // namespace

void SetFormedHost(MGLFormedHostQuery query) { g_formedHost.store(query); }
MGLFormedHostQuery GetFormedHost() { return g_formedHost.load(); }

// ---- Status reflection ----

int32_t MGLSpriteButtonStatusReflectionListener::Setup(MGLSpriteButton* button, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  MGLSkinManager* skin = nullptr;
  MGLSprite* parent = FormedParent(button, &skin);
  if (!parent || !skin) return 1;
  MGLSprite* target = FindTarget(parent, element);
  if (!target) return 1;
  // Every failure return comes before this first write, so a failed Setup leaves the listener as
  // it was.
  m_refTarget = target;
  for (int32_t i = 0; i < kStatusCount; ++i) {
    MSystem::SXMLDocument* e =
        element->GetChildTag(MSystem::SXMLDocument::tagElement, MGLSpriteButton::kStatusNames[i]);
    if (!e) continue;
    MGLSkinManager::ImageReference ref;
    MSystem::SString* image = e->GetAttribute(u"image");
    skin->ParseImageReference(ref, image ? image->GetString() : u"");
    m_images[i] = ref;
    m_refImages[i] = ref.pImage;
    // Images for statuses 0 and 2 alone add 0x01 and 0x04, giving 0x05 on a fresh listener.
    if (ref.pImage) m_nMask |= 1u << i;
  }
  return 0;
}

void MGLSpriteButtonStatusReflectionListener::SetImages(MGLSprite* target, uint32_t mask,
                                                        MGLImageObject* const images[kStatusCount]) {
  m_refTarget = target;
  m_nMask = mask;
  for (int32_t i = 0; i < kStatusCount; ++i) {
    // Each slot is emptied first, so a status outside the mask keeps no image from an earlier
    // setup.
    m_images[i] = MGLSkinManager::ImageReference();
    m_refImages[i].ReleaseReference();
    if (!(mask & (1u << i)) || !images) continue;
    m_images[i].pImage = images[i];
    m_refImages[i] = images[i];
  }
}

bool MGLSpriteButtonStatusReflectionListener::OnChangedButtonStatus(MGLSpriteButton* button) {
  MGLSprite* target = m_refTarget.Get();
  if (!target || !button) return false;
  // The mask lets a status without its own image fall back to another, by the same rule the button
  // uses for itself.
  const int32_t index = MGLSpriteButton::SelectStatusImage(m_nMask, button->GetButtonStatus());
  // An image that died since is shown as none.
  target->AttachAnimation(m_refImages[index].Get(), m_images[index].pRect);
  return false;
}

// ---- Scroll ----

int32_t MGLSpriteScrollButtonListener::Setup(MGLSpriteButton* button, MSystem::SXMLDocument* element) {
  if (!element) return 1;
  MGLSprite* parent = FormedParent(button, nullptr);
  if (!parent) return 1;
  MGLSprite* target = FindTarget(parent, element);
  if (!target) return 1;
  m_refTarget = target;
  m_nOffset = static_cast<int32_t>(element->GetAttrLiteralInteger(u"offset", m_nOffset));
  if (MSystem::SString* type = element->GetAttribute(u"type")) {
    // Any other type, or none, leaves the direction unchanged: scrollDefault on a fresh listener.
    if (*type == u"vert") m_nDirection = scrollVert;
    else if (*type == u"horz") m_nDirection = scrollHorz;
  }
  return 0;
}

void MGLSpriteScrollButtonListener::SetTarget(MGLSprite* target, int32_t offset, int32_t direction) {
  m_refTarget = target;
  m_nOffset = offset;
  m_nDirection = direction;
}

bool MGLSpriteScrollButtonListener::OnButtonPushed(MGLSpriteButton*, bool) {
  // The repeat flag is ignored, so repeated pushes scroll too: from position 40, offset -5
  // requests 35, then 30 if the target accepted it.
  if (MGLSprite* target = m_refTarget.Get())
    target->SetScrollPos(target->GetScrollPos(m_nDirection) + m_nOffset, m_nDirection);
  return false;
}

}  // namespace MirelGL
