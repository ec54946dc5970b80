// Graphics layers and their move action (see dravin_graphics_layer.h).
#include "common/dravin/dravin_graphics_layer.h"

#include <cmath>
#include <cstring>

#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "system/s_file_interface.h"

namespace DravinGL {

using MirelGL::MGLSprite;

// Implements graphics layers as sprites with a style, queued moves and cross-faded pictures.
// BeginMove and AddMoveKey fill m_keys; StartMove passes the keys to a LayerMoveAction, whose
// Apply blends neighbouring keys for each progress value. LoadLayerImage on a buffered picture
// layer puts each picture into a child layer and fades the former child out, and UpdateFrame
// removes that child once its fade has ended. Layers and actions are stored as little-endian
// words, and the two child references are found again by ID after a copy or a load.
ZSL_IMPLEMENT_NAMED_CLASS(DGLGraphicsLayer, "DravinGL::DGLGraphicsLayer")
ZSL_IMPLEMENT_NAMED_CLASS(DGLGraphicsLayer::LayerMoveAction, "DravinGL::DGLGraphicsLayer::LayerMoveAction")

const char16_t* const DGLGraphicsLayer::s_layerTypeNames[7] = {u"layer",   nullptr,  u"buf_layer", u"layer_set",
                                                               u"fb_vram", u"fb_ram", u"fb_cpu"};

namespace {

// RelinkSubLayers finds the two children by these IDs through FindLayer, which splits a path at
// dots, so neither ID may contain one.
constexpr char16_t kSubLayerID[] = u"@sub";
constexpr char16_t kFadeOutID[] = u"$<fadeout>";

// ---- Little-endian words ----

void PutWord(uint8_t* p, uint32_t v) {
  // The lowest byte goes first whatever the machine's own order: 0x11223344 is stored as 44 33 22
  // 11.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetWord(const uint8_t* p) {
  // Each byte is widened before its shift; a plain uint8_t would be promoted to a signed int, and
  // a high byte shifted by 24 could reach its sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t FloatBits(float f) {
  uint32_t u;
  // Copying the bytes keeps the exact bit pattern; a cast would convert the number instead.
  std::memcpy(&u, &f, 4);
  return u;
}
float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

bool WriteWord(MSystem::SFileInterface* file, uint32_t v) {
  uint8_t b[4];
  PutWord(b, v);
  return file->Write(b, 4) == 4;
}
bool ReadWord(MSystem::SFileInterface* file, uint32_t* v) {
  uint8_t b[4];
  // On a short read *v is left unset, so callers must test the result before they use the word.
  if (file->Read(b, 4) != 4) return false;
  *v = GetWord(b);
  return true;
}

void EncodeStyle(uint8_t* p, const DGLGraphicsLayer::LayerStyle& s) {
  // The order of these nine words is the stored format, 36 bytes in all. DecodeStyle lists the
  // same fields in the same order, and the two must change together.
  const int32_t w[9] = {s.reserved, s.type, s.priority, s.width, s.height, s.xOffset, s.yOffset, s.xPivot, s.yPivot};
  for (int i = 0; i < 9; ++i) PutWord(p + 4 * i, uint32_t(w[i]));
}
void DecodeStyle(const uint8_t* p, DGLGraphicsLayer::LayerStyle* s) {
  int32_t* w[9] = {&s->reserved, &s->type,    &s->priority, &s->width, &s->height,
                   &s->xOffset,  &s->yOffset, &s->xPivot,   &s->yPivot};
  for (int i = 0; i < 9; ++i) *w[i] = int32_t(GetWord(p + 4 * i));
}
void EncodeParameter(uint8_t* p, const DGLGraphicsLayer::LayerParameter& r) {
  // Eight words, 32 bytes: the five floats by their bits, then the three integers. DecodeParameter
  // reads them at the same offsets.
  const uint32_t w[8] = {FloatBits(r.x),        FloatBits(r.y),         FloatBits(r.xZoom),
                         FloatBits(r.yZoom),    FloatBits(r.rotation),  uint32_t(r.transparency),
                         uint32_t(r.filter),    uint32_t(r.filter2)};
  for (int i = 0; i < 8; ++i) PutWord(p + 4 * i, w[i]);
}
void DecodeParameter(const uint8_t* p, DGLGraphicsLayer::LayerParameter* r) {
  r->x = BitsFloat(GetWord(p));
  r->y = BitsFloat(GetWord(p + 4));
  r->xZoom = BitsFloat(GetWord(p + 8));
  r->yZoom = BitsFloat(GetWord(p + 12));
  r->rotation = BitsFloat(GetWord(p + 16));
  r->transparency = int32_t(GetWord(p + 20));
  r->filter = int32_t(GetWord(p + 24));
  r->filter2 = int32_t(GetWord(p + 28));
}

// Count, then the keys.
bool WriteKeys(MSystem::SFileInterface* file, const MSystem::SArray<DGLGraphicsLayer::MoveKey>& keys) {
  const uint32_t n = keys.GetLength();
  if (!WriteWord(file, n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b[DGLGraphicsLayer::MoveKey::kStoredBytes];
    EncodeParameter(b, keys[i].param);
    // The time and the two slopes follow the 32 parameter bytes at offsets 32, 36 and 40, which
    // makes 44 bytes a key.
    PutWord(b + 32, keys[i].time);
    PutWord(b + 36, FloatBits(keys[i].startSlope));
    PutWord(b + 40, FloatBits(keys[i].endSlope));
    if (file->Write(b, sizeof b) != sizeof b) return false;
  }
  return true;
}

// The bytes a seekable stream still holds; UINT64_MAX when it cannot tell.
uint64_t RemainingBytes(MSystem::SFileInterface* file) {
  if (!file->IsSeekable()) return UINT64_MAX;
  const uint64_t length = file->GetLength(), position = file->GetPosition();
  // A position past the end counts as nothing left; the plain difference would wrap to a huge
  // number.
  return position <= length ? length - position : 0;
}

// Reads n keys into *keys; false when the stream cannot hold them or ends
// early. The array grows with what has arrived, so a forged count on a
// stream that cannot tell its length costs no more than the bytes read.
bool ReadKeys(MSystem::SFileInterface* file, uint32_t n, MSystem::SArray<DGLGraphicsLayer::MoveKey>* keys) {
  constexpr uint32_t kBytes = DGLGraphicsLayer::MoveKey::kStoredBytes;
  // The product is formed in 64 bits, because a large count times the key size would wrap in 32
  // and pass the test.
  if (uint64_t(n) * kBytes > RemainingBytes(file)) return false;
  keys->SetLength(0);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b[kBytes];
    // The keys read so far stay in *keys, so callers read into a local array and take it over only
    // on success.
    if (file->Read(b, kBytes) != kBytes) return false;
    DGLGraphicsLayer::MoveKey key;
    DecodeParameter(b, &key.param);
    key.time = GetWord(b + 32);
    key.startSlope = BitsFloat(GetWord(b + 36));
    key.endSlope = BitsFloat(GetWord(b + 40));
    keys->Add(key);
  }
  return true;
}

// One length-prefixed record of at most `size` bytes into out; a longer
// stored record has its excess skipped. 1: the length could not be read
// (out unchanged); 2: the record is past the stream (a fault); 0: read.
int ReadRecord(MSystem::SFileInterface* file, uint8_t* out, uint32_t size) {
  uint32_t length;
  if (!ReadWord(file, &length)) return 1;
  if (length > RemainingBytes(file)) return 2;
  uint8_t b[64] = {};
  // With a size of 36, a stored length of 40 takes 36 bytes and skips 4, while a length of 20
  // takes 20 and leaves the last 16 bytes of out alone. The buffer b holds 64 bytes, so size must
  // not exceed that.
  const uint32_t take = length < size ? length : size;
  if (file->Read(b, take) != take) return 2;
  for (uint32_t skip = length - take; skip != 0;) {
    uint8_t scratch[256];
    const uint32_t step = skip < sizeof scratch ? skip : uint32_t(sizeof scratch);
    if (file->Read(scratch, step) != step) return 2;
    skip -= step;
  }
  // A shorter record leaves the words it does not reach as they were.
  std::memcpy(out, b, take);
  return 0;
}

bool IsBufferedType(int32_t type) {
  return type == DGLGraphicsLayer::typeBufLayer || type == DGLGraphicsLayer::typeFrameBufferVram ||
         type == DGLGraphicsLayer::typeFrameBufferRam || type == DGLGraphicsLayer::typeFrameBufferCpu;
}

// Nearest integer of a value read from unsigned 32-bit words.
int32_t RoundUnsigned(double v) {
  const double r = std::floor(v + 0.5);
  // The negated test also sends a NaN to 0, since every comparison with one is false.
  if (!(r >= 0.0)) return 0;
  // From the largest unsigned word upwards the result is -1, the same 32 bits as 4294967295. The
  // test comes before the cast, as converting a double out of range is undefined.
  if (r >= 4294967295.0) return -1;
  return int32_t(uint32_t(r));
}

int32_t ClampTransparency(int64_t t) { return t < 0 ? 0 : t > 256 ? 256 : int32_t(t); }

DGLGraphicsLayer* AsLayer(MGLSprite* sprite) {
  // Null for a null sprite, and for a sprite that is not a layer.
  return sprite ? zsl_cast<DGLGraphicsLayer>(static_cast<ZSLObject*>(sprite)) : nullptr;
}

}  // namespace

// ---- LayerMoveAction ----

MirelGL::MGLObject* DGLGraphicsLayer::LayerMoveAction::Duplicate() {
  auto* copy = new LayerMoveAction;
  if (!copy) return nullptr;
  copy->CopyActionFields(*this);
  // The keys go with the copy: a duplicated layer keeps moving.
  copy->m_bRelative = m_bRelative;
  copy->m_keys = m_keys;
  return copy;
}

ZSLResult DGLGraphicsLayer::LayerMoveAction::WriteData(MSystem::SFileInterface* file) {
  if (Action::WriteData(file) != 0) return 1;
  if (!WriteWord(file, m_bRelative ? 1u : 0u)) return 1;
  // The order is base fields, flag word, key count, keys; ReadData depends on it.
  return WriteKeys(file, m_keys) ? 0 : 1;
}

ZSLResult DGLGraphicsLayer::LayerMoveAction::ReadData(MSystem::SFileInterface* file) {
  if (Action::ReadData(file) != 0) return 1;
  uint32_t flag, n;
  if (!ReadWord(file, &flag)) return 1;
  m_bRelative = (flag & 1) != 0;
  if (!ReadWord(file, &n)) return 1;
  // A count the stream cannot hold, or keys that end early, leave m_keys as it was.
  MSystem::SArray<MoveKey> keys;
  if (!ReadKeys(file, n, &keys)) return 1;
  m_keys = keys;
  Changed();
  return 0;
}

void DGLGraphicsLayer::LayerMoveAction::SetKeys(const MSystem::SArray<MoveKey>& keys, bool relative) {
  m_keys = keys;
  m_bRelative = relative;
  uint64_t total = 0;
  // The times are summed in 64 bits and capped. Two keys of 2^31 ms would wrap to 0 in 32 bits,
  // and StartMove would take the move for one of no length.
  for (uint32_t i = 0; i < m_keys.GetLength(); ++i) total += m_keys[i].time;
  m_msecDuration = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
  m_msecDelay = 0;
  m_fPaused = false;
  // An absolute move sets the sprite's values and a relative one adds to them, so the mask goes
  // into just one of the two flag words.
  m_flagsSet = relative ? 0 : kMoveFlagMask;
  m_flagsAdd = relative ? kMoveFlagMask : 0;
  Changed();
}

void DGLGraphicsLayer::LayerMoveAction::Apply(MGLSprite::Parameter* param, double progress) {
  const uint32_t n = m_keys.GetLength();
  // A move needs a key to leave and a key to reach; with fewer the parameters stay untouched.
  if (n < 2) return;
  uint32_t k = 1;
  double b = 1.0;
  // The end of the run is the last key, whatever the times of the keys
  // (one of the first key's time past them, or time-0 keys at the end).
  if (progress < 1.0) {
    const double at = double(m_msecDuration) * (progress > 0.0 ? progress : 0.0);
    uint32_t remaining = uint32_t(at);
    // Finds the key being approached and the time spent on the way to it. With times 0, 100 and
    // 300 and progress 0.5, at is 200: key 1 uses up 100, and the remaining 100 of 300 give k = 2
    // and b = 1/3. A key of time 0 is stepped over as soon as time remains, and the test below
    // keeps it from being a divisor.
    while (k < n && remaining > m_keys[k].time) {
      remaining -= m_keys[k].time;
      ++k;
    }
    if (k < n)
      b = m_keys[k].time ? double(remaining) / double(m_keys[k].time) : 0.0;
    else
      k = n - 1;  // past the keys: the last one
  } else {
    k = n - 1;
  }
  const MoveKey& K = m_keys[k];
  const LayerParameter& P = m_keys[k - 1].param;
  const double S = K.startSlope, E = K.endSlope;
  // A cubic that runs from 0 at b = 0 to 1 at b = 1, with slope S at the start and E at the end.
  // Slopes of 1 and 1 reduce it to c = b, an even pace. Slopes of 0 and 0 give 3b² - 2b³, a soft
  // start and stop: b = 0.25 yields about 0.156. Steep slopes can carry c outside 0..1, so the
  // blended values may overshoot their keys.
  const double c = (3.0 - E) * b * b * (1.0 - b) + S * b * (1.0 - b) * (1.0 - b) + b * b * b;
  auto mix = [c](double p, double q) { return p * (1.0 - c) + q * c; };
  // The integers are blended as unsigned words, so one with its top bit set counts as a large
  // number, not a negative one.
  auto mixInt = [&](int32_t p, int32_t q) { return RoundUnsigned(mix(double(uint32_t(p)), double(uint32_t(q)))); };
  const double x = mix(P.x, K.param.x), y = mix(P.y, K.param.y);
  const double zx = mix(P.xZoom, K.param.xZoom), zy = mix(P.yZoom, K.param.yZoom);
  const double rz = mix(P.rotation, K.param.rotation);
  const int32_t tr = mixInt(P.transparency, K.param.transparency);
  // An absolute move overwrites all the parameters, whatever earlier actions left in them. A
  // relative one, below, adds position and angle, multiplies the zoom and leaves both filters
  // alone.
  if (!m_bRelative) {
    param->vDst.x = x;
    param->vDst.y = y;
    param->vZoom.x = zx;
    param->vZoom.y = zy;
    param->zAngle = rz;
    param->nTransparency = tr;
    param->paramFilter = mixInt(P.filter, K.param.filter);
    param->paramFilter2 = mixInt(P.filter2, K.param.filter2);
    return;
  }
  param->vDst.x += x;
  param->vDst.y += y;
  param->zAngle += rz;
  param->vZoom.x *= zx;
  param->vZoom.y *= zy;
  // Transparencies combine as opacities.
  const int32_t t = ClampTransparency(int64_t(uint32_t(tr)));
  // Both values are brought into 0..256 before they are combined. Two halves give 256 - 128 * 128
  // / 256 = 192; a move value of 0 changes nothing, and 256 on either side gives 256.
  const int32_t r = ClampTransparency(param->nTransparency);
  param->nTransparency = 256 - ((256 - t) * (256 - r)) / 256;
}

// ---- DGLGraphicsLayer ----

DGLGraphicsLayer::DGLGraphicsLayer() = default;
DGLGraphicsLayer::~DGLGraphicsLayer() = default;

MirelGL::MGLObject* DGLGraphicsLayer::Duplicate() {
  auto* t = new DGLGraphicsLayer;
  if (!t) return nullptr;
  CopySpriteTo(t);
  SyncLock lock(this);
  // The references to the sub layer and the fading child are not copied, as they name children of
  // this layer.
  t->m_style = m_style;
  t->m_bKeepParameters = m_bKeepParameters;
  t->m_param = m_param;
  t->m_keys = m_keys;
  // The copied children are the copy's own sub layer and fading child: a
  // copy without them would end no fade and pile a new sub on the old.
  t->RelinkSubLayers();
  return t;
}

ZSLResult DGLGraphicsLayer::WriteData(MSystem::SFileInterface* file) {
  ZSLResult result = MGLSprite::WriteData(file);
  if (result != 0) return result;
  SyncLock lock(this);
  // The fixed part is 80 bytes: length 36 at 0, style at 4, flag word at 40, length 32 at 44 and
  // parameters at 48. The keys follow with their own count.
  uint8_t b[4 + LayerStyle::kStoredBytes + 4 + 4 + LayerParameter::kStoredBytes];
  PutWord(b, LayerStyle::kStoredBytes);
  EncodeStyle(b + 4, m_style);
  PutWord(b + 40, m_bKeepParameters ? 1u : 0u);
  PutWord(b + 44, LayerParameter::kStoredBytes);
  EncodeParameter(b + 48, m_param);
  if (file->Write(b, sizeof b) != sizeof b) return 1;
  return WriteKeys(file, m_keys) ? 0 : 1;
}

ZSLResult DGLGraphicsLayer::ReadData(MSystem::SFileInterface* file) {
  ZSLResult result = MGLSprite::ReadData(file);
  if (result != 0) return result;
  SyncLock lock(this);
  // Everything is read into copies first: a fault leaves the layer's own
  // records as they were.
  uint8_t style[LayerStyle::kStoredBytes], param[LayerParameter::kStoredBytes];
  // The buffers start with the present values, so that a stored record shorter than expected
  // changes only the words it contains.
  EncodeStyle(style, m_style);
  EncodeParameter(param, m_param);
  bool keep = m_bKeepParameters;
  MSystem::SArray<MoveKey> keys;
  bool haveKeys = false;
  int read = ReadRecord(file, style, sizeof style);
  if (read == 2) return 1;
  uint32_t word;
  // A stream that ends before the next word is accepted, and what was not reached keeps its value.
  // A record or key list cut off inside is a fault.
  if (read == 0 && ReadWord(file, &word)) {
    keep = (word & 1) != 0;
    read = ReadRecord(file, param, sizeof param);
    if (read == 2) return 1;
    if (read == 0 && ReadWord(file, &word)) {
      if (!ReadKeys(file, word, &keys)) return 1;
      haveKeys = true;
    }
  }
  DecodeStyle(style, &m_style);
  DecodeParameter(param, &m_param);
  m_bKeepParameters = keep;
  if (haveKeys) m_keys = keys;
  RelinkSubLayers();
  return 0;
}

void DGLGraphicsLayer::RelinkSubLayers() {
  // A child that is absent, or is not a layer, leaves its reference null.
  m_refSub = AsLayer(FindLayer(this, kSubLayerID));
  m_refFadeOut = AsLayer(FindLayer(this, kFadeOutID));
}

void DGLGraphicsLayer::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  DGLGraphicsLayer* fading = m_refFadeOut.Get();
  // The fading child stays as long as it or a layer below it has a finite action, then it is taken
  // out.
  if (!fading || fading->IsMoving(true)) return;
  {
    MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};
    // The reference is cleared before the child is removed, so that it does not name a child that
    // is gone.
    m_refFadeOut.SetReference(nullptr);
  }
  RemoveChild(fading);
}

// ---- Style and buffer ----

void DGLGraphicsLayer::SetLayerStyle(const LayerStyle& style) {
  SyncLock lock(this);
  const int32_t oldX = m_style.xOffset, oldY = m_style.yOffset;
  m_style = style;
  const MirelGL::S2DVector center = GetCenterPosition();
  if (center.x != double(style.xPivot) || center.y != double(style.yPivot))
    SetCenterPosition(style.xPivot, style.yPivot);
  const MirelGL::S2DVector position = GetPosition2D();
  // Only the change of offset moves the layer: from offset 10 to 25, position 100 becomes 115, and
  // setting the same style again moves nothing.
  const double x = position.x + (double(style.xOffset) - oldX), y = position.y + (double(style.yOffset) - oldY);
  if (x != position.x || y != position.y) SetPosition(x, y);
  // The kept position follows as well, or GetLayerParameter would answer the place from before the
  // change.
  m_param.x = float(x);
  m_param.y = float(y);
}

void DGLGraphicsLayer::ApplyStyleToSprite(MGLSprite* sprite, const LayerStyle& style) {
  if (!sprite) return;
  if (DGLGraphicsLayer* layer = AsLayer(sprite)) {
    layer->SetLayerStyle(style);
    return;
  }
  SyncLock lock(sprite);
  const MirelGL::S2DVector center = sprite->GetCenterPosition();
  const MirelGL::S2DVector position = sprite->GetPosition2D();
  // A plain sprite has no stored style to compare with, so the whole offset is added at each call,
  // along with the shift of the pivot. Position 100, centre 0, pivot 50 and offset 10 give 160.
  const double x = position.x + (style.xPivot - center.x) + style.xOffset;
  const double y = position.y + (style.yPivot - center.y) + style.yOffset;
  sprite->SetCenterPosition(style.xPivot, style.yPivot);
  if (x != position.x || y != position.y) sprite->SetPosition(x, y);
}

void DGLGraphicsLayer::PrepareBuffer(MGLSprite* sprite, const LayerStyle& style, const DeviceProducer* producer) {
  if (!sprite) return;
  SyncLock lock(sprite);
  if (!IsBufferedType(style.type)) {
    sprite->ReleaseBuffer();
    return;
  }
  if (sprite->IsBuffered()) {
    const MirelGL::MGLSize size = sprite->GetImageSize();
    // A buffer of the wanted size is kept, and no new one is made or given a device.
    if (size.w == style.width && size.h == style.height) return;
  }
  sprite->ReleaseBuffer();
  const uint64_t flag = style.type == typeFrameBufferVram ? kVramBufferFlag : 0;
  sprite->CreateBuffer(style.width, style.height, 0, 32, flag, false, false, MGLSprite::Buffer::kDefaultDeviceKind);
  // The producer is optional, and a buffer of type typeFrameBufferCpu gets no device even when
  // there is one.
  if (producer && producer->pfnMake && style.type != typeFrameBufferCpu)
    if (MirelGL::S3DRenderContextInterface* device = producer->pfnMake(producer->context))
      sprite->AttachBufferRenderDevice(device, true);
}

// ---- Parameters ----

DGLGraphicsLayer::LayerParameter DGLGraphicsLayer::GetLayerParameter() {
  SyncLock lock(this);
  // The order matters: the kept parameters are the goal of the last absolute move, while the
  // sprite's own may still be on the way there. Next comes the last queued key, and only without
  // either the sprite itself.
  if (m_bKeepParameters) return m_param;
  if (m_keys.GetLength() != 0) return m_keys[m_keys.GetLength() - 1].param;
  return GetSpriteParameter(this);
}

DGLGraphicsLayer::LayerParameter DGLGraphicsLayer::GetSpriteParameter(MGLSprite* sprite) {
  LayerParameter r;
  if (!sprite) return r;
  SyncLock lock(sprite);
  const MGLSprite::Parameter& p = sprite->GetParameter();
  r.x = float(p.vDst.x);
  r.y = float(p.vDst.y);
  r.xZoom = float(p.vZoom.x);
  r.yZoom = float(p.vZoom.y);
  r.rotation = float(p.zAngle);
  r.transparency = p.nTransparency;
  r.filter = p.paramFilter;
  r.filter2 = p.paramFilter2;
  return r;
}

void DGLGraphicsLayer::SetLayerParameter(const LayerParameter& param) {
  SyncLock lock(this);
  ApplyParameterToSprite(this, param);
  // m_param is updated only while it is the one answered; otherwise GetLayerParameter reads the
  // sprite, which has just been changed.
  if (m_bKeepParameters) m_param = param;
}

void DGLGraphicsLayer::ApplyParameterToSprite(MGLSprite* sprite, const LayerParameter& r) {
  if (!sprite) return;
  SyncLock lock(sprite);
  const MGLSprite::Parameter& p = sprite->GetParameter();
  // Only values that differ are set. The floats are widened to double, so the comparison is exact.
  if (p.vDst.x != double(r.x) || p.vDst.y != double(r.y)) sprite->SetPosition(r.x, r.y);
  if (p.vZoom.x != double(r.xZoom) || p.vZoom.y != double(r.yZoom)) sprite->SetZoom(r.xZoom, r.yZoom);
  if (p.zAngle != double(r.rotation)) sprite->SetRotation(r.rotation);
  if (p.nTransparency != r.transparency) sprite->SetTransparency(r.transparency);
  if (p.paramFilter != r.filter) sprite->SetFilterParameter(r.filter);
  if (p.paramFilter2 != r.filter2) sprite->SetFilter2Parameter(r.filter2);
}

// ---- Moves ----

void DGLGraphicsLayer::BeginMove(bool offset) {
  SyncLock lock(this);
  // Keys left from a move that was never started are dropped.
  m_keys.SetLength(0);
  MoveKey start;
  // An absolute move starts from where the layer is bound to end up. An offset move starts from
  // the default parameters of MoveKey. GetLayerParameter takes the lock a second time, so the same
  // thread must be able to hold it twice.
  if (!offset) start.param = GetLayerParameter();
  start.time = 0;
  m_keys.Add(start);
}

void DGLGraphicsLayer::AddMoveKey(const MoveKey& key) {
  SyncLock lock(this);
  m_keys.Add(key);
}

uint32_t DGLGraphicsLayer::AddMoveKey(float x, float y, float xZoom, float yZoom, float rotation,
                                      int32_t transparency, int32_t filter, int32_t filter2, uint32_t time,
                                      float startSlope, float endSlope) {
  MoveKey key;
  key.param = {x, y, xZoom, yZoom, rotation, transparency, filter, filter2};
  key.time = time;
  key.startSlope = startSlope;
  key.endSlope = endSlope;
  SyncLock lock(this);
  m_keys.Add(key);
  // The index of the new key: the first one added after BeginMove gets 1, because key 0 is the
  // start.
  return m_keys.GetLength() - 1;
}

void DGLGraphicsLayer::StartMove(int32_t loopMode, bool relative) {
  SyncLock lock(this);
  const uint32_t n = m_keys.GetLength();
  // A lone key of an absolute move is a jump: running once-actions are flushed first, then its
  // parameters are applied directly. A lone key of a relative move does nothing.
  if (n == 1 && !relative) {
    FlushOnceActions();
    m_bKeepParameters = true;
    m_param = m_keys[0].param;
    ApplyParameterToSprite(this, m_param);
  } else if (n >= 2) {
    FlushOnceActions();
    auto* action = new LayerMoveAction;
    if (action) {
      action->SetKeys(m_keys, relative);
      // A loop of no length has no point inside it: it ends at once.
      action->m_nActionType = action->m_msecDuration == 0 ? actionOnce : loopMode;
      if (relative) {
        AddAction(action);
      } else {
        InsertAction(action);
        // The goal is kept from the start of the move, so that a BeginMove during it continues
        // from the last key. A relative move has no goal of its own and leaves the kept parameters
        // alone.
        m_bKeepParameters = true;
        m_param = m_keys[n - 1].param;
      }
    }
  }
  // The queue is emptied in every case; the action has its own copy of the keys.
  m_keys.SetLength(0);
}

bool DGLGraphicsLayer::IsMoving(bool allLayers) {
  // Only finite actions count as moving. With allLayers the child layers are searched to any
  // depth, but the walk does not go below a child that is a plain sprite.
  if (HasFiniteAction()) return true;
  if (!allLayers) return false;
  SyncLock lock(this);
  ChildWalk walk(this, false);
  while (MGLSprite* child = walk.Next()) {
    if (DGLGraphicsLayer* layer = AsLayer(child)) {
      if (layer->IsMoving(true)) return true;
    } else if (child->HasFiniteAction()) {
      return true;
    }
  }
  return false;
}

void DGLGraphicsLayer::FlushMove(bool allLayers, bool allMoves) {
  SyncLock lock(this);
  // allMoves flushes the whole action queue, otherwise only the actions that run once. Child
  // layers get the same choice through recursion.
  if (allMoves)
    FlushAction();
  else
    FlushOnceActions();
  if (!allLayers) return;
  ChildWalk walk(this, false);
  while (MGLSprite* child = walk.Next()) {
    if (DGLGraphicsLayer* layer = AsLayer(child))
      layer->FlushMove(true, allMoves);
    else if (allMoves)
      child->FlushAction();
    else
      child->FlushOnceActions();
  }
}

// ---- Images and paths ----

int32_t DGLGraphicsLayer::LoadLayerImage(const char16_t* path, uint32_t msecFade) {
  // Plain and sub layers take the picture themselves, and other types except typeBufLayer are
  // refused. The picture is loaded before the lock is taken and before anything is changed, so a
  // failed load leaves the shown picture as it was.
  if (m_style.type == typeLayer || m_style.type == typeSubLayer) return LoadImage(path);
  if (m_style.type != typeBufLayer) return 1;
  auto* fresh = new DGLGraphicsLayer;
  if (!fresh) return 1;
  LayerStyle style = m_style;
  style.type = typeSubLayer;
  fresh->SetLayerStyle(style);
  fresh->SetID(kSubLayerID);
  if (fresh->LoadImage(path) != 0) {
    delete fresh;
    return 1;
  }
  SyncLock lock(this);
  // A child still fading from an earlier call is removed at once, since m_refFadeOut can name just
  // one.
  if (DGLGraphicsLayer* older = m_refFadeOut.Get()) {
    {
      MSystem::SCriticalSection::AutoLock global{MSystem::g_csmutexGlobal};
      m_refFadeOut.SetReference(nullptr);
    }
    RemoveChild(older);
  }
  DGLGraphicsLayer* old = m_refSub.Get();
  if (old) {
    // The former picture takes the fading ID, so that a copy made during the fade finds it again,
    // and goes to priority 0 while the new one gets 1.
    old->SetID(kFadeOutID);
    old->ChangePriority(0);
    // Its actions end first: a flush restores the parameters the queue
    // started from, which would undo the flags. Then bit 31 on, the rest
    // of the top byte off.
    old->FlushAction();
    old->ModifySpriteFlags(0x80000000u, 0x7F000000u);
    // The new picture takes over where the old one stood. The transparency this brings along is
    // replaced below, which is why SetTransparency has to come later.
    fresh->SetLayerParameter(old->GetLayerParameter());
  }
  // Null when there was no former picture; UpdateFrame then has nothing to wait for.
  m_refFadeOut = old;
  m_refSub = fresh;
  fresh->ChangePriority(1);
  // Starts wholly transparent; the action below brings it to 0, fully visible, within msecFade.
  fresh->SetTransparency(256);
  fresh->SetVisible(true);
  auto* fadeIn = new MirelGL::MGLSpriteAction;
  if (fadeIn) {
    fadeIn->SetActionType(actionOnce);
    fadeIn->SetTransparencyTo(fresh, 0);
    fadeIn->SetDuration(msecFade, 0);
    fresh->AddAction(fadeIn);
  }
  AddChildDuplicate(fresh);
  if (old) {
    // This action comes after the flush above, which would have ended it. When it finishes,
    // IsMoving turns false and UpdateFrame removes the child.
    auto* fadeOut = new MirelGL::MGLSpriteAction;
    if (fadeOut) {
      fadeOut->SetActionType(actionOnce);
      fadeOut->SetTransparencyTo(old, 256);
      fadeOut->SetDuration(msecFade, 0);
      old->AddAction(fadeOut);
    }
  }
  return 0;
}

MGLSprite* DGLGraphicsLayer::FindLayer(MGLSprite* sprite, const char16_t* path) {
  if (!sprite) return nullptr;
  // An empty path means the sprite itself, so "a." gives layer a.
  if (!path || !*path) return sprite;
  const char16_t* dot = path;
  while (*dot && *dot != u'.') ++dot;
  if (!*dot) return sprite->FindSpriteByID(path);
  MSystem::SString head(path, int32_t(dot - path));
  MGLSprite* found = sprite->FindSpriteByID(head.GetString());
  if (!found) return nullptr;
  // The path "a.b.c" finds a and, when a is a layer, goes on with "b.c" from there. Below a plain
  // sprite the rest is looked up as a single ID, dots included.
  if (AsLayer(found)) return FindLayer(found, dot + 1);
  return found->FindSpriteByID(dot + 1);
}

}  // namespace DravinGL
