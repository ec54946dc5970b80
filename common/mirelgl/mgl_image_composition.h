// MGLImageComposition: a layered picture (a canvas and a tree of layers),
// read from and written to PSD documents and flattened through a paint
// buffer.
//
// The rules that always hold:
//  - the flat list owns every layer record and keeps display order, the
//    topmost first: a group's opening record, its members, then its closing
//    record;
//  - the tree list and every children list point into the flat list and own
//    nothing; closing records are in neither, they only name their group as
//    parent;
//  - a layer's parent is the group whose children list holds it (null at the
//    top level);
//  - a layer taken out with its members (RemoveSubtree) owns them, in
//    display order, until it is listed again; listed layers own none.
// Group nesting read from a file is limited to kMaxGroupDepth levels, and
// every walk over the tree is iterative, so crafted files cannot drive the
// stack.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "kolmo/psd_file.h"
#include "system/s_array.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLPaintContextInterface;

class MGLImageComposition : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLImageComposition, MSystem::SObject)
 public:
  // Layer kinds.
  static constexpr uint32_t layerNormal = PSD::layerNormal;
  static constexpr uint32_t layerBackground = PSD::layerBackground;
  static constexpr uint32_t layerGroup = PSD::layerGroup;
  static constexpr uint32_t layerEndOfGroup = PSD::layerEndOfGroup;

  // Blend modes: the four-letter PSD keys as numbers.
  static constexpr uint32_t blendNormal = PSD::Key("norm");
  static constexpr uint32_t blendPass = PSD::Key("pass");
  static constexpr uint32_t blendDarken = PSD::Key("dark");
  static constexpr uint32_t blendLighten = PSD::Key("lite");
  static constexpr uint32_t blendHue = PSD::Key("hue ");
  static constexpr uint32_t blendSat = PSD::Key("sat ");
  static constexpr uint32_t blendColor = PSD::Key("colr");
  static constexpr uint32_t blendLuminosity = PSD::Key("lum ");
  static constexpr uint32_t blendMultiply = PSD::Key("mul ");
  static constexpr uint32_t blendDivision = PSD::Key("div ");
  static constexpr uint32_t blendAddition = PSD::Key("lddg");
  static constexpr uint32_t blendSubtraction = PSD::Key("fsub");
  static constexpr uint32_t blendScreen = PSD::Key("scrn");
  static constexpr uint32_t blendDissolve = PSD::Key("diss");
  static constexpr uint32_t blendOverlay = PSD::Key("over");
  static constexpr uint32_t blendHardLight = PSD::Key("hLit");
  static constexpr uint32_t blendSoftLight = PSD::Key("sLit");
  static constexpr uint32_t blendDifference = PSD::Key("diff");

  // Groups nested deeper than this in a file make the read fail; the writer
  // and AppendGroupLayer refuse them too, so what is saved loads back.
  static constexpr uint32_t kMaxGroupDepth = 256;
  // Layer records a document holds: its count is a signed 16-bit field.
  static constexpr uint32_t kMaxLayerRecords = 32767;

  // One layer record: an image holding its own pixels, placed on the canvas.
  class Layer : public MGLImage {
    ZSL_DECLARE_CLASS(Layer, MGLImage)
   public:
    Layer() = default;
    // Image (all frames), name, kind, position, blend mode, visibility and
    // transparency; no parent, no children.
    Layer(const Layer& other);
    Layer& operator=(const Layer&) = delete;
    ~Layer() override;

    Layer* GetParent() const { return m_pParent; }
    const MSystem::SString& GetName() const { return m_strName; }
    void SetName(const char16_t* name) { m_strName = name ? name : u""; }
    uint32_t GetKind() const { return m_nKind; }
    void SetKind(uint32_t kind) { m_nKind = kind; }
    MGLPoint GetPosition() const { return m_ptPosition; }
    void SetPosition(int32_t x, int32_t y) { m_ptPosition = MGLPoint(x, y); }
    uint32_t GetBlendMode() const { return m_nBlendMode; }
    void SetBlendMode(uint32_t key) { m_nBlendMode = key; }
    bool IsVisible() const { return m_bVisible; }
    void SetVisible(bool visible) { m_bVisible = visible; }
    // 0 opaque to 256 invisible.
    int32_t GetTransparency() const { return m_nTransparency; }
    void SetTransparency(int32_t t) { m_nTransparency = t; }
    uint32_t GetChildCount() const { return m_arrayChildren.GetLength(); }
    Layer* GetChildAt(uint32_t i) const { return m_arrayChildren.GetAt(i); }

    // Children, their children, and so on.
    uint32_t GetTotalLayerCount() const;
    // Inclusive canvas box of the pixels above threshold; false when none
    // counts (the whole layer for pixel sizes it cannot judge).
    bool LayerSizeOf(MGLImageBounds* bounds, uint32_t threshold);
    // A picture of rect (inclusive, canvas coordinates) holding the layer's
    // pixels, zero elsewhere; 0, or 1.
    int32_t CopyRectTo(MGLImageObject* image, const MGLImageBounds& rect);

   private:
    friend class MGLImageComposition;

    Layer* m_pParent = nullptr;
    MSystem::SString m_strName;
    uint32_t m_nKind = layerNormal;
    MGLPoint m_ptPosition;
    uint32_t m_nBlendMode = blendNormal;
    bool m_bVisible = true;
    int32_t m_nTransparency = 0;
    MSystem::SPointerArray<Layer> m_arrayChildren;  // top first, not owned
    // Out of a composition with its members (RemoveSubtree): the members
    // and the closing record in display order, owned until the layer goes
    // back into a composition, which lists them again after it.
    MSystem::SObjectArray<Layer> m_arrayDetached;
  };

  MGLImageComposition() = default;
  MGLImageComposition(const MGLImageComposition&) = delete;
  MGLImageComposition& operator=(const MGLImageComposition&) = delete;
  ~MGLImageComposition() override;

  uint32_t GetColorMode() const { return m_nColorMode; }
  void SetColorMode(uint32_t mode) { m_nColorMode = mode; }
  int32_t GetWidth() const { return m_nWidth; }
  int32_t GetHeight() const { return m_nHeight; }
  uint32_t GetChannels() const { return m_nChannels; }
  // The canvas of a new composition; nothing is drawn.
  void SetCanvas(int32_t width, int32_t height, uint32_t channels) {
    m_nWidth = width;
    m_nHeight = height;
    m_nChannels = channels;
  }
  const MSystem::SArray<uint8_t>& GetColorModeData() const { return m_arrayColorModeData; }
  void SetColorModeData(const MSystem::SArray<uint8_t>& data) { m_arrayColorModeData = data; }

  int32_t LoadPSDFile(const char16_t* path);
  int32_t ReadPSDFile(MSystem::SFileInterface* file);
  int32_t SavePSDFile(const char16_t* path);
  // 1, writing nothing (SavePSDFile opens no file), when the groups nest
  // deeper than kMaxGroupDepth or the list holds more than kMaxLayerRecords.
  int32_t WritePSDFile(MSystem::SFileInterface* file);
  // The deepest group nesting of the flat list as the reader counts it.
  uint32_t GetGroupDepth() const;
  int32_t MakeFlatImage(MGLImageObject* image);
  int32_t PaintLayer(MGLPaintContextInterface* context, Layer* layer);

  uint32_t GetLayerCount() const { return m_arrayLayers.GetLength(); }
  Layer* GetLayerAt(uint32_t index) const { return m_arrayLayers.GetAt(index); }
  uint32_t GetTreeLayerCount() const { return m_arrayTree.GetLength(); }
  Layer* GetTreeLayerAt(uint32_t index) const { return m_arrayTree.GetAt(index); }
  // Top-level layers are listed in the tree by their callers.
  void AppendTreeLayer(Layer* layer) { m_arrayTree.Add(layer); }

  // The composition takes the layer over. A parent that is no listed group
  // places it at the top level.
  void InsertLayerAt(uint32_t index, Layer* layer, Layer* parent);
  void AppendLayer(Layer* layer, Layer* parent);
  // Null, nothing added, when the new group would lie deeper than
  // kMaxGroupDepth.
  Layer* AppendGroupLayer(const char16_t* name, Layer* parent);
  // Place in the flat list of the index-th child of parent; an index at or
  // past the child count gives the end of the group's members, just before
  // its closing record. -1 when parent is not listed.
  int32_t LocalIndexToGlobal(Layer* parent, uint32_t index) const;
  // 0 when taken out of the flat list (the caller then owns it), else 1.
  int32_t RemoveLayer(Layer* layer);
  // The layer taken out with everything below it and its closing record,
  // the links inside kept: the layer then owns them, and inserting or
  // appending it puts them back after it. 0, or 1 when it is not listed.
  int32_t RemoveSubtree(Layer* layer);
  int32_t DeleteLayer(Layer* layer);

 private:
  void DeleteAllLayers();
  void ListDetachedAfter(Layer* layer, uint32_t place);
  // Flat-list entries after a group's opening record that belong to it,
  // its own closing record not counted.
  uint32_t FlatExtentOf(const Layer* group, uint32_t place) const;

  uint32_t m_nColorMode = PSD::modeRGB;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  uint32_t m_nChannels = 0;
  MSystem::SArray<uint8_t> m_arrayColorModeData;
  MSystem::SObjectArray<Layer> m_arrayLayers;  // owning, display order
  MSystem::SPointerArray<Layer> m_arrayTree;   // top level, not owned
};

}  // namespace MirelGL
