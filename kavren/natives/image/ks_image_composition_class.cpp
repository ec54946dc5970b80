// "ImageComposition" and "ImageComposition.Layer": constants, files,
// canvas, the flat list and the tree, appending layers and groups, and the
// layer's own fields.
#include "kavren/natives/image/ks_image_composition_class.h"

#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageComposition;
using MirelGL::MGLImageObject;
using Layer = MirelGL::MGLImageComposition::Layer;

KS_IMPLEMENT_OWNER_CLASS(KSImageCompositionClass, RGenericNativeObjectClass, "Kavren::KSImageCompositionClass")
KS_IMPLEMENT_OWNER_CLASS(KSImageCompositionClass::LayerClass, RGenericNativeObjectClass,
                         "Kavren::KSImageCompositionClass::LayerClass")

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kCompositionReceiver = {u"ImageComposition", nullptr, nullptr};
const KSWrapperReceiver kLayerReceiver = {u"ImageComposition.Layer", nullptr, nullptr};
constexpr const char16_t* kLayerPath = u"ImageComposition.Layer";

Args ArgsOf(KSObject** arguments, int32_t count) { return Args(arguments, static_cast<uint32_t>(count)); }

#define COMPOSITION_NATIVE(Name) \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)
#define COMPOSITION_THIS                                                                                  \
  MGLImageComposition* composition = CheckWrapperThisAs<MGLImageComposition>(context, self, kCompositionReceiver); \
  if (!composition) return nullptr;                                                                       \
  [[maybe_unused]] Args args = ArgsOf(arguments, count)
#define LAYER_THIS                                                           \
  Layer* layer = CheckWrapperThisAs<Layer>(context, self, kLayerReceiver);   \
  if (!layer) return nullptr;                                                \
  [[maybe_unused]] Args args = ArgsOf(arguments, count)

KSObject* Boolean(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

Layer* LayerOfValue(KSObject* value) {
  MSystem::SObject* object = KSNativeObject::GetNativeObjectOf(value);
  return object ? static_cast<Layer*>(object->DynamicCast(&Layer::m_RuntimeClass)) : nullptr;
}

// A borrowing Layer wrapper; for no layer, a wrapper of nothing (its
// methods raise the not-this text) when asked for, else null.
KSObject* WrapLayer(KSContext* context, Layer* layer, bool emptyWrapper = false) {
  if (layer) return WrapEngineObject(context, layer, kLayerPath);
  if (!emptyWrapper) return nullptr;
  KSClass* cls = context->GetClassByPath(kLayerPath);
  return cls ? new KSNativeObject(nullptr, cls) : nullptr;
}

// An index read whole and compared unsigned against the count.
bool IndexArgument(const Args& args, uint32_t index, uint32_t count, uint32_t& out) {
  const int64_t value = args.GetInteger64(index, -1);
  if (value < 0 || value >= static_cast<int64_t>(count)) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

MSystem::SFileInterface* FileArgument(const Args& args, uint32_t index) {
  return dynamic_cast<MSystem::SFileInterface*>(args.GetNativeObject(index));
}

COMPOSITION_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"ImageComposition"))
    wrapper->SetNativeObject(new MGLImageComposition);
  return nullptr;
}
COMPOSITION_NATIVE(LoadPsdFile) {
  COMPOSITION_THIS;
  MSystem::SString path;
  args.GetString(path, 0, u"");
  return Boolean(context, composition->LoadPSDFile(path.GetString() ? path.GetString() : u""));
}
COMPOSITION_NATIVE(ReadPsdFile) {
  COMPOSITION_THIS;
  MSystem::SFileInterface* file = FileArgument(args, 0);
  if (!file) return RaiseOnce(context, u"ImageComposition.readPsdFile の引数が null です");
  return Boolean(context, composition->ReadPSDFile(file));
}
COMPOSITION_NATIVE(SavePsdFile) {
  COMPOSITION_THIS;
  MSystem::SString path;
  args.GetString(path, 0, u"");
  return Boolean(context, composition->SavePSDFile(path.GetString() ? path.GetString() : u""));
}
COMPOSITION_NATIVE(WritePsdFile) {
  COMPOSITION_THIS;
  MSystem::SFileInterface* file = FileArgument(args, 0);
  if (!file) return RaiseOnce(context, u"ImageComposition.writePsdFile の引数が null です");
  return Boolean(context, composition->WritePSDFile(file));
}
// The engine keeps the colour mode at RGB (3), the only mode it makes.
COMPOSITION_NATIVE(SetCanvasInfo) {
  COMPOSITION_THIS;
  composition->SetCanvas(args.GetInteger(0, 0), args.GetInteger(1, 0), static_cast<uint32_t>(args.GetInteger(2, 3)));
  return nullptr;
}
COMPOSITION_NATIVE(GetCanvasSize) {
  COMPOSITION_THIS;
  return NewSizeValue(context, composition->GetWidth(), composition->GetHeight());
}
COMPOSITION_NATIVE(GetLayerCount) {
  COMPOSITION_THIS;
  return NewUnsigned32(context, composition->GetLayerCount());
}
COMPOSITION_NATIVE(GetLayerAt) {
  COMPOSITION_THIS;
  uint32_t i = 0;
  return IndexArgument(args, 0, composition->GetLayerCount(), i) ? WrapLayer(context, composition->GetLayerAt(i))
                                                                  : nullptr;
}
COMPOSITION_NATIVE(GetLayerTreeCount) {
  COMPOSITION_THIS;
  return NewUnsigned32(context, composition->GetTreeLayerCount());
}
COMPOSITION_NATIVE(GetLayerTreeAt) {
  COMPOSITION_THIS;
  uint32_t i = 0;
  return IndexArgument(args, 0, composition->GetTreeLayerCount(), i)
             ? WrapLayer(context, composition->GetTreeLayerAt(i))
             : nullptr;
}
// The layer shows the image's pixels through a rebound frame of the same
// layout; when the engine cannot share them it keeps a copy.
void GiveImage(Layer* layer, MGLImageObject* image) {
  MirelGL::MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return;
  if (layer->CreateImage(info.width, info.height, info.format, info.depth, 0) != 0) return;
  if (layer->ReferenceImage(0, image, nullptr) != 0) layer->CopyImage(image, 0, 0, nullptr);
}
COMPOSITION_NATIVE(AppendLayer) {
  COMPOSITION_THIS;
  auto* layer = new Layer;
  MSystem::SString name;
  args.GetString(name, 0, u"");
  layer->SetName(name.GetString());
  layer->SetPosition(args.GetInteger(2, 0), args.GetInteger(3, 0));
  if (MGLImageObject* image = ImageOfValue(args.GetObject(1))) GiveImage(layer, image);
  composition->AppendLayer(layer, LayerOfValue(args.GetObject(4)));
  return WrapLayer(context, layer);
}
COMPOSITION_NATIVE(AppendGroupLayer) {
  COMPOSITION_THIS;
  MSystem::SString name;
  args.GetString(name, 0, u"");
  return WrapLayer(context, composition->AppendGroupLayer(name.GetString(), LayerOfValue(args.GetObject(1))));
}

// ---- Layer ------------------------------------------------------------------

COMPOSITION_NATIVE(LayerConstruct) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, kLayerPath)) wrapper->SetNativeObject(new Layer);
  return nullptr;
}
COMPOSITION_NATIVE(GetParent) {
  LAYER_THIS;
  return WrapLayer(context, layer->GetParent(), true);
}
COMPOSITION_NATIVE(GetName) {
  LAYER_THIS;
  const char16_t* name = layer->GetName().GetString();
  return context->NewString(name ? name : u"");
}
COMPOSITION_NATIVE(SetName) {
  LAYER_THIS;
  MSystem::SString name;
  args.GetString(name, 0, u"");
  layer->SetName(name.GetString());
  return nullptr;
}
COMPOSITION_NATIVE(GetType) {
  LAYER_THIS;
  return NewSigned32(context, static_cast<int32_t>(layer->GetKind()));
}
COMPOSITION_NATIVE(GetPosition) {
  LAYER_THIS;
  const MirelGL::MGLPoint p = layer->GetPosition();
  return NewPointValue(context, p.x, p.y);
}
COMPOSITION_NATIVE(SetPosition) {
  LAYER_THIS;
  layer->SetPosition(args.GetInteger(0, 0), args.GetInteger(1, 0));
  return nullptr;
}
COMPOSITION_NATIVE(GetBlendMode) {
  LAYER_THIS;
  return NewUnsigned32(context, layer->GetBlendMode());
}
COMPOSITION_NATIVE(SetBlendMode) {
  LAYER_THIS;
  layer->SetBlendMode(static_cast<uint32_t>(args.GetInteger(0, 0)));
  return nullptr;
}
COMPOSITION_NATIVE(IsVisible) {
  LAYER_THIS;
  return context->NewBoolean(layer->IsVisible() ? 1 : 0);
}
COMPOSITION_NATIVE(GetTransparency) {
  LAYER_THIS;
  return NewUnsigned32(context, static_cast<uint32_t>(layer->GetTransparency()));
}
COMPOSITION_NATIVE(GetChildrenCount) {
  LAYER_THIS;
  return NewUnsigned32(context, layer->GetChildCount());
}
COMPOSITION_NATIVE(GetChildAt) {
  LAYER_THIS;
  uint32_t i = 0;
  return IndexArgument(args, 0, layer->GetChildCount(), i) ? WrapLayer(context, layer->GetChildAt(i)) : nullptr;
}
COMPOSITION_NATIVE(LayerSizeOf) {
  LAYER_THIS;
  MirelGL::MGLImageBounds b;
  if (!layer->LayerSizeOf(&b, static_cast<uint32_t>(args.GetInteger(0, 0)))) return nullptr;
  const int64_t w = int64_t(b.right) - b.left + 1;
  const int64_t h = int64_t(b.bottom) - b.top + 1;
  return NewRectValue(context, b.left, b.top, static_cast<int32_t>(w), static_cast<int32_t>(h));
}

const KSNativeConstant kConstants[] = {
    {u"blendPass", 0x70617373},       {u"blendNormal", 0x6E6F726D},     {u"blendDarken", 0x6461726B},
    {u"blendLighten", 0x6C697465},    {u"blendHue", 0x68756520},        {u"blendSat", 0x73617420},
    {u"blendColor", 0x636F6C72},      {u"blendLuminosity", 0x6C756D20}, {u"blendMultiply", 0x6D756C20},
    {u"blendDivision", 0x64697620},   {u"blendAddition", 0x6C646467},   {u"blendSubtraction", 0x66737562},
    {u"blendScreen", 0x7363726E},     {u"blendDissolve", 0x64697373},   {u"blendOverlay", 0x6F766572},
    {u"blendHardLight", 0x684C6974},  {u"blendSoftLight", 0x734C6974},  {u"blendDifference", 0x64696666},
    {u"layerNormal", 0},              {u"layerBackground", 1},          {u"layerGroup", 2},
    {u"layerEndOfGroup", 3},
};
static_assert(MGLImageComposition::blendNormal == 0x6E6F726D, "keys read big-endian");

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
const KSNativeMember kMethods[] = {
    {u"loadPsdFile", u"boolean", u"String file", LoadPsdFile, 0},
    {u"readPsdFile", u"boolean", u"InputStream is", ReadPsdFile, 0},
    {u"readPsdFile", u"boolean", u"RandomAccessFile file", ReadPsdFile, 0},
    {u"savePsdFile", u"boolean", u"String file", SavePsdFile, 0},
    {u"writePsdFile", u"boolean", u"RandomAccessFile file", WritePsdFile, 0},
    {u"setCanvasInfo", nullptr, u"int width, int height, int channels = 3", SetCanvasInfo, 0},
    {u"getCanvasSize", u"Size", u"", GetCanvasSize, kMemberConst},
    {u"getLayerCount", u"int", u"", GetLayerCount, kMemberConst},
    {u"getLayerAt", u"ImageComposition.Layer", u"int index", GetLayerAt, kMemberConst},
    {u"getLayerTreeCount", u"int", u"", GetLayerTreeCount, kMemberConst},
    {u"getLayerTreeAt", u"ImageComposition.Layer", u"int index", GetLayerTreeAt, kMemberConst},
    {u"appendLayer", u"ImageComposition.Layer",
     u"String name, Image image = null, int x = 0, int y = 0, ImageComposition.Layer parent = null", AppendLayer, 0},
    {u"appendGroupLayer", u"ImageComposition.Layer", u"String name, ImageComposition.Layer parent = null",
     AppendGroupLayer, 0},
};

const KSNativeMember kLayerConstructors[] = {{u"<init>", nullptr, u"", LayerConstruct, 0}};
const KSNativeMember kLayerMethods[] = {
    {u"getParent", u"ImageComposition.Layer", u"", GetParent, kMemberConst},
    {u"getName", u"String", u"", GetName, kMemberConst},
    {u"setName", nullptr, u"String name", SetName, 0},
    {u"getType", u"int", u"", GetType, kMemberConst},
    {u"getPosition", u"Point", u"", GetPosition, kMemberConst},
    {u"setPosition", nullptr, u"int x, int y", SetPosition, 0},
    {u"getBlendMode", u"int", u"", GetBlendMode, kMemberConst},
    {u"setBlendMode", nullptr, u"int blend", SetBlendMode, 0},
    {u"isVisible", u"boolean", u"", IsVisible, kMemberConst},
    {u"getTransparency", u"int", u"", GetTransparency, kMemberConst},
    {u"getChildrenCount", u"int", u"", GetChildrenCount, kMemberConst},
    {u"getChildAt", u"ImageComposition.Layer", u"int index", GetChildAt, kMemberConst},
    {u"layerSizeOf", u"Rect", u"int nThreshold = 0", LayerSizeOf, kMemberConst},
};

}  // namespace

void KSImageCompositionClass::LayerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kLayerConstructors, RowCount(kLayerConstructors));
  // The methods follow once the class is reachable by its path (the outer
  // class declares them): several name "ImageComposition.Layer".
}

void KSImageCompositionClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  auto* layer = new LayerClass(GetClass(), u"Layer");
  DeclareNestedClass(this, context, layer);
  DeclareMethods(layer, context, &tracer, kLayerMethods, RowCount(kLayerMethods));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
