// Composition settings: reading, writing and applying to a scene.
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

#include <algorithm>
#include <cmath>

#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

// Carries one composition's settings between a document element and a live scene. ReadElement
// fills the members through small helpers that fall back when a value is missing or out of range,
// and WriteElement puts the same attributes back. Reading does not report bad text:
// FindMalformedAttributes is a separate pass over the same element. ApplyToScene hands the
// settings to a scene, with the projection first fitted to the actual screen, while the two frame
// conversions use the frame rate stored here.
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::CompositionInfo, "MirelGL::S3DSceneComposer::CompositionInfo")

namespace {

using CompositionInfo = S3DSceneComposer::CompositionInfo;

// The real-valued attributes, one line each, float or double.
struct FloatAttr {
  const char16_t* name;
  float S3DScreenProjection::*member;
};
// Reading, writing and the malformed check all loop over this table, so one line here adds a
// projection attribute to the three of them.
constexpr FloatAttr kProjectionAttrs[] = {
    {u"pars_center_x", &S3DScreenProjection::x},         {u"pars_center_y", &S3DScreenProjection::y},
    {u"screen_z", &S3DScreenProjection::focal},          {u"projection_zoom", &S3DScreenProjection::scale},
    {u"projection_pixel_aspect", &S3DScreenProjection::aspect},
    {u"perspective_near", &S3DScreenProjection::zNear}, {u"perspective_far", &S3DScreenProjection::zFar},
};

bool ReadFlag(MSystem::SXMLDocument& element, const char16_t* name, bool current) {
  // The current flag goes in as the default text, so a missing attribute compares back to the same
  // value. Other text, such as "TRUE" or "1", gives false.
  MSystem::SString text = element.GetAttrString(name, current ? u"true" : u"false");
  return text == u"true";
}

uint32_t ReadColor(MSystem::SXMLDocument& element, const char16_t* name, uint32_t current) {
  return static_cast<uint32_t>(element.GetAttrHexInteger(name, current));
}

// A size attribute; one that a 32-bit size cannot hold keeps the current
// value (cut, 4294967297 would be 1).
int32_t ReadSize(MSystem::SXMLDocument& element, const char16_t* name, int32_t current) {
  const int64_t value = S3DReadAttrWholeNumber(element, name, current);
  return value < INT32_MIN || value > INT32_MAX ? current : static_cast<int32_t>(value);
}

// A single-precision attribute; one past a float's range (infinite as a
// float) keeps the current value.
float ReadFloat(MSystem::SXMLDocument& element, const char16_t* name, float current) {
  const float value = static_cast<float>(element.GetAttrReal(name, current));
  // A NaN is not finite either and keeps the current value too.
  return std::isfinite(value) ? value : current;
}

// A count attribute, 0 when missing, negative or above max.
uint64_t ReadCount(MSystem::SXMLDocument& element, const char16_t* name, uint64_t max) {
  const int64_t value = S3DReadAttrWholeNumber(element, name, 0);
  // The sign is tested before the cast: -1 as unsigned is the largest 64-bit value, which a max of
  // UINT64_MAX would let through.
  return value < 0 || static_cast<uint64_t>(value) > max ? 0 : static_cast<uint64_t>(value);
}

// The attributes read as numbers besides the projection's, by their
// conversion: 10 decimal, 16 hexadecimal, 0 real.
struct NumberAttr {
  const char16_t* name;
  int base;
};
// Used by the malformed check alone: ReadElement and WriteElement spell these names out
// themselves, so a new number attribute has to be added in all three places.
constexpr NumberAttr kNumberAttrs[] = {
    {u"screen_width", 10},          {u"screen_height", 10},         {u"back_color", 16},
    {u"visible_near_distance", 0},  {u"visible_far_distance", 0},   {u"fog_color", 16},
    {u"fog_near", 0},               {u"fog_far", 0},                {u"border_color", 16},
    {u"border_thickness_a", 0},     {u"border_thickness_b", 0},     {u"total_frames", 10},
    {u"frames_per_sec", 10},        {u"frame_scale", 10},
};

// Whether the attribute is there and its text does not convert: the
// conversion answers two different defaults.
bool IsMalformed(MSystem::SXMLDocument& element, const char16_t* name, int base) {
  // A missing attribute also answers the default, so without this test it would count as
  // malformed.
  if (!element.GetAttribute(name)) return false;
  switch (base) {
    case 10: {
      // Past 64 bits too: the document's reader would wrap such a value.
      bool malformed = false;
      S3DReadAttrWholeNumber(element, name, 0, &malformed);
      return malformed;
    }
    // Text "0" answers 0 both times and fails the second test, and "1" answers 1 both times and
    // fails the first. Only text that does not convert hands back each default in turn.
    case 16: return element.GetAttrHexInteger(name, 0) == 0 && element.GetAttrHexInteger(name, 1) == 1;
    default: return element.GetAttrReal(name, 0.0) == 0.0 && element.GetAttrReal(name, 1.0) == 1.0;
  }
}

}  // namespace

// Appends to names without clearing it, the projection's attributes first. The flags and the
// camera path are not checked, since they are not read as numbers.
void CompositionInfo::FindMalformedAttributes(MSystem::SXMLDocument& element,
                                              MSystem::SObjectArray<MSystem::SString>& names) {
  for (const FloatAttr& a : kProjectionAttrs)
    if (IsMalformed(element, a.name, 0)) names.Add(new MSystem::SString(a.name));
  for (const NumberAttr& a : kNumberAttrs)
    if (IsMalformed(element, a.name, a.base)) names.Add(new MSystem::SString(a.name));
}

CompositionInfo::CompositionInfo() {
  // The centre of the default 1280 by 720 screen; the projection's other members keep the defaults
  // of their own type.
  m_projection.x = 640.0f;
  m_projection.y = 360.0f;
  m_projection.focal = kDefaultScreenZ;
}

// Members are listed by hand, so a new one must be added here or copies silently get its default.
// The content element starts empty and is filled in the body by CopyFrom.
CompositionInfo::CompositionInfo(const CompositionInfo& other)
    : MSystem::SObject(other),
      m_screen(other.m_screen),
      m_projection(other.m_projection),
      m_strDefaultCamera(other.m_strDefaultCamera),
      m_rgbBack(other.m_rgbBack),
      m_fFillBack(other.m_fFillBack),
      m_fpVisibleNear(other.m_fpVisibleNear),
      m_fpVisibleFar(other.m_fpVisibleFar),
      m_fFog(other.m_fFog),
      m_fog(other.m_fog),
      m_border(other.m_border),
      m_nTotalFrames(other.m_nTotalFrames),
      m_nFramesPerSec(other.m_nFramesPerSec),
      m_nFrameScale(other.m_nFrameScale) {
  m_content.CopyFrom(other.m_content);
}

CompositionInfo::~CompositionInfo() = default;

// Reads over the present values without resetting them, so a definition read twice keeps the first
// element's settings where the second has no attribute. The result is 0 even when some text did
// not convert.
int32_t CompositionInfo::ReadElement(MSystem::SXMLDocument& element) {
  m_screen.width = ReadSize(element, u"screen_width", m_screen.width);
  m_screen.height = ReadSize(element, u"screen_height", m_screen.height);
  for (const FloatAttr& a : kProjectionAttrs)
    m_projection.*a.member = ReadFloat(element, a.name, m_projection.*a.member);
  // Only a missing attribute keeps the current path; one that is present but empty replaces it.
  if (MSystem::SString* camera = element.GetAttribute(u"default_camera")) m_strDefaultCamera = *camera;
  m_fFillBack = ReadFlag(element, u"fill_back_color", m_fFillBack);
  m_rgbBack = ReadColor(element, u"back_color", m_rgbBack);
  m_fpVisibleNear = element.GetAttrReal(u"visible_near_distance", m_fpVisibleNear);
  m_fpVisibleFar = element.GetAttrReal(u"visible_far_distance", m_fpVisibleFar);
  m_fFog = ReadFlag(element, u"enable_fog", m_fFog);
  m_fog.color = ReadColor(element, u"fog_color", m_fog.color);
  m_fog.nearDistance = element.GetAttrReal(u"fog_near", m_fog.nearDistance);
  m_fog.farDistance = element.GetAttrReal(u"fog_far", m_fog.farDistance);
  m_border.color = ReadColor(element, u"border_color", m_border.color);
  m_border.thicknessA = ReadFloat(element, u"border_thickness_a", m_border.thicknessA);
  m_border.thicknessB = ReadFloat(element, u"border_thickness_b", m_border.thicknessB);
  // The timeline numbers default to 0, not to the current values; a
  // negative one, or one past its counter's range, is read as missing
  // (wrapped, "-60" frames per second would be 4294967236).
  m_nTotalFrames = ReadCount(element, u"total_frames", UINT64_MAX);
  // A missing rate therefore ends as 0, not as the 60 a new definition starts with, and
  // FrameToSeconds then answers 0.0.
  m_nFramesPerSec = static_cast<uint32_t>(ReadCount(element, u"frames_per_sec", UINT32_MAX));
  m_nFrameScale = static_cast<uint32_t>(ReadCount(element, u"frame_scale", UINT32_MAX));
  // Cleared first, so that an element without a "space" child does not leave the content of an
  // earlier read behind.
  m_content.Clear();
  if (MSystem::SXMLDocument* space = element.GetChildTag(MSystem::SXMLDocument::tagElement, u"space"))
    m_content.CopyFrom(*space);
  return 0;
}

int32_t CompositionInfo::WriteElement(MSystem::SXMLDocument& element) const {
  element.SetAttrInteger(u"screen_width", m_screen.width);
  element.SetAttrInteger(u"screen_height", m_screen.height);
  for (const FloatAttr& a : kProjectionAttrs) element.SetAttrReal(a.name, m_projection.*a.member);
  element.SetAttrString(u"default_camera", m_strDefaultCamera.GetString());
  element.SetAttrString(u"fill_back_color", m_fFillBack ? u"true" : u"false");
  element.SetAttrHexInteger(u"back_color", m_rgbBack);
  element.SetAttrReal(u"visible_near_distance", m_fpVisibleNear);
  element.SetAttrReal(u"visible_far_distance", m_fpVisibleFar);
  element.SetAttrString(u"enable_fog", m_fFog ? u"true" : u"false");
  element.SetAttrHexInteger(u"fog_color", m_fog.color);
  element.SetAttrReal(u"fog_near", m_fog.nearDistance);
  element.SetAttrReal(u"fog_far", m_fog.farDistance);
  element.SetAttrHexInteger(u"border_color", m_border.color);
  element.SetAttrReal(u"border_thickness_a", m_border.thicknessA);
  element.SetAttrReal(u"border_thickness_b", m_border.thicknessB);
  element.SetAttrInteger(u"total_frames", static_cast<int64_t>(m_nTotalFrames));
  element.SetAttrInteger(u"frames_per_sec", m_nFramesPerSec);
  element.SetAttrInteger(u"frame_scale", m_nFrameScale);
  // The non-const GetContentElement lets callers change this element, and ReadElement looks for a
  // child named "space" only, so content under another tag name is left out.
  if (m_content.GetTagName() == u"space") {
    MSystem::SXMLDocument* copy = element.CreateElement();
    if (copy) {
      copy->CopyFrom(m_content);
      element.AddChild(copy);
    }
  }
  return 0;
}

// One frame lasts scale / rate seconds. With 30000 frames per second and a scale of 1001, 30
// frames give 1001 * 30 / 30000 = 1.001 seconds.
double CompositionInfo::FrameToSeconds(double frames) const {
  if (m_nFramesPerSec == 0) return 0.0;
  return static_cast<double>(m_nFrameScale) * frames / static_cast<double>(m_nFramesPerSec);
}

// The inverse, with the other number as divisor: 1.5 seconds at 60 and scale 1 are 90 frames. The
// result is not rounded, so it can lie between two frames.
double CompositionInfo::SecondsToFrames(double seconds) const {
  if (m_nFrameScale == 0) return 0.0;
  return static_cast<double>(m_nFramesPerSec) * seconds / static_cast<double>(m_nFrameScale);
}

// For a stored 1280 by 720 and an actual 1920 by 1440 the factors are 1.5 and 2: a centre of 640,
// 360 moves to 960, 720 and the zoom grows by 1.5. Focal length, pixel aspect and the near and far
// planes are copied unchanged.
S3DScreenProjection CompositionInfo::ScaledProjection(const ScreenSize& actual) const {
  // A non-positive size on either side would divide by zero or flip the
  // screen: that axis keeps its stored scale.
  auto factor = [](int32_t have, int32_t stored) {
    return have > 0 && stored > 0 ? static_cast<float>(have) / static_cast<float>(stored) : 1.0f;
  };
  const float sx = factor(actual.width, m_screen.width);
  const float sy = factor(actual.height, m_screen.height);
  S3DScreenProjection p = m_projection;
  p.x = m_projection.x * sx;
  p.y = m_projection.y * sy;
  // The smaller factor keeps what fitted the stored screen within the actual one on both axes; the
  // larger would push it past the edges of the tighter axis.
  p.scale = m_projection.scale * std::min(sx, sy);
  return p;
}

void CompositionInfo::ApplyProjection(S3DScene& target, const ScreenSize& actual) const {
  target.SetProjection(ScaledProjection(actual));
}

// The default camera is not set here, because it is a path that needs the item tree:
// Composition::ApplySceneParameters looks it up after this call.
void CompositionInfo::ApplyToScene(S3DScene& scene, const ScreenSize& actual) const {
  ApplyProjection(scene, actual);
  scene.SetBackColor(m_rgbBack, m_fFillBack);
  scene.SetVisibleDistance(m_fpVisibleNear, m_fpVisibleFar);
  // The distances are handed over even when fog is off; the flag beside them decides.
  S3DScene::FogRecord fog;
  fog.color = m_fog.color;
  fog.start = m_fog.nearDistance;
  fog.end = m_fog.farDistance;
  scene.SetGlobalFog(fog, m_fFog);
  // The scene keeps the thicknesses as whole words (its render path widens
  // them to floats again): the nearest non-negative whole number.
  auto whole = [](float t) { return t > 0.0f ? static_cast<uint32_t>(std::lround(t)) : 0u; };
  // Halves round away from zero, so 2.5 becomes 3 and 0.4 becomes 0. A negative or NaN thickness
  // fails the test above zero and gives 0.
  S3DScene::OffsetBorder border;
  border.color = m_border.color;
  border.coefficient1 = whole(m_border.thicknessA);
  border.coefficient2 = whole(m_border.thicknessB);
  scene.SetOffsetBorder(border);
}

}  // namespace MirelGL
