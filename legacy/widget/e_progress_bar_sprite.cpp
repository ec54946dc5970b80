/*
 * Builds a frame strip and a bar strip out of three part images each, then composes the control's
 * picture from the two. CreateProgressBar does the sizing and joining once. After that SetBarRange
 * and SetPos keep the position inside the range and call UpdateBar, which copies the frame over
 * the old picture and lays the filled share of the bar on top. Until all three images exist
 * UpdateBar does nothing, so the setters may run earlier and only store their values.
 */
#include "legacy/widget/e_progress_bar_sprite.h"

#include <algorithm>
#include <cstdint>

#include "legacy/widget/zgl_description_attrs.h"
#include "legacy/widget/zgl_image_blit.h"
#include "system/s_limits.h"

ZGL_IMPLEMENT_WIDGET(EProgressBarSprite, ESpriteInterface)

namespace {

constexpr uint32_t kFormat = 0x4000001;

// Along-axis and across-axis sizes of a part.
int32_t Along(const ZGL_IMAGE_INFO* i, bool horizontal) { return horizontal ? i->width : i->height; }
int32_t Across(const ZGL_IMAGE_INFO* i, bool horizontal) { return horizontal ? i->height : i->width; }

// left, count x way, right along the axis.
void DrawParts(ZGL_IMAGE_INFO* target, const ZGL_IMAGE_INFO* left, const ZGL_IMAGE_INFO* way,
               const ZGL_IMAGE_INFO* right, int32_t count, bool horizontal) {
  int32_t at = 0;
  auto put = [&](const ZGL_IMAGE_INFO* part) {
    zglBlitWholeImage(target, horizontal ? at : 0, horizontal ? 0 : at, part);
    at += Along(part, horizontal);
  };
  put(left);
  for (int32_t i = 0; i < count; ++i) put(way);
  put(right);
}

}  // namespace

EProgressBarSprite::EProgressBarSprite() = default;
EProgressBarSprite::~EProgressBarSprite() = default;

int32_t EProgressBarSprite::CreateProgressBar(const ZGL_PROGRESS_BAR_STYLE* style) {
  if (!style || !style->frameLeft || !style->frameRight || !style->frameWay || !style->barLeft || !style->barRight ||
      !style->barWay)
    return 1;
  const bool h = style->horizontal != 0;
  const int32_t way = Along(style->frameWay, h);
  // The frame's middle part is a divisor below, so its length must be positive; the bar's middle
  // part may have length 0.
  if (way <= 0 || Along(style->barWay, h) < 0) return 1;
  // The style's size may be any int: the room for the middle parts in 64
  // bits (a count that large is refused below anyway).
  const int64_t room = int64_t(h ? style->width : style->height) - Along(style->frameRight, h) - Along(style->frameLeft, h);
  // Only whole middle parts are used, and at least one. With width 105, caps of 10 and a middle
  // part of 8, room is 85 and count is 10, so the image becomes 100 long, not 105.
  const int32_t count = int32_t(std::clamp<int64_t>(room / way, 1, INT32_MAX));
  const int64_t along = int64_t(Along(style->frameLeft, h)) + int64_t(count) * way + Along(style->frameRight, h);
  const int64_t barAlong = int64_t(count) * Along(style->barWay, h) + Along(style->barLeft, h) + Along(style->barRight, h);
  const int32_t barAcross =
      std::max({Across(style->barLeft, h), Across(style->barRight, h), Across(style->barWay, h)});
  if (along > MSystem::Limits::kMaxImageSide || barAlong > MSystem::Limits::kMaxImageSide) return 1;
  m_bHorizontal = h;
  m_xBar = style->barX;
  m_yBar = style->barY;
  m_nStartCap = Along(style->barLeft, h);
  m_nEndCap = Along(style->barRight, h);
  const int32_t w = h ? int32_t(along) : style->width, ht = h ? style->height : int32_t(along);
  if (!CreateImage(kFormat, w, ht, 32, 0)) return 1;
  if (!m_frame.CreateImage(kFormat, w, ht, 32, 0)) return 1;
  if (!m_bar.CreateImage(kFormat, h ? int32_t(barAlong) : barAcross, h ? barAcross : int32_t(barAlong), 32, 0))
    return 1;
  SetBackgroundFill(false);
  // Both strips are cleared first because a part may be smaller across the axis than its strip,
  // leaving pixels that no blit covers.
  m_frame.FillImage(0);
  m_bar.FillImage(0);
  DrawParts(m_frame.GetInfo(), style->frameLeft, style->frameWay, style->frameRight, count, h);
  DrawParts(m_bar.GetInfo(), style->barLeft, style->barWay, style->barRight, count, h);
  m_nRange = kDefaultRange;
  m_nPosition = 0;
  // The fields were set directly, so the picture has to be composed here; the setters return early
  // on an unchanged value.
  UpdateBar();
  return 0;
}

void EProgressBarSprite::SetBarRange(int32_t range) {
  // A negative range becomes 0, which keeps the bounds of the clamp in SetPos in order.
  range = std::max(range, 0);
  if (range == m_nRange) return;
  m_nRange = range;
  m_nPosition = std::min(m_nPosition, m_nRange);
  UpdateBar();
}

void EProgressBarSprite::SetPos(int32_t position) {
  position = std::clamp(position, 0, m_nRange);
  if (position == m_nPosition) return;
  m_nPosition = position;
  UpdateBar();
}

void EProgressBarSprite::UpdateBar() {
  ZGL_IMAGE_INFO* image = GetInfo();
  const ZGL_IMAGE_INFO* frame = m_frame.GetInfo();
  const ZGL_IMAGE_INFO* bar = m_bar.GetInfo();
  if (!image || !frame || !bar) return;
  zglBlitWholeImage(image, 0, 0, frame);
  // At position 0 not even the start cap shows, and a range of 0 never reaches the divisions.
  if (m_nPosition > 0 && m_nRange > 0) {
    if (m_nPosition == m_nRange) {
      zglBlitWholeImage(image, m_xBar, m_yBar, bar, true);
    } else if (m_bHorizontal) {
      // The end cap is held back until the bar is full. A bar 100 wide with caps of 5, at 50 of
      // 100, shows 5 + 50 * 90 / 100 = 50 columns.
      const int64_t shown =
          m_nStartCap + int64_t(m_nPosition) * (int64_t(bar->width) - m_nStartCap - m_nEndCap) / m_nRange;
      zglBlitImage(image, m_xBar, m_yBar, bar, 0, 0, int32_t(shown), bar->height, true);
    } else {
      const int64_t h = bar->height;
      // Vertical bars fill from the bottom. With height 100, caps of 5 and position 25 of 100, top
      // is 100 - (22 + 5) = 73, so rows 73 to 99 are drawn at their own place.
      const int64_t top = h - (int64_t(m_nPosition) * (h - m_nStartCap - m_nEndCap) / m_nRange + m_nStartCap);
      // The bar's place may lie anywhere: its row in 64 bits, kept in range
      // (the blit clips what falls outside the image).
      const int64_t y = std::clamp<int64_t>(int64_t(m_yBar) + top, INT32_MIN, INT32_MAX);
      zglBlitImage(image, m_xBar, int32_t(y), bar, 0, int32_t(top), bar->width, int32_t(h - top), true);
    }
  }
  Invalidate(nullptr);
}

void EProgressBarSprite::ReadInterfaceDescription(const EDescription* element) {
  if (const EDescription* bar = zglFindElement(element, u"bar")) {
    // The range goes first because SetPos clamps to it; in the other order a position above the
    // old range would be cut.
    SetBarRange(zglAttrInteger(bar, u"range", 0));
    SetPos(zglAttrInteger(bar, u"pos", 0));
  }
  ESpriteInterface::ReadInterfaceDescription(element);
}
