#include "common/mirelgl/mgl_image_composition.h"

#include <cstring>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "kolmo/psd_file_reader.h"
#include "kolmo/psd_file_writer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageComposition, "MirelGL::MGLImageComposition")
ZSL_IMPLEMENT_NAMED_CLASS(MGLImageComposition::Layer, "MirelGL::MGLImageComposition::Layer")

namespace {

using Layer = MGLImageComposition::Layer;

// The paint function a blend key flattens with; 0 draws with alpha.
struct BlendFunction {
  uint32_t key;
  uint32_t function;
};
constexpr BlendFunction kBlendFunctions[] = {
    {MGLImageComposition::blendAddition, paintFunctionAdd},
    {MGLImageComposition::blendSubtraction, paintFunctionSub},
    {MGLImageComposition::blendMultiply, paintFunctionMul},
    {MGLImageComposition::blendDivision, paintFunctionDiv},
};

uint32_t PaintFunctionOf(uint32_t key) {
  for (const BlendFunction& b : kBlendFunctions)
    if (b.key == key) return b.function;
  return 0;
}

// Opacity byte of a transparency (0 opaque .. 256 invisible): the inverse
// of the reader's 256 - o - (o >= 128), so that every opacity read is
// written back as it was (255 - t from 128 down, 256 - t above).
uint32_t OpacityOf(int32_t transparency) {
  const int32_t t = transparency < 0 ? 0 : transparency > 256 ? 256 : transparency;
  return uint32_t(t <= 128 ? 255 - t : 256 - t);
}

// The merged data PSD::FileWriter would write, all zero, with the layer and
// mask information length patched: the document stays complete when no
// merged picture can be had. section is the file position of that length.
bool WriteBlankMergedData(MSystem::SFileInterface* file, uint64_t section, uint32_t channels, uint32_t width,
                          uint32_t height) {
  const uint64_t start = file->GetPosition();
  static const uint8_t zeros[4096] = {};
  if (file->Write(zeros, 2) != 2) return false;
  for (uint64_t left = uint64_t(channels) * width * height; left > 0;) {
    const uint32_t n = left < sizeof(zeros) ? uint32_t(left) : uint32_t(sizeof(zeros));
    if (file->Write(zeros, n) != n) return false;
    left -= n;
  }
  const uint64_t end = file->GetPosition();
  uint8_t length[4];
  PSD::StoreBE32(length, uint32_t(start - section - 4));
  return file->Seek(int64_t(section), 0) == section && file->Write(length, 4) == 4 &&
         file->Seek(int64_t(end), 0) == end;
}

// The 32-bit picture's bytes in a new image that names them as colours
// multiplied by alpha.
bool CopyAsMultiplied(MGLImageObject* flat, MGLImage* out) {
  MGLImageInfo info;
  const auto* source = static_cast<const uint8_t*>(flat->LockBuffer(&info, MGLImageObject::lockRead, nullptr));
  if (!source) return false;
  bool done = false;
  if (info.depth == 32 && out->CreateImage(info.width, info.height, formatARGB, 32, 0, 1, 0) == 0) {
    MGLImageInfo to;
    if (auto* target = static_cast<uint8_t*>(out->LockBuffer(&to, MGLImageObject::lockReadWrite, nullptr))) {
      done = to.width == info.width && to.height == info.height && to.pitchPixel == 4 && info.pitchPixel == 4;
      for (int32_t y = 0; y < info.height && done; ++y)
        std::memcpy(target + int64_t(to.pitchLine) * y, source + int64_t(info.pitchLine) * y, size_t(info.width) * 4);
      out->UnlockBuffer(MGLImageObject::lockReadWrite);
    }
  }
  flat->UnlockBuffer(MGLImageObject::lockRead);
  return done;
}

}  // namespace

// ---- Layer ----

Layer::Layer(const Layer& other)
    : MGLImage(other),
      m_strName(other.m_strName),
      m_nKind(other.m_nKind),
      m_ptPosition(other.m_ptPosition),
      m_nBlendMode(other.m_nBlendMode),
      m_bVisible(other.m_bVisible),
      m_nTransparency(other.m_nTransparency) {}

Layer::~Layer() = default;

uint32_t Layer::GetTotalLayerCount() const {
  // Iterative walk: the tree may be as deep as its callers made it.
  uint32_t count = 0;
  MSystem::SPointerArray<Layer> pending;
  for (uint32_t i = 0; i < m_arrayChildren.GetLength(); ++i) pending.Add(m_arrayChildren[i]);
  while (pending.GetLength() > 0) {
    Layer* layer = pending[pending.GetLength() - 1];
    pending.SetLength(pending.GetLength() - 1);
    ++count;
    for (uint32_t i = 0; i < layer->m_arrayChildren.GetLength(); ++i) pending.Add(layer->m_arrayChildren[i]);
  }
  return count;
}

bool Layer::LayerSizeOf(MGLImageBounds* bounds, uint32_t threshold) {
  if (!bounds) return false;
  MGLImageInfo info;
  const uint8_t* pixels = static_cast<const uint8_t*>(LockBuffer(&info, lockRead, nullptr));
  if (!pixels) return false;
  const int32_t x0 = m_ptPosition.x, y0 = m_ptPosition.y;
  const uint32_t bytes = info.depth / 8;
  const bool alpha = (info.format & formatFlagAlpha) != 0;
  if (!(bytes == 4 || bytes == 3 || bytes == 1)) {
    *bounds = MGLImageBounds(x0, y0, x0 + info.width - 1, y0 + info.height - 1);
    UnlockBuffer(lockRead);
    return true;
  }
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (int32_t y = 0; y < info.height; ++y) {
    const uint8_t* p = pixels + intptr_t(y) * info.pitchLine;
    for (int32_t x = 0; x < info.width; ++x, p += info.pitchPixel) {
      uint32_t v;
      if (bytes == 4 && alpha)
        v = p[3];
      else if (bytes == 1)
        v = p[0];
      else
        v = uint32_t(p[0]) + p[1] + p[2];
      if (v <= threshold) continue;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      bottom = y;
    }
  }
  UnlockBuffer(lockRead);
  if (right < left) return false;
  *bounds = MGLImageBounds(x0 + left, y0 + top, x0 + right, y0 + bottom);
  return true;
}

int32_t Layer::CopyRectTo(MGLImageObject* image, const MGLImageBounds& rect) {
  MGLImageInfo info;
  if (!image || rect.IsEmpty() || GetImageInfo(&info) != 0) return 1;
  const int64_t width = int64_t(rect.right) - rect.left + 1, height = int64_t(rect.bottom) - rect.top + 1;
  if (width > mglImageMaxSide || height > mglImageMaxSide) return 1;
  if (image->CreateImage(int32_t(width), int32_t(height), info.format, info.depth, 0, 1, 0) != 0) return 1;
  image->SetImageOrigin(-rect.left, -rect.top);
  if (info.format & formatFlagPalette) {
    uint32_t palette[256] = {};
    image->SetPaletteTable(palette, GetPaletteTable(palette, 256));
  }
  const uint32_t zero = 0;
  image->FillImage(&zero, nullptr);
  // A layer wholly outside the rectangle leaves the zero picture.
  image->CopyImage(this, int32_t(int64_t(m_ptPosition.x) - rect.left), int32_t(int64_t(m_ptPosition.y) - rect.top),
                   nullptr);
  return 0;
}

// ---- Composition ----

MGLImageComposition::~MGLImageComposition() { DeleteAllLayers(); }

void MGLImageComposition::DeleteAllLayers() {
  m_arrayTree.Clear();
  m_arrayLayers.RemoveAll();
}

int32_t MGLImageComposition::LoadPSDFile(const char16_t* path) {
  MSystem::SFileInterface* file = mglOpenFileForReading(path);
  if (!file) return 1;
  const int32_t result = ReadPSDFile(file);
  delete file;
  return result;
}

static_assert(MGLImageComposition::kMaxLayerRecords == PSD::maxLayerRecords, "the writer's bound");

int32_t MGLImageComposition::SavePSDFile(const char16_t* path) {
  if (m_arrayLayers.GetLength() > kMaxLayerRecords || GetGroupDepth() > kMaxGroupDepth) return 1;
  MSystem::SFileInterface* file = mglOpenFileForWriting(path);
  if (!file) return 1;
  const int32_t result = WritePSDFile(file);
  delete file;
  return result;
}

int32_t MGLImageComposition::ReadPSDFile(MSystem::SFileInterface* file) {
  PSD::FileReader reader;
  if (!file || reader.Open(file) != 0) return 1;
  PSD::FILE_HEADER header;
  reader.GetFileHeader(&header);
  m_nColorMode = header.GetMode();
  m_nWidth = int32_t(header.GetWidth() > uint32_t(INT32_MAX) ? INT32_MAX : header.GetWidth());
  m_nHeight = int32_t(header.GetHeight() > uint32_t(INT32_MAX) ? INT32_MAX : header.GetHeight());
  m_nChannels = header.GetChannels();
  reader.GetColorModeData(m_arrayColorModeData);
  DeleteAllLayers();

  Layer* group = nullptr;  // the current group
  uint32_t depth = 0;
  for (uint32_t i = reader.GetLayerCount(); i-- > 0;) {
    PSD::LAYER_INFO info;
    if (reader.GetLayerInfo(&info, i) != 0) return 1;
    Layer* layer = new Layer;
    if (reader.ReadLayerImage(layer, i) != 0) {
      delete layer;
      return 1;
    }
    // A record of no area (a group, its end, a layer saved without a
    // picture) stays without one, as it was written: the reader's picture
    // of it is 1 x 1.
    if (info.width <= 0 || info.height <= 0) layer->ReleaseBuffer();
    layer->m_strName = info.name;
    layer->m_nKind = info.kind;
    layer->m_ptPosition = MGLPoint(info.x, info.y);
    layer->m_nBlendMode = info.blendMode;
    layer->m_bVisible = (info.flags & 2) == 0;
    layer->m_nTransparency = info.transparency;
    layer->m_pParent = group;
    m_arrayLayers.Add(layer);
    if (info.kind == layerEndOfGroup) {
      // A closing record without an open group stays at the top level.
      if (group) {
        group = group->m_pParent;
        --depth;
      }
      continue;
    }
    if (group)
      group->m_arrayChildren.Add(layer);
    else
      m_arrayTree.Add(layer);
    if (info.kind == layerGroup) {
      if (++depth > kMaxGroupDepth) return 1;
      group = layer;
    }
  }
  return 0;
}

// Opening records raise the depth and closing records lower it, in the
// order the reader meets them (the flat list's).
uint32_t MGLImageComposition::GetGroupDepth() const {
  uint32_t depth = 0;
  uint32_t deepest = 0;
  for (uint32_t i = 0; i < m_arrayLayers.GetLength(); ++i) {
    const uint32_t kind = m_arrayLayers[i]->m_nKind;
    if (kind == layerGroup) {
      if (++depth > deepest) deepest = depth;
    } else if (kind == layerEndOfGroup && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

int32_t MGLImageComposition::WritePSDFile(MSystem::SFileInterface* file) {
  if (!file || m_arrayLayers.GetLength() > kMaxLayerRecords || GetGroupDepth() > kMaxGroupDepth) return 1;
  PSD::FILE_INFO fi;
  fi.colorMode = PSD::modeRGB;
  fi.width = uint32_t(m_nWidth);
  fi.height = uint32_t(m_nHeight);
  fi.channels = m_nChannels;
  fi.depth = 8;
  fi.colorModeDataLength = m_arrayColorModeData.GetLength();
  fi.colorModeData = m_arrayColorModeData.GetData();
  PSD::FileWriter writer;
  if (writer.Create(fi, file) != 0) return 1;
  const uint64_t section = writer.GetSectionPosition();
  for (uint32_t i = m_arrayLayers.GetLength(); i-- > 0;) {
    Layer* layer = m_arrayLayers[i];
    const char16_t* name = layer->m_strName.GetString();
    int32_t r;
    if (layer->m_nKind == layerGroup) {
      r = writer.AddLayer(name, nullptr, 0, 0, blendNormal, 255, 0, 0, layerGroup, blendPass);
    } else if (layer->m_nKind == layerEndOfGroup) {
      r = writer.AddLayer(name, nullptr, 0, 0, blendNormal, 255, 0, 0, layerEndOfGroup, blendNormal);
    } else {
      // A layer without pixels is written as an empty record.
      MGLImageInfo info;
      MGLImageObject* image = layer->GetImageInfo(&info) == 0 ? layer : nullptr;
      r = writer.AddLayer(name, image, layer->m_ptPosition.x, layer->m_ptPosition.y, layer->m_nBlendMode,
                          OpacityOf(layer->m_nTransparency), 0, layer->m_bVisible ? 0 : 2, layerNormal, blendNormal);
    }
    if (r != 0) return 1;
  }
  if (writer.WriteLayerImages() != 0) return 1;

  MGLImage merged;
  MGLImageInfo info;
  const bool made = MakeFlatImage(&merged) == 0 && merged.GetImageInfo(&info) == 0;
  if (made && uint32_t(info.width) == fi.width && uint32_t(info.height) == fi.height && fi.channels <= 4 &&
      fi.channels <= info.depth / 8 && fi.channels >= 3) {
    // The flat picture's fourth byte is its transparency, its colours
    // multiplied by it: handed over as such, the writer stores them
    // straight.
    MGLImage multiplied;
    if (fi.channels == 4 && CopyAsMultiplied(&merged, &multiplied)) return writer.WriteMergedImage(&multiplied);
    if (fi.channels != 4) return writer.WriteMergedImage(&merged);
  }
  // No merged picture that matches the header: the document gets zero
  // merged channels so that it stays readable, and the caller hears of it.
  if (fi.width <= PSD::maxSide && fi.height <= PSD::maxSide && fi.channels <= 56)
    WriteBlankMergedData(file, section, fi.channels, fi.width, fi.height);
  return 1;
}

int32_t MGLImageComposition::MakeFlatImage(MGLImageObject* image) {
  if (!image || m_nWidth <= 0 || m_nHeight <= 0 || m_nChannels == 0) return 1;
  const uint32_t format = m_nChannels >= 32 ? formatARGB : formatRGB;
  const uint32_t depth = m_nChannels >= 32 ? 32 : 8 * m_nChannels;
  if (image->CreateImage(m_nWidth, m_nHeight, format, depth, 0, 1, 0) != 0) return 1;
  // The paint buffer brings its target to 32 bits: other depths are painted
  // on a 32-bit canvas and converted into the image.
  MGLImage canvas;
  MGLImageObject* target = image;
  if (depth != 32) {
    if (canvas.CreateImage(m_nWidth, m_nHeight, format, 32, 0, 1, 0) != 0) return 1;
    target = &canvas;
  }
  MGLPaintBuffer buffer;
  if (buffer.AttachTargetImage(target, nullptr, nullptr) != 0) return 1;
  buffer.FillClearTarget(0, clearTargetColor);
  for (uint32_t i = m_arrayLayers.GetLength(); i-- > 0;) PaintLayer(&buffer, m_arrayLayers[i]);
  buffer.DetachTargetImage();
  if (target != image && image->ConvertImage(target, 0, 0, nullptr) != 0) return 1;
  return 0;
}

int32_t MGLImageComposition::PaintLayer(MGLPaintContextInterface* context, Layer* layer) {
  if (!context || !layer || layer->m_nKind != layerNormal) return 0;
  MGLPaintParam param;
  param.ptPaint = layer->m_ptPosition;
  param.nFlags = PaintFunctionOf(layer->m_nBlendMode);
  context->DrawImage(param, layer, nullptr);
  return 0;
}

// ---- Tree and flat list ----

uint32_t MGLImageComposition::FlatExtentOf(const Layer* group, uint32_t place) const {
  const uint32_t n = m_arrayLayers.GetLength();
  uint32_t end = place + 1;
  for (; end < n; ++end) {
    const Layer* layer = m_arrayLayers[end];
    // The closing record names the group but is none of its children: a
    // member whose kind was changed to a closing one is still a member
    // (taken for the end, it left the members after it behind pointing at
    // a group taken out).
    if (layer->m_nKind == layerEndOfGroup && layer->m_pParent == group && group->m_arrayChildren.IndexOf(layer) < 0)
      break;
    // Within the group when the group is among its ancestors; a chain longer
    // than the list is a cycle.
    const Layer* a = layer->m_pParent;
    for (uint32_t steps = 0; a && a != group && steps <= n; ++steps) a = a->m_pParent;
    if (a != group) break;
  }
  return end - place - 1;
}

int32_t MGLImageComposition::LocalIndexToGlobal(Layer* parent, uint32_t index) const {
  if (!parent) return int32_t(index);
  if (index < parent->m_arrayChildren.GetLength()) return m_arrayLayers.IndexOf(parent->m_arrayChildren[index]);
  // The end of the group's members, just before its closing record: inner
  // groups count with their closing records, and a member added to an inner
  // group stays inside it.
  const int32_t place = m_arrayLayers.IndexOf(parent);
  if (place < 0) return -1;
  return place + 1 + int32_t(FlatExtentOf(parent, uint32_t(place)));
}

// The members a layer brought from RemoveSubtree listed again after it
// (at its place in the flat list); the layer owns them no more.
void MGLImageComposition::ListDetachedAfter(Layer* layer, uint32_t place) {
  MSystem::SObjectArray<Layer>& members = layer->m_arrayDetached;
  for (uint32_t i = 0; i < members.GetLength(); ++i) m_arrayLayers.InsertAt(place + 1 + i, members[i]);
  members.SArray<Layer*>::RemoveBetween(0, members.GetLength());
}

void MGLImageComposition::InsertLayerAt(uint32_t index, Layer* layer, Layer* parent) {
  // A layer listed already would be owned twice.
  if (!layer || m_arrayLayers.IndexOf(layer) >= 0) return;
  // Only a listed group has members (a document stores no others): any
  // other parent places the layer at the top level.
  const int32_t p = parent && parent->m_nKind == layerGroup ? m_arrayLayers.IndexOf(parent) : -1;
  if (p < 0) {
    const uint32_t n = m_arrayLayers.GetLength();
    const uint32_t place = index < n ? index : n;
    m_arrayLayers.InsertAt(place, layer);
    ListDetachedAfter(layer, place);
    return;
  }
  const int32_t g = LocalIndexToGlobal(parent, index);
  const uint32_t children = parent->m_arrayChildren.GetLength();
  const uint32_t i = index < children ? index : children;
  parent->m_arrayChildren.InsertAt(i, layer);
  const uint32_t n = m_arrayLayers.GetLength();
  const uint32_t at = g >= 0 ? uint32_t(g) : i + uint32_t(p) + 1;
  m_arrayLayers.InsertAt(at < n ? at : n, layer);
  ListDetachedAfter(layer, at < n ? at : n);
  layer->m_pParent = parent;
}

void MGLImageComposition::AppendLayer(Layer* layer, Layer* parent) {
  if (!layer) return;
  if (parent)
    InsertLayerAt(parent->m_arrayChildren.GetLength(), layer, parent);
  else if (m_arrayLayers.IndexOf(layer) < 0) {
    m_arrayLayers.Add(layer);
    ListDetachedAfter(layer, m_arrayLayers.GetLength() - 1);
  }
}

Layer* MGLImageComposition::AppendGroupLayer(const char16_t* name, Layer* parent) {
  // The groups above the new one, counted no further than the limit (a
  // chain longer than the list is a cycle).
  uint32_t above = 0;
  uint32_t steps = 0;
  for (const Layer* a = parent; a && above < kMaxGroupDepth && steps <= m_arrayLayers.GetLength();
       a = a->m_pParent, ++steps)
    if (a->m_nKind == layerGroup) ++above;
  if (above >= kMaxGroupDepth) return nullptr;
  Layer* group = new Layer;
  group->SetName(name);
  group->m_nKind = layerGroup;
  AppendLayer(group, parent);
  // The closing record follows the (empty) group in the flat list and names
  // it as parent, as a read document has it; it joins no children list.
  Layer* end = new Layer;
  end->SetName(u"</Layer set>");
  end->m_nKind = layerEndOfGroup;
  end->m_pParent = group;
  const int32_t place = m_arrayLayers.IndexOf(group);
  m_arrayLayers.InsertAt(place >= 0 ? uint32_t(place) + 1 : m_arrayLayers.GetLength(), end);
  return group;
}

int32_t MGLImageComposition::RemoveLayer(Layer* layer) {
  if (!layer) return 1;
  MSystem::SPointerArray<Layer>& siblings = layer->m_pParent ? layer->m_pParent->m_arrayChildren : m_arrayTree;
  int32_t s = siblings.IndexOf(layer);
  if (s >= 0) siblings.RemoveAt(uint32_t(s));
  const int32_t place = m_arrayLayers.IndexOf(layer);
  if (place < 0) return 1;
  // What stays behind must not point at the removed layer: its members take
  // its place among its siblings, and they and its closing record take its
  // parent.
  for (uint32_t i = 0; i < layer->m_arrayChildren.GetLength(); ++i) {
    if (s >= 0)
      siblings.InsertAt(uint32_t(s++), layer->m_arrayChildren[i]);
    else
      siblings.Add(layer->m_arrayChildren[i]);
  }
  layer->m_arrayChildren.Clear();
  for (uint32_t i = 0; i < m_arrayLayers.GetLength(); ++i)
    if (m_arrayLayers[i]->m_pParent == layer) m_arrayLayers[i]->m_pParent = layer->m_pParent;
  // Taken out without deleting it: the caller owns it now.
  m_arrayLayers.SArray<Layer*>::RemoveAt(uint32_t(place));
  layer->m_pParent = nullptr;
  return 0;
}

int32_t MGLImageComposition::RemoveSubtree(Layer* layer) {
  const int32_t place = layer ? m_arrayLayers.IndexOf(layer) : -1;
  if (place < 0) return 1;
  MSystem::SPointerArray<Layer>& siblings = layer->m_pParent ? layer->m_pParent->m_arrayChildren : m_arrayTree;
  const int32_t s = siblings.IndexOf(layer);
  if (s >= 0) siblings.RemoveAt(uint32_t(s));
  // The members, then the group's own closing record when it follows them.
  uint32_t count = FlatExtentOf(layer, uint32_t(place));
  const uint32_t end = uint32_t(place) + 1 + count;
  if (end < m_arrayLayers.GetLength() && m_arrayLayers[end]->m_nKind == layerEndOfGroup &&
      m_arrayLayers[end]->m_pParent == layer && layer->m_arrayChildren.IndexOf(m_arrayLayers[end]) < 0)
    ++count;
  for (uint32_t i = 0; i < count; ++i) layer->m_arrayDetached.Add(m_arrayLayers[uint32_t(place) + 1 + i]);
  // Taken out without deleting anything: the layer owns its members now,
  // and the caller owns the layer.
  m_arrayLayers.SArray<Layer*>::RemoveBetween(uint32_t(place), count + 1);
  layer->m_pParent = nullptr;
  return 0;
}

int32_t MGLImageComposition::DeleteLayer(Layer* layer) {
  const int32_t result = RemoveLayer(layer);
  if (result == 0) delete layer;
  return result;
}

}  // namespace MirelGL
