// The canvas controller bases, the image, form and text controllers.
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controller_class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_scoped_locks.h"
#include "system/s_synchronism.h"
#include "system/s_text_encoding.h"

namespace MirelGL {

// Places drawable things on a canvas: a base keeps position, centre, zoom, rotation and
// transparency, and its Draw puts them on the draw list, calls the derived DrawContent and
// restores the list. The image, text and form controllers turn property values into an image or a
// form, resolved when a name or the owner changes, or for text at the next draw. The media base
// draws nothing itself; it turns timeline frames into a media position and calls start, pause,
// resume, stop and sync hooks for a derived class. Raw pointers to store resources are paired with
// a reference that keeps their holder alive.
ZSL_IMPLEMENT_NAMED_CLASS(S3DCanvasSerializer::ImageDrawer, "MirelGL::S3DCanvasSerializer::ImageDrawer")
ZSL_IMPLEMENT_NAMED_CLASS(S3DCanvasSerializer::ImageEffector, "MirelGL::S3DCanvasSerializer::ImageEffector")

CANVAS_CONTROLLER_CLASS(S3DCanvasBasicController, "MirelGL::S3DCanvasBasicController", nullptr)
CANVAS_CONTROLLER_CLASS(S3DCanvasBasicMediaController, "MirelGL::S3DCanvasBasicMediaController", nullptr)
CANVAS_CONTROLLER_CLASS(S3DCanvasImageController, "MirelGL::S3DCanvasImageController",
                        []() -> ZSLObject* {
                          // The class has two ZSLObject roots, so a direct conversion to
                          // ZSLObject* would be ambiguous; the creator picks the Controller side.
                          // The two bases above have a null creator.
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasImageController);
                        })
CANVAS_CONTROLLER_CLASS(S3DCanvasBasicFormController, "MirelGL::S3DCanvasBasicFormController",
                        []() -> ZSLObject* {
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasBasicFormController);
                        })
CANVAS_CONTROLLER_CLASS(S3DCanvasTextController, "MirelGL::S3DCanvasTextController",
                        []() -> ZSLObject* {
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasTextController);
                        })

namespace {


constexpr double kPi = 3.14159265358979323846;

// The composition's definition through the serializer, or null.
S3DSceneComposer::CompositionInfo* DefinitionOf(S3DSceneComposer::ItemSerializer* serializer) {
  // The dynamic_cast also filters a serializer whose composition is of another kind, so callers
  // have just one null to test.
  auto* composition =
      serializer ? dynamic_cast<S3DSceneComposer::Composition*>(serializer->GetComposition()) : nullptr;
  return composition ? composition->GetDefinition() : nullptr;
}

// Replaces an image pointer under the global lock, so a reader on another
// thread sees the old or the new one.
template <class T>
void ReplaceUnderGlobalLock(T*& slot, T* value) {
  MSystem::SSystemHold lock;
  slot = value;
}

// Keeps the holder of the resource of the name while it holds object, so
// a removal or replacement in the store cannot free object under its user.
void HoldResource(MSystem::SSyncReference& hold, S3DSceneComposer::ResourceAssets& assets,
                  const MSystem::SString& name, ZSLObject* object) {
  // The name is looked up a second time here, and the store may have changed since object was
  // fetched. The holder is kept only if it still holds that same object; otherwise the reference
  // is emptied rather than tied to the wrong resource.
  S3DSceneComposer::ResourceContainer* container = object ? assets.FindResource(name.GetString()) : nullptr;
  hold.SetReference(container && container->GetObject() == object ? container->GetTarget() : nullptr);
}

void AppendKeywords(const MSystem::KEYWORD_ENTRY* table, MSystem::SObjectArray<MSystem::SString>& out) {
  // Ends at a null or an empty keyword, whichever comes first, so a table needs one of them as its
  // last row.
  for (; table->pwszKeyword && *table->pwszKeyword; ++table) out.Add(new MSystem::SString(table->pwszKeyword));
}

}  // namespace

// ---- S3DCanvasBasicController ----

const PROPERTY_DESCRIPTOR S3DCanvasBasicController::kProperties[kPropertyCount] = {
    {u"position", typePosition, attrNoLocalTransform, u"座標", nullptr, 0.0, 0.0},
    {u"center2d", typeVector2, 0, u"基準座標", nullptr, 0.0, 0.0},
    {u"zoom2d", typeZoom, 0, u"拡大率", nullptr, 0.0, 0.0},
    {u"rotation_z", typeScalar, attrUIScalarSlider, u"回転角", nullptr, -360.0, 360.0},
    {u"transparency", typeScalar, attrUIScalarSlider, u"透明度", nullptr, 0.0, 1.0},
    {u"visible", typeBoolean, 0, u"表示", nullptr, 0.0, 0.0},
};

S3DCanvasBasicController::S3DCanvasBasicController(const char16_t* keyword) : Controller(keyword) {
  // A derived constructor runs after this one and appends its own rows, so these take the first
  // indices. Row order and prop values must agree here and in the derived classes.
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

S3DCanvasBasicController::~S3DCanvasBasicController() = default;

S3DVector& S3DCanvasBasicController::GetVector(S3DVector& out, uint32_t index) {
  if (index == propPosition)
    out = m_position;
  else if (index == propZoom)
    out = m_zoom;
  else
    out = S3DVector();
  return out;
}

double S3DCanvasBasicController::GetScalar(uint32_t index) {
  if (index == propRotation) return m_fpRotation;
  if (index == propTransparency) return m_fpTransparency;
  return 0.0;
}

bool S3DCanvasBasicController::GetBoolean(uint32_t index) { return index == propVisible && m_bVisible; }

uint32_t S3DCanvasBasicController::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  // Unlike the two-value accessor of the blur effect, a null buffer is refused here and cannot be
  // used to ask for the size.
  if (size != sizeof(double) * 2 || !buffer) return 0;
  if (index == propCenter) {
    const double xy[2] = {m_center.x, m_center.y};
    std::memcpy(buffer, xy, sizeof xy);
  }
  return size;
}

void S3DCanvasBasicController::SetVector(uint32_t index, const S3DVector& value) {
  // A vector with a non-finite part is dropped whole and the old value stays; it would otherwise
  // spread through the transform to what is drawn.
  if (!SceneLimits::FiniteVector(value)) return;
  if (index == propPosition) m_position = value;
  if (index == propZoom) m_zoom = value;
}

void S3DCanvasBasicController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  if (index == propRotation) m_fpRotation = value;
  if (index == propTransparency) m_fpTransparency = value;
}

void S3DCanvasBasicController::SetBoolean(uint32_t index, bool value) {
  if (index == propVisible) m_bVisible = value;
}

uint32_t S3DCanvasBasicController::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (size != sizeof(double) * 2 || !buffer) return 0;
  if (index == propCenter) {
    double xy[2];
    std::memcpy(xy, buffer, sizeof xy);
    if (!SceneLimits::FiniteReals(xy, 2)) return 0;
    m_center = MGLDoublePoint{xy[0], xy[1]};
  }
  return size;
}

const char16_t* S3DCanvasBasicController::GetGroupCaption(uint32_t category) {
  return category == 0 ? u"基本設定" : nullptr;
}

int32_t S3DCanvasBasicController::GetTransparencyStep() const {
  // Checked before the conversion: a huge value has no long, and NaN none.
  if (!(m_fpTransparency < 1.0)) return 256;
  // 0.5 gives 128 and a negative value 0. Values just under 1 may round up to the full 256: 0.999
  // gives 255.74 and so 256, which Draw treats as invisible.
  return static_cast<int32_t>(std::lround(std::max(m_fpTransparency, 0.0) * 256.0));
}

// Builds move to position, rotate, zoom and move back by the centre in one matrix, so the centre
// point lands exactly on the position. With centre (10, 0), zoom 2, rotation 90 and position (100,
// 50), the point (10, 0) goes to (100, 50) and (11, 0) to (100, 52).
void S3DCanvasBasicController::GetLocalTransform(MGLAffine& out) const {
  const float theta = static_cast<float>(m_fpRotation * kPi / 180.0);
  const float c = std::cos(theta), s = std::sin(theta);
  const float zx = static_cast<float>(m_zoom.x), zy = static_cast<float>(m_zoom.y);
  const float cx = static_cast<float>(m_center.x), cy = static_cast<float>(m_center.y);
  const float px = static_cast<float>(m_position.x), py = static_cast<float>(m_position.y);
  out.a11 = zx * c;
  out.a12 = -zy * s;
  out.a21 = zx * s;
  out.a22 = zy * c;
  out.a13 = px - zx * c * cx + zy * s * cy;
  out.a23 = py - zx * s * cx - zy * c * cy;
}

void S3DCanvasBasicController::Draw(MGLDrawImageParamList& list) {
  const int32_t step = GetTransparencyStep();
  // Left before the list is touched, so a hidden item needs no restore and DrawContent is not
  // called; a text item then also puts off its rebuild.
  if (step >= 256 || !m_bVisible) return;
  MGLAffine m;
  GetLocalTransform(m);
  MGLAffine& t = list.Transformation();
  // A copy, not a reference: t is the list's own matrix, and the products below need its old
  // elements to the end.
  const MGLAffine saved = t;
  // Nested items combine by opacity. With 128 already on the list and 128 of its own, the item
  // keeps 128 * 128 >> 8 = 64 of opacity, which is set as transparency 192.
  const int32_t savedTransparency = list.GetTransparency();
  MGLAffine next;
  // The item's matrix is applied first and the list's matrix to its result, so an item's position
  // and rotation are relative to whatever encloses it. Swapping the factors would move items in
  // their own rotated space.
  next.a11 = saved.a11 * m.a11 + saved.a12 * m.a21;
  next.a12 = saved.a11 * m.a12 + saved.a12 * m.a22;
  next.a21 = saved.a21 * m.a11 + saved.a22 * m.a21;
  next.a22 = saved.a21 * m.a12 + saved.a22 * m.a22;
  next.a13 = saved.a11 * m.a13 + saved.a12 * m.a23 + saved.a13;
  next.a23 = saved.a21 * m.a13 + saved.a22 * m.a23 + saved.a23;
  t = next;
  // Opacities multiply.
  list.SetTransparency(256 - (((256 - savedTransparency) * (256 - step)) >> 8));
  DrawContent(list);
  // What DrawContent changed on the list is undone for these two values, so the next item starts
  // from the same state as this one did.
  list.Transformation() = saved;
  list.SetTransparency(std::min(savedTransparency, 256));
}

// A plain drawer takes no input: the hit test fails and the events report that they were not used.
// The form controller overrides the whole group.
bool S3DCanvasBasicController::HitTest(const MGLDoublePoint*) { return false; }
bool S3DCanvasBasicController::OnMouseMove(const S2DFloatVector*) { return false; }
void S3DCanvasBasicController::OnMouseLeave() {}
bool S3DCanvasBasicController::OnMouseWheel(S2DFloatVector, float) { return false; }
bool S3DCanvasBasicController::OnMouseButtonDown(S2DFloatVector, int32_t) { return false; }
bool S3DCanvasBasicController::OnMouseButtonUp(S2DFloatVector, int32_t) { return false; }

// ---- S3DCanvasBasicMediaController ----

const PROPERTY_DESCRIPTOR S3DCanvasBasicMediaController::kProperties[kPropertyCount] = {
    {u"media_source", typeSelector,
     attrCategory1 | attrStringEnumeration | attrDynamicValidation, u"ソース", nullptr, 0.0, 0.0},
    {u"playing", typeBoolean, attrCategory1 | attrEditUpdateFrame, u"再生", nullptr, 0.0, 0.0},
    {u"pause", typeBoolean, attrCategory1 | attrEditUpdateFrame, u"一時停止", nullptr, 0.0,
     0.0},
    {u"seek_pos", typeScalar, attrCategory1 | attrUIScalarSlider | attrEditUpdateFrame,
     u"再生開始位置", nullptr, 0.0, 10.0},
    {u"loop_count", typeInteger, attrCategory1 | attrEditUpdateFrame, u"ループ回数", nullptr,
     0.0, 0.0},
    {u"fit_view_pos", typeBoolean, attrConstant1 | attrEditorCommand,
     u"再生区間をタイムライン上で表示区間に設定する", nullptr, 0.0, 0.0},
    {u"set_play_range", typeBoolean, attrConstant1 | attrEditorCommand,
     u"再生区間をタイムライン上に設定する", nullptr, 0.0, 0.0},
};

S3DCanvasBasicMediaController::S3DCanvasBasicMediaController(const char16_t* keyword)
    : S3DCanvasBasicController(keyword) {
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

S3DCanvasBasicMediaController::~S3DCanvasBasicMediaController() = default;

double S3DCanvasBasicMediaController::GetScalar(uint32_t index) {
  return index == propSeekPos ? m_fpSeekPosition : S3DCanvasBasicController::GetScalar(index);
}

int32_t S3DCanvasBasicMediaController::GetInteger(uint32_t index) {
  return index == propLoopCount ? m_nLoopCount : Controller::GetInteger(index);
}

bool S3DCanvasBasicMediaController::GetBoolean(uint32_t index) {
  if (index == propPlaying) return m_bPlaying;
  if (index == propPause) return m_bPause;
  return S3DCanvasBasicController::GetBoolean(index);
}

const char16_t* S3DCanvasBasicMediaController::GetString(uint32_t index) {
  return index == propMediaSource ? m_strMediaSource.GetString() : Controller::GetString(index);
}

void S3DCanvasBasicMediaController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  if (index == propSeekPos)
    m_fpSeekPosition = value;
  else
    S3DCanvasBasicController::SetScalar(index, value);
}

void S3DCanvasBasicMediaController::SetInteger(uint32_t index, int32_t value) {
  if (index == propLoopCount)
    m_nLoopCount = value;
  else
    Controller::SetInteger(index, value);
}

void S3DCanvasBasicMediaController::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propPlaying: m_bPlaying = value; break;
    case propPause: m_bPause = value; break;
    // The last two rows are commands, not values: setting them, to true or false, runs the command
    // and stores nothing.
    case propFitViewPos: SetViewRange(); break;
    case propSetPlayRange: SetPlayRange(); break;
    default: S3DCanvasBasicController::SetBoolean(index, value); break;
  }
}

void S3DCanvasBasicMediaController::SetString(uint32_t index, const char16_t* text) {
  if (index != propMediaSource) {
    Controller::SetString(index, text);
    return;
  }
  const MSystem::SString next(text ? text : u"");
  // Setting the same source again must not reopen the medium, which would disturb one that is
  // playing.
  if (next == m_strMediaSource) return;
  m_strMediaSource = next;
  OpenMedia();
}

const char16_t* S3DCanvasBasicMediaController::GetGroupCaption(uint32_t category) {
  if (category == 0) return u"基本設定";
  return category == 1 ? u"メディア設定" : nullptr;
}

uint32_t S3DCanvasBasicMediaController::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  // Either of the bits 0x1 and 0x4 opens the medium again even though the source name is
  // unchanged, a case that SetString would pass over.
  if (flags & 0x5) OpenMedia();
  return result;
}

void S3DCanvasBasicMediaController::OnExtendNotify(const char16_t* message, const char16_t*, intptr_t, ZSLObject*) {
  if (!message || MSystem::SString(message) != MSystem::SString(u"StopItem")) return;
  // A medium that was not started gets no stop call. Clearing m_bStarted makes the next playing
  // frame start it anew from its key.
  if (!m_bStarted) return;
  StopMedia();
  m_bStarted = false;
}

// Works in three steps: find the position again from the keys when the timeline jumped or playback
// begins, move it on by the time passed, then compare the wanted state with m_bStarted and
// m_bPaused and call the hook that leads from one to the other. The two flags record what the
// hooks were last told, so start, pause, resume and stop are called on changes and not on each
// frame.
void S3DCanvasBasicMediaController::OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t mode) {
  S3DSceneComposer::CompositionInfo* info = DefinitionOf(serializer);
  // A time that is not finite is no frame; kept as the last time, it would
  // stop every later step (or make the position infinite).
  if (!info || !std::isfinite(time)) return;
  double pos = m_fpMediaPosition;
  double last = m_fpLastTime;
  // The position then depends on the keys alone and not on how the frame was reached. With playing
  // keyed at frame 30, a seek position of 2 seconds, speed 1 and 30 frames a second, a jump to
  // frame 90 gives 2 + 60 / 30 = 4 seconds.
  if (mode == modeJump || mode == modeReset || (mode == modePlay && m_bPlaying && !m_bStarted)) {
    // Held to the frame range: a time past it has no integer frame.
    const double whole = std::floor(time);
    int32_t frame = whole <= double(INT32_MIN) ? INT32_MIN
                    : whole >= double(INT32_MAX) ? INT32_MAX
                                                 : static_cast<int32_t>(whole);
    int32_t keyTime = 0;
    if (S3DSceneComposer::Sequencer* playing = GetParameter(propPlaying)) {
      const uint32_t count = playing->GetKeyFrameCount();
      if (count > 0) {
        // The key at or before the frame; before the first key, the first.
        uint32_t i = playing->FindKeyIndex(frame);
        S3DKeyFrame key;
        if (i >= count || (playing->GetKeyFrame(i, key) && key.frame != frame)) i = i > 0 ? i - 1 : 0;
        if (playing->GetKeyFrame(i, key)) frame = keyTime = key.frame;
      }
    }
    S3DSceneComposer::Sequencer* seek = GetParameter(propSeekPos);
    // A keyed seek position is read at the frame where playing was switched on, because a later
    // seek key must not move a run already under way. Without a playing key the run counts from
    // frame 0.
    pos = (m_bPlaying && seek) ? seek->GetFrameScalar(frame) : m_fpSeekPosition;
    last = keyTime;
  }
  // Time that stands still or runs backwards leaves the position alone.
  if (m_bPlaying && !m_bPause && time > last) {
    // The speed is stored as given: a step it makes no number of is
    // skipped rather than poisoning every later position.
    const double advanced = pos + info->FrameToSeconds(time - last) * m_fpSpeed;
    if (std::isfinite(advanced)) pos = advanced;
  }
  // The last time is stored on paused and stopped frames too. When a started medium resumes, the
  // next step therefore adds one frame's time and not the whole pause.
  m_fpMediaPosition = pos;
  m_fpLastTime = time;
  // A reset stops the medium even while playing is on, but still shows the right position through
  // SyncMedia. The next play frame finds m_bStarted false and starts it again.
  if (mode == modeReset) {
    if (m_bStarted) {
      StopMedia();
      m_bStarted = false;
    }
    SyncMedia(WrapMediaPosition(pos));
    return;
  }
  // This mode updates the position and last time without calling a hook.
  if (mode == modeSet) return;
  if (!m_bPlaying) {
    if (m_bStarted) {
      StopMedia();
      m_bStarted = false;
      m_bPaused = false;
    }
    SyncMedia(WrapMediaPosition(pos));
    return;
  }
  if (m_bPause) {
    // A pause that is set before the medium has started calls nothing; the start comes on the
    // first frame after the pause is lifted.
    if (m_bStarted && !m_bPaused) {
      PauseMedia();
      m_bPaused = true;
    }
    return;
  }
  if (!m_bStarted) {
    // StartMedia is given the position itself, so this frame needs no SyncMedia after it.
    StartMedia(WrapMediaPosition(pos));
    m_bStarted = true;
    m_bPaused = false;
    return;
  }
  if (m_bPaused) {
    ResumeMedia();
    m_bPaused = false;
  }
  SyncMedia(WrapMediaPosition(pos));
}

// The base only keeps the state; a derived class fills in the hooks it needs. OpenMedia can be
// called repeatedly, so an override must cope with a medium that is already open and with an empty
// source name.
void S3DCanvasBasicMediaController::OpenMedia() {}
void S3DCanvasBasicMediaController::StartMedia(double) {}
void S3DCanvasBasicMediaController::PauseMedia() {}
void S3DCanvasBasicMediaController::ResumeMedia() {}
void S3DCanvasBasicMediaController::StopMedia() {}
void S3DCanvasBasicMediaController::SyncMedia(double) {}

double S3DCanvasBasicMediaController::WrapMediaPosition(double seconds) {
  const double length = GetMediaLength();
  // Written as a negation so that a NaN length is caught as well. With no known length there is
  // nothing to fold by.
  if (!(length > 0.0)) return seconds;
  // The seek position is stored as given: a position that is no number
  // folds to the start, an endless one to the end past a last loop, or to
  // the start (no place in an endless loop).
  if (std::isnan(seconds)) return 0.0;
  if (std::isinf(seconds)) return seconds > 0.0 && m_nLoopCount > 0 ? length : 0.0;
  const double n = std::floor(seconds / length);
  // With length 10 and 3 loops, 25 seconds has n = 2 and gives 5, while 30 has n = 3 and stays at
  // the end, 10. A loop count of 0 or less repeats without end. A negative position folds forward:
  // -2 has n = -1 and gives 8.
  if (m_nLoopCount > 0 && n >= m_nLoopCount) return length;
  return seconds - n * length;
}

double S3DCanvasBasicMediaController::GetMediaLength() { return 0.0; }

namespace {

// The key of a frame in a sequence, inserted at its sorted place when there
// is none; its index.
uint32_t KeyAtFrame(S3DSceneComposer::Sequencer* sequence, int32_t frame) {
  const uint32_t i = sequence->FindKeyIndex(frame);
  S3DKeyFrame key;
  // An existing key is handed back instead of adding a second at the same frame. An insertion
  // moves the later keys up by one, so an index is good only until the next call; the callers
  // below look up each frame afresh.
  if (i < sequence->GetKeyFrameCount() && sequence->GetKeyFrame(i, key) && key.frame == frame) return i;
  key = S3DKeyFrame{};
  key.frame = frame;
  sequence->InsertKeyFrame(i, key);
  return i;
}

}  // namespace

// Shared start of the two range commands: finds the editor, opens an edit step and works out the
// span. After true the caller must end the step through out.editor; after false no step was opened
// and out is not filled.
bool S3DCanvasBasicMediaController::BeginRangeCommand(const char16_t* label, bool makePlaying, RangeCommand& out) {
  ItemSerializer* owner = GetOwnerSerializer();
  auto* composition = owner ? dynamic_cast<S3DSceneComposer::Composition*>(owner->GetComposition()) : nullptr;
  S3DSceneComposer::CompositionInfo* info = composition ? composition->GetDefinition() : nullptr;
  S3DCompositionEditorInterface* editor = composition ? composition->GetCompositionEditor() : nullptr;
  const double length = GetMediaLength();
  int32_t frame = 0;
  // These checks come before BeginEditStep, so a refused command leaves neither an open step nor a
  // newly created parameter.
  if (!info || !editor || !(length > 0.0) || !std::isfinite(length) || !editor->GetEditFrame(frame)) return false;
  editor->BeginEditStep(label);
  // From the key of playing at or before the edit frame (the first key
  // while playing is off), when playing is keyed.
  S3DSceneComposer::Sequencer* playing = makePlaying ? GetOrCreateParameter(propPlaying) : GetParameter(propPlaying);
  if (playing && playing->GetKeyFrameCount()) {
    const uint32_t count = playing->GetKeyFrameCount();
    uint32_t i = 0;
    S3DKeyFrame key;
    if (m_bPlaying) {
      i = playing->FindKeyIndex(frame);
      if (i >= count || (playing->GetKeyFrame(i, key) && key.frame != frame)) i = i > 0 ? i - 1 : 0;
    }
    if (playing->GetKeyFrame(i, key)) frame = key.frame;
  }
  // The end frame, held to the frame range (a long medium at a high rate).
  const double span = std::trunc(info->SecondsToFrames(length));
  // A 2.52 second medium at 30 frames a second spans 75.6 frames, cut to 75; starting at frame 30
  // it ends at 105. The sum is made in double, because int32_t could overflow near the end of the
  // range.
  const double end = double(frame) + (std::isfinite(span) ? span : 0.0);
  out.editor = editor;
  out.start = frame;
  out.end = end >= double(INT32_MAX) ? INT32_MAX : (end <= double(INT32_MIN) ? INT32_MIN : static_cast<int32_t>(end));
  // A medium shorter than one frame spans one: its end key must not take
  // the place of its start key (the last frame has no room for one).
  if (out.end <= out.start && out.start < INT32_MAX) out.end = out.start + 1;
  return true;
}

void S3DCanvasBasicMediaController::SetViewRange() {
  RangeCommand c;
  if (!BeginRangeCommand(u"メディア表示区間を設定", false, c)) return;
  if (S3DSceneComposer::Sequencer* visible = GetOrCreateParameter(propVisible)) {
    // For a span from 30 to 105 in an empty sequence this leaves three keys: hidden at 0, shown at
    // 30, hidden at 105. A key already at one of these frames is overwritten.
    visible->SetBoolean(KeyAtFrame(visible, c.start), true);
    // Hidden before the span when the span opens the sequence; a span from
    // frame 0 (or before) needs no hidden key, which would take its place.
    if (visible->FindKeyIndex(c.start) == 0 && c.start > 0) visible->SetBoolean(KeyAtFrame(visible, 0), false);
    // The end key is looked up only now, since the key at 0 may have moved the indices.
    visible->SetBoolean(KeyAtFrame(visible, c.end), false);
    visible->UpdateAllFrameValues();
  }
  c.editor->EndEditStep();
}

void S3DCanvasBasicMediaController::SetPlayRange() {
  RangeCommand c;
  if (!BeginRangeCommand(u"メディア再生区間を生成", true, c)) return;
  // Both sequences get the same span: playing goes on at the start and off at the end, and the
  // source holds the current name inside the span and an empty one after it.
  S3DSceneComposer::Sequencer* playing = GetOrCreateParameter(propPlaying);
  S3DSceneComposer::Sequencer* source = GetOrCreateParameter(propMediaSource);
  // The source is keyed as it stands now: a copy, since keying may reach
  // the stored text through the sequencer.
  const MSystem::SString text(m_strMediaSource);
  if (playing) {
    playing->SetBoolean(KeyAtFrame(playing, c.start), true);
    if (playing->FindKeyIndex(c.start) == 0 && c.start > 1) playing->SetBoolean(KeyAtFrame(playing, 0), false);
    playing->SetBoolean(KeyAtFrame(playing, c.end), false);
    playing->UpdateAllFrameValues();
  }
  if (source) {
    source->SetString(KeyAtFrame(source, c.start), text.GetString());
    if (source->FindKeyIndex(c.start) == 0 && c.start > 1) source->SetString(KeyAtFrame(source, 0), u"");
    source->SetString(KeyAtFrame(source, c.end), u"");
    source->UpdateAllFrameValues();
  }
  // Ends the step that BeginRangeCommand opened, also when one of the sequences could not be had.
  c.editor->EndEditStep();
}

// ---- S3DCanvasImageController ----

const PROPERTY_DESCRIPTOR S3DCanvasImageController::kProperties[kPropertyCount] = {
    {u"image", typeSelector, attrCategory1 | attrStringEnumeration, u"画像", nullptr, 0.0, 0.0},
    {u"smoothing", typeBoolean, attrCategory1, u"ピクセル補完", nullptr, 0.0, 0.0},
    {u"color_effect_type", typeSelector, attrCategory1 | attrStringEnumeration, u"色効果タイプ",
     nullptr, 0.0, 0.0},
    {u"effect_color", typeColor, attrCategory1, u"効果色", nullptr, 0.0, 0.0},
    {u"cmd_ref_center", typeBoolean, attrConstant1 | attrEditorCommand,
     u"基準座標を画像情報から反映", nullptr, 0.0, 0.0},
};

const MSystem::KEYWORD_ENTRY S3DCanvasImageController::kColorEffects[] = {
    {u"no", effectNone}, {u"mul", effectMul}, {u"add", effectAdd}, {nullptr, 0}};

S3DCanvasImageController::S3DCanvasImageController() : S3DCanvasBasicController(u"canvas_image") {
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

S3DCanvasImageController::~S3DCanvasImageController() = default;

S3DVector& S3DCanvasImageController::GetVector(S3DVector& out, uint32_t index) {
  if (index != propEffectColor) return S3DCanvasBasicController::GetVector(out, index);
  // The colour is packed as 0xRRGGBB and handed out as parts from 0 to 255: 0xFF8000 gives (255,
  // 128, 0).
  out = S3DVector{double((m_rgbEffect >> 16) & 0xFF), double((m_rgbEffect >> 8) & 0xFF), double(m_rgbEffect & 0xFF)};
  return out;
}

bool S3DCanvasImageController::GetBoolean(uint32_t index) {
  if (index == propSmoothing) return m_bSmoothing;
  return S3DCanvasBasicController::GetBoolean(index);
}

const char16_t* S3DCanvasImageController::GetString(uint32_t index) {
  if (index == propImage) return m_strImageName.GetString();
  if (index == propColorEffect) return MSystem::GetKeywordOfValue(kColorEffects, m_nColorEffect);
  return Controller::GetString(index);
}

void S3DCanvasImageController::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  if (index == propEffectColor)
    S3DColorFromVector(m_rgbEffect, value);
  else
    S3DCanvasBasicController::SetVector(index, value);
}

void S3DCanvasImageController::SetBoolean(uint32_t index, bool value) {
  if (index == propSmoothing)
    m_bSmoothing = value;
  else if (index == propRefCenter)
    ApplyImageOrigin();
  else
    S3DCanvasBasicController::SetBoolean(index, value);
}

void S3DCanvasImageController::SetString(uint32_t index, const char16_t* text) {
  if (index == propImage) {
    const MSystem::SString next(text ? text : u"");
    // The timeline may set the same name again and again; an equal name skips the lookup. A change
    // in the store under the same name is therefore not seen here.
    if (next == m_strImageName) return;
    m_strImageName = next;
    ResolveImage();
  } else if (index == propColorEffect) {
    m_nColorEffect = static_cast<int32_t>(MSystem::GetKeywordValue(kColorEffects, text, m_nColorEffect));
  } else {
    Controller::SetString(index, text);
  }
}

bool S3DCanvasImageController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propImage) {
    S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
    // Without a composer the list stays empty, but the answer is still true: the row has a choice
    // list, only nothing to put in it yet.
    if (composer) composer->GetAssets().EnumTextureNames(out);
    out.Sort();
    return true;
  }
  if (index == propColorEffect) {
    AppendKeywords(kColorEffects, out);
    return true;
  }
  return false;
}

const char16_t* S3DCanvasImageController::GetGroupCaption(uint32_t category) {
  if (category == 0) return u"基本設定";
  return category == 1 ? u"画像設定" : nullptr;
}

uint32_t S3DCanvasImageController::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  if (flags & 0x1) ResolveImage();
  return result;
}

void S3DCanvasImageController::ResolveImage() {
  MGLImageObject* image = nullptr;
  MSystem::SSyncReference hold;
  // The owner is tested first, so GetComposer is not asked before the controller belongs to a
  // serializer. Without an owner the image is cleared; Notify with bit 0x1 repeats the lookup.
  S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
  if (!m_strImageName.IsEmpty() && composer) {
    S3DSceneComposer::ResourceAssets& assets = composer->GetAssets();
    image = assets.GetImage(m_strImageName.GetString());
    HoldResource(hold, assets, m_strImageName, image);
  }
  // The order matters: the new image is held first, then the pointer moves, and the old holder is
  // released last. Released earlier, it could free the image while m_pImage still points to it.
  ReplaceUnderGlobalLock(m_pImage, image);
  // The old holder goes only after the pointer moved off its image.
  m_imageHold = hold;
}

void S3DCanvasImageController::ApplyImageOrigin() {
  if (!m_pImage) return;
  MGLImageInfo info;
  m_pImage->GetImageInfo(&info);
  const double ox = info.ptOrigin.x, oy = info.ptOrigin.y;
  // The editor interface takes no labelled edit steps: the values are
  // stored directly (decisions).
  m_position = S3DVector{ox - m_center.x + m_position.x, oy - m_center.y + m_position.y, m_position.z};
  m_center = MGLDoublePoint{ox, oy};
}

void S3DCanvasImageController::DrawContent(MGLDrawImageParamList& list) {
  if (!m_pImage) return;
  MGLPaintParam param;
  param.nFlags = paintDelayable | (m_bSmoothing ? paintSmoothStretch : 0u);
  // The effect colour is set for the two effects that use it. With no effect the parameter block
  // keeps its own default.
  if (m_nColorEffect == effectMul || m_nColorEffect == effectAdd) {
    param.nFlags |= m_nColorEffect == effectMul ? paintApplyColorMul : paintApplyColorAdd;
    param.rgbColorParam = m_rgbEffect;
  }
  list.AddImage(param, m_pImage, nullptr);
}

// ---- S3DCanvasTextController ----

const PROPERTY_DESCRIPTOR S3DCanvasTextController::kProperties[kPropertyCount] = {
    {u"text", typeSelector, attrCategory1, u"テキスト", nullptr, 0.0, 1.0},
    {u"text_usage", typeSelector, attrCategory1 | attrConstant | attrStringEnumeration | attrUIOnlyEnumeration,
     u"テキスト文法", nullptr, 0.0, 1.0},
    {u"font", typeSelector, attrCategory1 | attrStringEnumeration, u"フォント名", nullptr, 0.0, 1.0},
    {u"font_size", typeInteger, attrCategory1, u"フォントサイズ", nullptr, 0.0, 1.0},
    {u"text_color", typeColor, attrCategory2, u"文字色", nullptr, 0.0, 1.0},
    {u"use_gradation", typeBoolean, attrCategory2, u"グラデーション有効", nullptr, 0.0, 1.0},
    {u"gradation_color", typeColor, attrCategory2, u"グラデーション色", nullptr, 0.0, 1.0},
    {u"border_width1", typeInteger, attrCategory2, u"文字縁幅1", nullptr, 0.0, 1.0},
    {u"border_color1", typeColor, attrCategory2, u"文字縁色1", nullptr, 0.0, 1.0},
    {u"border_width2", typeInteger, attrCategory2, u"文字縁幅2", nullptr, 0.0, 1.0},
    {u"border_color2", typeColor, attrCategory2, u"文字縁色2", nullptr, 0.0, 1.0},
    {u"shadow_alpha", typeScalar, attrCategory2 | attrUIScalarSlider, u"文字影α", nullptr, 0.0, 1.0},
    {u"shadow_color", typeColor, attrCategory2, u"文字影色", nullptr, 0.0, 1.0},
    {u"shadow_offset_x", typeInteger, attrCategory2, u"文字影オフセットｘ", nullptr, 0.0, 1.0},
    {u"shadow_offset_y", typeInteger, attrCategory2, u"文字影オフセットｙ", nullptr, 0.0, 1.0},
    {u"line_width", typeInteger, attrCategory3, u"行幅", nullptr, 0.0, 1.0},
    {u"text_align", typeSelector, attrCategory3 | attrStringEnumeration | attrUIOnlyEnumeration, u"アライメント",
     nullptr, 0.0, 1.0},
    {u"vert_center", typeBoolean, attrCategory3, u"垂直センタリング", nullptr, 0.0, 1.0},
    {u"char_pitch", typeInteger, attrCategory3, u"文字ピッチ", u"※ 0 の時はデフォルトのピッチ", 0.0, 1.0},
    {u"pitch_offset", typeInteger, attrCategory3, u"ピッチオフセット", nullptr, 0.0, 1.0},
    {u"pitch_scale", typeScalar, attrCategory3 | attrUIScalarSlider, u"ピッチスケール", nullptr, 0.5, 2.0},
    {u"in_half_offset", typeInteger, attrCategory3, u"半角前ピッチ", nullptr, 0.0, 1.0},
    {u"out_half_offset", typeInteger, attrCategory3, u"半角後ピッチ", nullptr, 0.0, 1.0},
    {u"line_pitch", typeInteger, attrCategory3, u"行間", u"※ 0 の時はデフォルトの行間", 0.0, 1.0},
};

const MSystem::KEYWORD_ENTRY S3DCanvasTextController::kUsages[] = {
    {u"plain", usagePlain}, {u"c_string", usageCString}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY S3DCanvasTextController::kAlignments[] = {
    {u"left", MGLLetteringContext::alignLeft},
    {u"right", MGLLetteringContext::alignRight},
    {u"center", MGLLetteringContext::alignCenter},
    {nullptr, 0}};

namespace {

// value x scale rounded half to even, within [low, high]; NaN gives low.
int32_t RoundEvenClamped(double value, double scale, double low, double high) {
  // Ties go to the even number: 0.5 * 255 = 127.5 becomes 128. The clamp is made on the double,
  // before the conversion could leave the range of int32_t.
  const double v = std::nearbyint(value * scale);
  // The negated test sends NaN to the low limit along with the values below it.
  if (!(v >= low)) return static_cast<int32_t>(low);
  return static_cast<int32_t>(v > high ? high : v);
}

S3DVector& ColourVector(S3DVector& out, uint32_t argb) {
  out = S3DVector{double((argb >> 16) & 0xFF), double((argb >> 8) & 0xFF), double(argb & 0xFF)};
  return out;
}

}  // namespace

S3DCanvasTextController::S3DCanvasTextController() : S3DCanvasBasicController(u"canvas_text") {
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
  m_decoration.rgbaBody = 0xFFFFFFFF;
  m_decoration.rgbaBorder = 0xFF000000;
  m_decoration.rgbaBorder2 = 0xFFFFFFFF;
  // A shadow word of 0 keeps the shadow off, as GetDecorationFlags tests the whole word. The
  // offset of (1, 1) is ready for when a shadow colour or alpha is set.
  m_decoration.rgbaShadow = 0;
  m_decoration.ptShadow = MGLPoint(1, 1);
}

S3DCanvasTextController::~S3DCanvasTextController() { ReplaceImage(nullptr); }

// The colour word of each colour row.
#define TEXT_COLOUR_CASES(X)                        \
  X(propTextColor, m_decoration.rgbaBody)          \
  X(propGradationColor, m_gradation[1])            \
  X(propBorderColor1, m_decoration.rgbaBorder)     \
  X(propBorderColor2, m_decoration.rgbaBorder2)    \
  X(propShadowColor, m_decoration.rgbaShadow)

S3DVector& S3DCanvasTextController::GetVector(S3DVector& out, uint32_t index) {
// The row list expands to one test with a return for each colour, so the code after it sees only
// rows that are not colours.
#define X(row, field) \
  if (index == row) return ColourVector(out, field);
  TEXT_COLOUR_CASES(X)
#undef X
  if (index == propPosition || index == propZoom) return S3DCanvasBasicController::GetVector(out, index);
  out = S3DVector();
  return out;
}

void S3DCanvasTextController::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  uint32_t rgb = 0;
  S3DColorFromVector(rgb, value);
  // The colour arrives without an alpha of its own. The top byte is cleared here so that each case
  // can put in the one it needs: opaque for letters and borders, the stored one for the shadow.
  rgb &= 0xFFFFFF;
  switch (index) {
    case propTextColor: Store(m_decoration.rgbaBody, rgb | 0xFF000000u); break;
    case propGradationColor: Store(m_gradation[1], rgb | 0xFF000000u); break;
    case propBorderColor1: Store(m_decoration.rgbaBorder, rgb | 0xFF000000u); break;
    case propBorderColor2: Store(m_decoration.rgbaBorder2, rgb | 0xFF000000u); break;
    // The shadow keeps its alpha, which is a property of its own.
    case propShadowColor: Store(m_decoration.rgbaShadow, (m_decoration.rgbaShadow & 0xFF000000u) | rgb); break;
    default: S3DCanvasBasicController::SetVector(index, value); break;
  }
}
#undef TEXT_COLOUR_CASES

double S3DCanvasTextController::GetScalar(uint32_t index) {
  // The alpha is kept in 8 bits, so a value does not always read back as it was set: 0.5 is stored
  // as 128 and read as 128 / 255, about 0.502.
  if (index == propShadowAlpha) return double(m_decoration.rgbaShadow >> 24) / 255.0;
  if (index == propPitchScale) return double(m_context.scalePitch) / 65536.0;
  return S3DCanvasBasicController::GetScalar(index);
}

void S3DCanvasTextController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  if (index == propShadowAlpha) {
    const uint32_t alpha = static_cast<uint32_t>(RoundEvenClamped(value, 255.0, 0.0, 255.0));
    Store(m_decoration.rgbaShadow, (m_decoration.rgbaShadow & 0xFFFFFFu) | (alpha << 24));
  } else if (index == propPitchScale) {
    // The scale is stored in 16.16 fixed point: 1.5 becomes 98304. GetScalar divides by the same
    // 65536.
    Store(m_context.scalePitch, RoundEvenClamped(value, 65536.0, -2147483648.0, 2147483647.0));
  } else {
    S3DCanvasBasicController::SetScalar(index, value);
  }
}

// The integer rows and the fields they hold.
#define TEXT_INTEGER_CASES(X)                          \
  X(propFontSize, m_nFontSize)                        \
  X(propBorderWidth1, m_decoration.widthBorder)       \
  X(propBorderWidth2, m_decoration.widthBorder2)      \
  X(propShadowOffsetX, m_decoration.ptShadow.x)       \
  X(propShadowOffsetY, m_decoration.ptShadow.y)       \
  X(propLineWidth, m_nLineWidth)                      \
  X(propCharPitch, m_context.pitchChar)               \
  X(propPitchOffset, m_context.offsetChar)            \
  X(propInHalfOffset, m_context.pitchWideToNarrow)    \
  X(propOutHalfOffset, m_context.pitchNarrowToWide)   \
  X(propLinePitch, m_context.pitchLine)

int32_t S3DCanvasTextController::GetInteger(uint32_t index) {
// Getter and setter expand the same row list, so a row cannot be read from one field and written
// to another. A new integer property needs one line in that list.
#define X(row, field) \
  if (index == row) return field;
  TEXT_INTEGER_CASES(X)
#undef X
  return Controller::GetInteger(index);
}

void S3DCanvasTextController::SetInteger(uint32_t index, int32_t value) {
#define X(row, field)     \
  if (index == row) {     \
    Store(field, value);  \
    return;               \
  }
  TEXT_INTEGER_CASES(X)
#undef X
  Controller::SetInteger(index, value);
}
#undef TEXT_INTEGER_CASES

bool S3DCanvasTextController::GetBoolean(uint32_t index) {
  if (index == propUseGradation) return m_bGradation;
  if (index == propVertCenter) return m_bVertCenter;
  return S3DCanvasBasicController::GetBoolean(index);
}

void S3DCanvasTextController::SetBoolean(uint32_t index, bool value) {
  if (index == propUseGradation)
    Store(m_bGradation, value);
  else if (index == propVertCenter)
    Store(m_bVertCenter, value);
  else
    S3DCanvasBasicController::SetBoolean(index, value);
}

const char16_t* S3DCanvasTextController::GetString(uint32_t index) {
  switch (index) {
    case propText: return m_strText.GetString();
    case propTextUsage: return MSystem::GetKeywordOfValue(kUsages, m_nUsage);
    case propFont: return m_strFace.GetString();
    case propTextAlign: return MSystem::GetKeywordOfValue(kAlignments, m_context.typeAlignment);
    default: return Controller::GetString(index);
  }
}

void S3DCanvasTextController::SetString(uint32_t index, const char16_t* text) {
  switch (index) {
    case propText:
    case propFont: {
      MSystem::SString& field = index == propText ? m_strText : m_strFace;
      const MSystem::SString next(text ? text : u"");
      if (next == field) return;
      field = next;
      // The picture is only marked as stale here. It is built again at the next draw, so setting
      // text and font together costs one build.
      m_bDirty = true;
      return;
    }
    case propTextUsage:
      Store(m_nUsage, static_cast<int32_t>(MSystem::GetKeywordValue(kUsages, text, m_nUsage)));
      return;
    case propTextAlign:
      // The current alignment is passed as the fallback for an unknown keyword, and the result is
      // narrowed to the 16-bit field of the context.
      Store(m_context.typeAlignment,
            static_cast<uint16_t>(MSystem::GetKeywordValue(kAlignments, text, m_context.typeAlignment)));
      return;
    default: Controller::SetString(index, text); return;
  }
}

bool S3DCanvasTextController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propTextUsage) {
    AppendKeywords(kUsages, out);
    return true;
  }
  if (index == propTextAlign) {
    AppendKeywords(kAlignments, out);
    return true;
  }
  if (index != propFont) return false;
  // The two built-in names come before the faces found on the system, so the list offers something
  // even when the enumeration finds none.
  out.Add(new MSystem::SString(MGLFontStyle::StandardFont));
  out.Add(new MSystem::SString(MGLFontStyle::FixedPitchFont));
  std::vector<std::u16string> faces;
  MGLFont::EnumFontFaces(&faces);
  for (const std::u16string& face : faces) out.Add(new MSystem::SString(face.c_str()));
  return true;
}

const char16_t* S3DCanvasTextController::GetGroupCaption(uint32_t category) {
  static const char16_t* const kCaptions[] = {u"基本設定", u"文字設定", u"文字装飾設定", u"文字配置設定"};
  // A category past the fourth caption gives null instead of reading beyond the table.
  return category < std::size(kCaptions) ? kCaptions[category] : nullptr;
}

uint32_t S3DCanvasTextController::GetDecorationFlags() const {
  // The flags are derived from the values at each build instead of being stored by the setters, so
  // they cannot drift apart from the widths and the shadow word.
  uint32_t flags = 0;
  if (m_decoration.widthBorder != 0) flags |= MGLLetterer::Decoration::flagBorder;
  if (m_decoration.widthBorder2 != 0) flags |= MGLLetterer::Decoration::flagBorder2;
  if (m_decoration.rgbaShadow != 0) flags |= MGLLetterer::Decoration::flagShadow;
  if (m_bGradation) flags |= MGLLetterer::Decoration::flagGradation;
  return flags;
}

void S3DCanvasTextController::ReplaceImage(MGLImage* image) {
  MGLImage* old = m_pImage;
  // The pointer and the m_bImage flag change together under the global lock, and the old image is
  // deleted while it is still held. A reader that takes the same lock thus sees a pair that fits
  // and an image that still exists. The new image is owned from here on; null just drops the old
  // one.
  MSystem::SSystemHold lock;
  m_pImage = image;
  m_bImage = image != nullptr;
  delete old;
}

void S3DCanvasTextController::RebuildTextImage() {
  ++m_nBuilds;
  // Cleared before the work, so that a build that fails or finds nothing to draw is not tried
  // again on every frame; the next changed value marks it again.
  m_bDirty = false;
  if (m_strText.IsEmpty()) {
    ReplaceImage(nullptr);
    return;
  }
  // The layout works on a copy: it moves the cursor.
  MGLLetteringContext context = m_context;
  // The layout starts at (0, 0) in an area as wide as the line width and practically without a
  // lower end, so the box found later is relative to that corner. The stored context stays
  // untouched for the next build.
  context.ptCursor = MGLPoint(0, 0);
  context.rectWritable.left = 0;
  context.rectWritable.top = 0;
  context.rectWritable.right = m_nLineWidth;
  context.rectWritable.bottom = 32767;
  m_decoration.nFlags = GetDecorationFlags();
  if (m_bGradation) {
    // The first colour is copied from the body colour at build time, since the body may have
    // changed since the last build. The decoration points into the member array, which lives as
    // long as the controller.
    m_gradation[0] = m_decoration.rgbaBody;
    m_decoration.pGradation = m_gradation;
    m_decoration.nGradationCount = 2;
    m_decoration.nGradationPeriod = 0;
  } else {
    // The pointer is cleared so that the decoration does not carry over the gradation of an
    // earlier build.
    m_decoration.pGradation = nullptr;
    m_decoration.nGradationCount = 0;
  }
  MGLFontStyle style;
  style.nSize = m_nFontSize;
  style.strFace = m_strFace.GetString();
  MGLFont font;
  font.CreateFont(style);
  MSystem::SString text;
  if (m_nUsage == usageCString)
    MSystem::DecodeCLangString(text, m_strText.GetString());
  else
    text = m_strText;
  MGLLetterer letterer;
  // The order is fixed: layout places the letters, decoration adds borders and shadow, and only
  // then is the box read, so that it is measured on the finished letters.
  letterer.Layout(&font, &context, text.GetString());
  letterer.DecorateLetters(m_decoration, 0, -1);
  const MGLImageRect box = letterer.GetLettersRect();
  // Outside input sets the sizes and the line width: a box whose image
  // would pass the buffer limits is not made at all.
  const int64_t w = int64_t(box.w) + 2, h = int64_t(box.h) + 2;
  // One pixel of margin is added on each side, so a box of 100 x 20 asks for an image of 102 x 22.
  // The sums are 64-bit, so huge boxes do not wrap, and the sides are tested before the product is
  // formed. An empty box, as from blank text, also ends with no image.
  if (box.w < 1 || box.h < 1 || w > kMaxBufferSide || h > kMaxBufferSide || w * h > kMaxBufferPixels) {
    ReplaceImage(nullptr);
    return;
  }
  auto* image = new MGLImage;
  if (!image || image->CreateImage(int32_t(w), int32_t(h), formatARGB, 32, 0) != 0) {
    // A failed image is deleted here, as it was not yet handed over, and the old picture goes too:
    // nothing is drawn rather than the former text.
    delete image;
    ReplaceImage(nullptr);
    return;
  }
  {
    MGLImageBuffer target;
    MGLImageBufferLock lock(image, target, MGLImageObject::lockWrite);
    if (lock.IsLocked()) {
      // Zero in the four channels is fully transparent; the letters are painted over this, and the
      // rest of the image must not cover what lies behind the text.
      const uint32_t clear = 0;
      mglFillImageBuffer(&target, &clear, nullptr);
    }
  }
  {
    MGLPaintBuffer paint;
    if (paint.AttachTargetImage(image, nullptr, nullptr) == 0) {
      // The offset puts the box's top left corner on pixel (1, 1), inside the margin. A box that
      // starts at x = -3 is painted with offset 4, and -3 + 4 = 1.
      letterer.PaintLettersTo(&paint, 1 - box.x, 1 - box.y);
      paint.DetachTargetImage();
    }
  }
  // The origin is the image point that will sit on the item's centre. For a box at (-3, 2) of 100
  // x 20, left alignment gives x = 4, where the layout's x = 0 was painted; right alignment gives
  // 102, the image's right edge, and centring 50. Vertically it is -1, the layout's y = 0, or 10
  // when centred.
  const int32_t oy = m_bVertCenter ? box.h / 2 : 1 - box.y;
  int32_t ox = 1 - box.x;
  if (m_context.typeAlignment == MGLLetteringContext::alignRight)
    ox = box.w + 2;
  else if (m_context.typeAlignment == MGLLetteringContext::alignCenter)
    ox = box.w / 2;
  image->SetImageOrigin(ox, oy);
  ReplaceImage(image);
}

void S3DCanvasTextController::DrawContent(MGLDrawImageParamList& list) {
  // The build happens in the drawing call, so the first draw after a change takes longer. A build
  // may end without an image, which is why the pointer is tested after it.
  if (m_bDirty) RebuildTextImage();
  if (!m_pImage) return;
  MGLImageInfo info;
  m_pImage->GetImageInfo(&info);
  MGLPaintParam param;
  param.nFlags = paintDelayable | paintSmoothStretch;
  // The image is painted at minus its origin, which brings the origin chosen in the build to the
  // local point (0, 0). Alignment works through this shift alone.
  param.ptPaint = MGLPoint(-info.ptOrigin.x, -info.ptOrigin.y);
  list.AddImage(param, m_pImage, nullptr);
}

// ---- S3DCanvasBasicFormController ----

const PROPERTY_DESCRIPTOR S3DCanvasBasicFormController::kProperties[kPropertyCount] = {
    {u"form_rsrc", typeSelector, attrConstant1 | attrStringEnumeration | attrDynamicValidation, u"リソース", nullptr,
     0.0, 0.0},
    {u"form_id", typeSelector, attrConstant1 | attrStringEnumeration | attrDynamicValidation, u"フォーム", nullptr,
     0.0, 0.0},
    {u"form_x", typeInteger, attrConstant1 | attrReadOnlyParam, u"ｘ座標", nullptr, 0.0, 0.0},
    {u"form_y", typeInteger, attrConstant1 | attrReadOnlyParam, u"ｙ座標", nullptr, 0.0, 0.0},
    {u"form_width", typeInteger, attrConstant1 | attrReadOnlyParam, u"フォーム幅", nullptr, 0.0, 0.0},
    {u"form_height", typeInteger, attrConstant1 | attrReadOnlyParam, u"フォーム高", nullptr, 0.0, 0.0},
    {u"cmd_ref_pos", typeBoolean, attrConstant1 | attrEditorCommand, u"デフォルト座標に移動", nullptr, 0.0, 0.0},
};

S3DCanvasBasicFormController::S3DCanvasBasicFormController() : S3DCanvasBasicController(u"canvas_form") {
  m_nFlags |= ctrlItemFlagAfterUpdate;
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

S3DCanvasBasicFormController::~S3DCanvasBasicFormController() { delete m_pForm; }

int32_t S3DCanvasBasicFormController::GetInteger(uint32_t index) {
  // The four rows must stay next to each other in the order x, y, width, height, since the index
  // is turned into a position in the values array below. Without a form they read 0.
  if (index < propFormX || index > propFormHeight) return Controller::GetInteger(index);
  if (!m_pForm) return 0;
  const MGLImageRect& r = m_pForm->GetRect();
  const int32_t values[] = {r.x, r.y, r.w, r.h};
  return values[index - propFormX];
}

void S3DCanvasBasicFormController::SetInteger(uint32_t index, int32_t value) {
  if (index >= propFormX && index <= propFormHeight) return;  // read from the form
  Controller::SetInteger(index, value);
}

bool S3DCanvasBasicFormController::GetBoolean(uint32_t index) { return S3DCanvasBasicController::GetBoolean(index); }

void S3DCanvasBasicFormController::SetBoolean(uint32_t index, bool value) {
  if (index == propRefPos)
    MoveToFormPosition();
  else
    S3DCanvasBasicController::SetBoolean(index, value);
}

const char16_t* S3DCanvasBasicFormController::GetString(uint32_t index) {
  if (index == propFormResource) return m_strResource.GetString();
  if (index == propFormId) return m_strFormId.GetString();
  return Controller::GetString(index);
}

void S3DCanvasBasicFormController::SetString(uint32_t index, const char16_t* text) {
  if (index != propFormResource && index != propFormId) {
    Controller::SetString(index, text);
    return;
  }
  MSystem::SString& field = index == propFormResource ? m_strResource : m_strFormId;
  const MSystem::SString next(text ? text : u"");
  if (next == field) return;
  field = next;
  // The form depends on both names, so a change of either one builds it again. While one of them
  // is still empty the rebuild ends early without a form.
  RebuildForm();
}

bool S3DCanvasBasicFormController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propFormResource) {
    S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
    if (composer) composer->GetAssets().EnumNamesOfType(out, ResourceTypeIndexOf(u"basic_form"));
    return true;
  }
  if (index == propFormId) {
    // The form names come from the parser, so the list stays empty until the resource name has led
    // to one.
    if (m_pParser) m_pParser->ListForms(out);
    return true;
  }
  return false;
}

const char16_t* S3DCanvasBasicFormController::GetGroupCaption(uint32_t category) {
  if (category == 0) return u"基本設定";
  return category == 1 ? u"フォーム設定" : nullptr;
}

uint32_t S3DCanvasBasicFormController::Notify(void* context, ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  if (flags & 0x1) RebuildForm();
  return result;
}

void S3DCanvasBasicFormController::OnTimer(void*, ItemSerializer*, uint32_t elapsedMs) {
  if (m_pForm) m_pForm->Advance(elapsedMs);
}

void S3DCanvasBasicFormController::DrawContent(MGLDrawImageParamList& list) {
  if (m_pForm) m_pForm->Paint(&list);
}

// Takes everything down first and builds up as far as the two names allow. The form is deleted
// before the parser's holder is released, so the parser outlives the form built from it. Whatever
// state the form had reached, such as its running time, starts over.
void S3DCanvasBasicFormController::RebuildForm() {
  m_pParser = nullptr;
  delete m_pForm;
  m_pForm = nullptr;
  m_bForm = false;
  m_parserHold.ReleaseReference();
  S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
  if (m_strResource.IsEmpty() || !composer) return;
  m_pParser = composer->GetAssets().GetForm(m_strResource.GetString());
  // m_pParser is a raw pointer into the store, so its holder is kept for as long as the pointer is
  // in use.
  HoldResource(m_parserHold, composer->GetAssets(), m_strResource, m_pParser);
  // The parser stays set when the form id is empty, because the choice list needs it to offer the
  // ids.
  if (!m_pParser || m_strFormId.IsEmpty()) return;
  m_pForm = new MGLBasicForm;
  m_bForm = m_pForm != nullptr;
  // An id that names no description leaves the form empty.
  if (m_pForm) m_pParser->BuildFormById(m_pForm, m_strFormId.GetString());
}

void S3DCanvasBasicFormController::MoveToFormPosition() {
  if (!m_pForm) return;
  // The editor interface takes no labelled edit steps: stored directly.
  const MGLImageRect& r = m_pForm->GetRect();
  // Only the position is replaced, with depth 0; the centre, zoom and rotation stay, so the form's
  // corner lands on this point only while the centre is (0, 0).
  m_position = S3DVector{double(r.x), double(r.y), 0.0};
}

bool S3DCanvasBasicFormController::TakesInput() const {
  // A form that is almost invisible takes no more input, even if Draw would still paint it. The
  // pointer test comes with it, so callers may use m_pForm once this is true.
  return m_bVisible && m_fpTransparency < kInputTransparencyLimit && m_pForm;
}

bool S3DCanvasBasicFormController::HitTest(const MGLDoublePoint* point) {
  if (!point || !TakesInput()) return false;
  // The point is passed on without a transform, so it must already be in the form's own
  // coordinates; just the precision drops from double to float.
  return m_pForm->HitTest(S2DFloatVector{float(point->x), float(point->y)});
}

bool S3DCanvasBasicFormController::OnMouseMove(const S2DFloatVector* point) {
  if (!point || !TakesInput()) return false;
  return m_pForm->OnMouseMove(*point);
}

void S3DCanvasBasicFormController::OnMouseLeave() {
  // Not tied to TakesInput, unlike the other events: a form that was hidden or faded out under the
  // pointer must still learn that the pointer left, or it would keep its hover state.
  if (m_pForm) m_pForm->OnMouseLeave();
}

bool S3DCanvasBasicFormController::OnMouseWheel(S2DFloatVector point, float delta) {
  // The form takes the wheel delta before the point, the reverse of this method's own order.
  return TakesInput() && m_pForm->OnMouseWheel(delta, point);
}

bool S3DCanvasBasicFormController::OnMouseButtonDown(S2DFloatVector point, int32_t button) {
  return TakesInput() && m_pForm->OnButtonDown(point, button);
}

bool S3DCanvasBasicFormController::OnMouseButtonUp(S2DFloatVector point, int32_t button) {
  return TakesInput() && m_pForm->OnButtonUp(point, button);
}

}  // namespace MirelGL
