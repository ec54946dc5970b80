// "ImageComposition" and "ImageComposition.Layer": constants, files,
// canvas, the flat list and the tree, appending layers and groups, and the
// layer's own fields.
#include "kavren/natives/image/ks_image_composition_class.h"

#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageComposition;
using MirelGL::MGLImageObject;
using Layer = MirelGL::MGLImageComposition::Layer;

// Binds the engine's layered image composition and its layers to script classes through tables of
// native members. Each method body reads its script arguments, calls the engine object found
// behind `this`, and turns the answer into a script value. Layers pass through WrapLayer on the
// way out and LayerOfValue on the way in, so the list, the tree, the append methods and the parent
// and child methods treat them alike. DefineMembers of the outer class puts the tables in place,
// and its order matters: a signature that names the nested class needs that class to be reachable
// first.
KS_IMPLEMENT_OWNER_CLASS(KSImageCompositionClass, RGenericNativeObjectClass, "Kavren::KSImageCompositionClass")
KS_IMPLEMENT_OWNER_CLASS(KSImageCompositionClass::LayerClass, RGenericNativeObjectClass,
                         "Kavren::KSImageCompositionClass::LayerClass")

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kCompositionReceiver = {u"ImageComposition", nullptr, nullptr};
const KSWrapperReceiver kLayerReceiver = {u"ImageComposition.Layer", nullptr, nullptr};
// The class lookup, the wrapping of engine layers and the constructor's check share this path,
// which must agree with the name "Layer" that DefineMembers gives the nested class.
constexpr const char16_t* kLayerPath = u"ImageComposition.Layer";

using CompositionThis = KSWrapperThis<MGLImageComposition, kCompositionReceiver>;
using LayerThis = KSWrapperThis<Layer, kLayerReceiver>;

// Engine calls answer 0 for success, so the code is inverted here: 0 gives true and any other
// number gives false.
KSObject* Boolean(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

// The cast asks for Layer's runtime class, so a wrapper around another kind of engine object, such
// as a plain image, gives null and not a mistyped pointer. The append methods pass that null on as
// "no parent".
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
  // When the class cannot be found, even a caller that asked for an empty wrapper gets null.
  return cls ? new KSNativeObject(nullptr, cls) : nullptr;
}

// An index read whole and compared unsigned against the count.
bool IndexArgument(const Args& args, uint32_t index, uint32_t count, uint32_t& out) {
  // Reading 64 bits keeps a large script integer from wrapping into range: 4294967296 is refused
  // and does not become index 0. The fallback of -1 is refused too. With a count of 3 the values 0
  // to 2 pass, with a count of 0 none does, and out is written only on success.
  const int64_t value = args.GetInteger64(index, -1);
  if (value < 0 || value >= static_cast<int64_t>(count)) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

MSystem::SFileInterface* FileArgument(const Args& args, uint32_t index) {
  // A native object that is no file interface gives null, as a null pointer does, so the callers
  // raise the same null-argument text for a missing file and for one of the wrong kind.
  return dynamic_cast<MSystem::SFileInterface*>(args.GetNativeObject(index));
}

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The composition is created only after `this` has passed the check, so a refused `this` leaves
  // nothing to free.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"ImageComposition"))
    wrapper->SetNativeObject(new MGLImageComposition);
  return nullptr;
}
KS_METHOD_BODY(LoadPsdFile, CompositionThis, composition) {
  MSystem::SString path;
  args.GetString(path, 0, u"");
  // A null text pointer is replaced by an empty string, so the engine is never handed a null path.
  return Boolean(context, composition->LoadPSDFile(path.GetString() ? path.GetString() : u""));
}
KS_METHOD_BODY(ReadPsdFile, CompositionThis, composition) {
  MSystem::SFileInterface* file = FileArgument(args, 0);
  if (!file) return RaiseOnce(context, u"ImageComposition.readPsdFile の引数が null です");
  return Boolean(context, composition->ReadPSDFile(file));
}
KS_METHOD_BODY(SavePsdFile, CompositionThis, composition) {
  MSystem::SString path;
  args.GetString(path, 0, u"");
  return Boolean(context, composition->SavePSDFile(path.GetString() ? path.GetString() : u""));
}
KS_METHOD_BODY(WritePsdFile, CompositionThis, composition) {
  MSystem::SFileInterface* file = FileArgument(args, 0);
  if (!file) return RaiseOnce(context, u"ImageComposition.writePsdFile の引数が null です");
  return Boolean(context, composition->WritePSDFile(file));
}
// The engine keeps the colour mode at RGB (3), the only mode it makes.
KS_METHOD_BODY(SetCanvasInfo, CompositionThis, composition) {
  composition->SetCanvas(args.GetInteger(0, 0), args.GetInteger(1, 0), static_cast<uint32_t>(args.GetInteger(2, 3)));
  return nullptr;
}
KS_METHOD_BODY(GetCanvasSize, CompositionThis, composition) {
  return NewSizeValue(context, composition->GetWidth(), composition->GetHeight());
}
KS_METHOD_BODY(GetLayerCount, CompositionThis, composition) {
  return NewUnsigned32(context, composition->GetLayerCount());
}
KS_METHOD_BODY(GetLayerAt, CompositionThis, composition) {
  uint32_t i = 0;
  // The bound is the flat list's count. The tree has a count of its own, so an index valid here
  // need not be valid for getLayerTreeAt, nor name the same layer there. An index out of range
  // answers null and raises nothing.
  return IndexArgument(args, 0, composition->GetLayerCount(), i) ? WrapLayer(context, composition->GetLayerAt(i))
                                                                  : nullptr;
}
KS_METHOD_BODY(GetLayerTreeCount, CompositionThis, composition) {
  return NewUnsigned32(context, composition->GetTreeLayerCount());
}
KS_METHOD_BODY(GetLayerTreeAt, CompositionThis, composition) {
  uint32_t i = 0;
  return IndexArgument(args, 0, composition->GetTreeLayerCount(), i)
             ? WrapLayer(context, composition->GetTreeLayerAt(i))
             : nullptr;
}
// The layer shows the image's pixels through a rebound frame of the same
// layout; when the engine cannot share them it keeps a copy.
void GiveImage(Layer* layer, MGLImageObject* image) {
  MirelGL::MGLImageInfo info;
  // If the source cannot describe itself, or the frame cannot be created on the next line, the
  // layer keeps the state it had; appendLayer still appends it with its name and position.
  if (image->GetImageInfo(&info) != 0) return;
  if (layer->CreateImage(info.width, info.height, info.format, info.depth, 0) != 0) return;
  // Both alternatives need the frame created above: sharing is tried first, and a nonzero code
  // from it selects the copy.
  if (layer->ReferenceImage(0, image, nullptr) != 0) layer->CopyImage(image, 0, 0, nullptr);
}
KS_METHOD_BODY(AppendLayer, CompositionThis, composition) {
  // The layer gets its name, position and pixels before the composition takes it over, and the
  // wrapper returned at the end only borrows it. A second argument that is no image counts as
  // none, and GiveImage is then skipped.
  auto* layer = new Layer;
  MSystem::SString name;
  args.GetString(name, 0, u"");
  layer->SetName(name.GetString());
  // The image stands between the name and the position in the signature, so x and y are arguments
  // 2 and 3: appendLayer("a", img, 10, 20) places the layer at (10, 20).
  layer->SetPosition(args.GetInteger(2, 0), args.GetInteger(3, 0));
  if (MGLImageObject* image = ImageOfValue(args.GetObject(1))) GiveImage(layer, image);
  composition->AppendLayer(layer, LayerOfValue(args.GetObject(4)));
  return WrapLayer(context, layer);
}
KS_METHOD_BODY(AppendGroupLayer, CompositionThis, composition) {
  MSystem::SString name;
  args.GetString(name, 0, u"");
  // The engine creates the group itself here, unlike appendLayer, where the layer is made first. A
  // null answer from it becomes null for the script.
  return WrapLayer(context, composition->AppendGroupLayer(name.GetString(), LayerOfValue(args.GetObject(1))));
}

// ---- Layer ------------------------------------------------------------------

KS_NATIVE(LayerConstruct) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, kLayerPath)) wrapper->SetNativeObject(new Layer);
  return nullptr;
}
KS_METHOD_BODY(GetParent, LayerThis, layer) {
  // Passing true makes a layer without a parent answer an empty wrapper and not null, so a script
  // that climbs the tree cannot find the top by testing for null.
  return WrapLayer(context, layer->GetParent(), true);
}
KS_METHOD_BODY(GetName, LayerThis, layer) {
  // A null text becomes an empty script string, so getName answers with a string in either case.
  const char16_t* name = layer->GetName().GetString();
  return context->NewString(name ? name : u"");
}
KS_METHOD_BODY(SetName, LayerThis, layer) {
  MSystem::SString name;
  args.GetString(name, 0, u"");
  layer->SetName(name.GetString());
  return nullptr;
}
KS_METHOD_BODY(GetType, LayerThis, layer) {
  // The engine's number is handed out as it is, so the constants layerNormal to layerEndOfGroup (0
  // to 3) must stay equal to the engine's kinds.
  return NewSigned32(context, static_cast<int32_t>(layer->GetKind()));
}
KS_METHOD_BODY(GetPosition, LayerThis, layer) {
  const MirelGL::MGLPoint p = layer->GetPosition();
  return NewPointValue(context, p.x, p.y);
}
KS_METHOD_BODY(SetPosition, LayerThis, layer) {
  layer->SetPosition(args.GetInteger(0, 0), args.GetInteger(1, 0));
  return nullptr;
}
KS_METHOD_BODY(GetBlendMode, LayerThis, layer) {
  return NewUnsigned32(context, layer->GetBlendMode());
}
KS_METHOD_BODY(SetBlendMode, LayerThis, layer) {
  // The key survives the trip through a signed 32-bit integer, because every blend constant in the
  // table lies below 0x80000000.
  layer->SetBlendMode(static_cast<uint32_t>(args.GetInteger(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(IsVisible, LayerThis, layer) {
  return context->NewBoolean(layer->IsVisible() ? 1 : 0);
}
KS_METHOD_BODY(GetTransparency, LayerThis, layer) {
  return NewUnsigned32(context, static_cast<uint32_t>(layer->GetTransparency()));
}
KS_METHOD_BODY(GetChildrenCount, LayerThis, layer) {
  return NewUnsigned32(context, layer->GetChildCount());
}
KS_METHOD_BODY(GetChildAt, LayerThis, layer) {
  uint32_t i = 0;
  return IndexArgument(args, 0, layer->GetChildCount(), i) ? WrapLayer(context, layer->GetChildAt(i)) : nullptr;
}
KS_METHOD_BODY(LayerSizeOf, LayerThis, layer) {
  MirelGL::MGLImageBounds b;
  // A false answer means there are no bounds to report, and the script gets null and not an empty
  // rectangle.
  if (!layer->LayerSizeOf(&b, static_cast<uint32_t>(args.GetInteger(0, 0)))) return nullptr;
  // The right and bottom edges are inclusive, hence the 1: left 10 and right 19 give a width of
  // 10. The subtraction is done in 64 bits so that edges far apart do not overflow in it.
  const int64_t w = int64_t(b.right) - b.left + 1;
  const int64_t h = int64_t(b.bottom) - b.top + 1;
  return NewRectValue(context, b.left, b.top, static_cast<int32_t>(w), static_cast<int32_t>(h));
}

// Scripts hand these values to setBlendMode and compare them with the answers of getBlendMode and
// getType, so each one must equal the engine's own number.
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
// Checks one key at compile time: if the engine read its keys in the other byte order, the build
// would stop here and scripts would not meet constants that match nothing.
static_assert(MGLImageComposition::blendNormal == 0x6E6F726D, "keys read big-endian");

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
// The two readPsdFile rows share one body, since FileArgument accepts either script type as long
// as a file interface is behind it. Bodies read arguments by position and repeat the defaults, so
// a signature such as "channels = 3" must change together with its body.
const KSNativeMember kMethods[] = {
    {u"loadPsdFile", u"boolean", u"String file", KSMethod<CompositionThis, KSNoLock, LoadPsdFile>, 0},
    {u"readPsdFile", u"boolean", u"InputStream is", KSMethod<CompositionThis, KSNoLock, ReadPsdFile>, 0},
    {u"readPsdFile", u"boolean", u"RandomAccessFile file", KSMethod<CompositionThis, KSNoLock, ReadPsdFile>, 0},
    {u"savePsdFile", u"boolean", u"String file", KSMethod<CompositionThis, KSNoLock, SavePsdFile>, 0},
    {u"writePsdFile", u"boolean", u"RandomAccessFile file", KSMethod<CompositionThis, KSNoLock, WritePsdFile>, 0},
    {u"setCanvasInfo", nullptr, u"int width, int height, int channels = 3",
     KSMethod<CompositionThis, KSNoLock, SetCanvasInfo>, 0},
    {u"getCanvasSize", u"Size", u"", KSMethod<CompositionThis, KSNoLock, GetCanvasSize>, kMemberConst},
    {u"getLayerCount", u"int", u"", KSMethod<CompositionThis, KSNoLock, GetLayerCount>, kMemberConst},
    {u"getLayerAt", u"ImageComposition.Layer", u"int index",
     KSMethod<CompositionThis, KSNoLock, GetLayerAt>, kMemberConst},
    {u"getLayerTreeCount", u"int", u"", KSMethod<CompositionThis, KSNoLock, GetLayerTreeCount>, kMemberConst},
    {u"getLayerTreeAt", u"ImageComposition.Layer", u"int index",
     KSMethod<CompositionThis, KSNoLock, GetLayerTreeAt>, kMemberConst},
    {u"appendLayer", u"ImageComposition.Layer",
     u"String name, Image image = null, int x = 0, int y = 0, ImageComposition.Layer parent = null",
     KSMethod<CompositionThis, KSNoLock, AppendLayer>, 0},
    {u"appendGroupLayer", u"ImageComposition.Layer", u"String name, ImageComposition.Layer parent = null",
     KSMethod<CompositionThis, KSNoLock, AppendGroupLayer>, 0},
};

const KSNativeMember kLayerConstructors[] = {{u"<init>", nullptr, u"", LayerConstruct, 0}};
const KSNativeMember kLayerMethods[] = {
    {u"getParent", u"ImageComposition.Layer", u"", KSMethod<LayerThis, KSNoLock, GetParent>, kMemberConst},
    {u"getName", u"String", u"", KSMethod<LayerThis, KSNoLock, GetName>, kMemberConst},
    {u"setName", nullptr, u"String name", KSMethod<LayerThis, KSNoLock, SetName>, 0},
    {u"getType", u"int", u"", KSMethod<LayerThis, KSNoLock, GetType>, kMemberConst},
    {u"getPosition", u"Point", u"", KSMethod<LayerThis, KSNoLock, GetPosition>, kMemberConst},
    {u"setPosition", nullptr, u"int x, int y", KSMethod<LayerThis, KSNoLock, SetPosition>, 0},
    {u"getBlendMode", u"int", u"", KSMethod<LayerThis, KSNoLock, GetBlendMode>, kMemberConst},
    {u"setBlendMode", nullptr, u"int blend", KSMethod<LayerThis, KSNoLock, SetBlendMode>, 0},
    {u"isVisible", u"boolean", u"", KSMethod<LayerThis, KSNoLock, IsVisible>, kMemberConst},
    {u"getTransparency", u"int", u"", KSMethod<LayerThis, KSNoLock, GetTransparency>, kMemberConst},
    {u"getChildrenCount", u"int", u"", KSMethod<LayerThis, KSNoLock, GetChildrenCount>, kMemberConst},
    {u"getChildAt", u"ImageComposition.Layer", u"int index", KSMethod<LayerThis, KSNoLock, GetChildAt>, kMemberConst},
    {u"layerSizeOf", u"Rect", u"int nThreshold = 0", KSMethod<LayerThis, KSNoLock, LayerSizeOf>, kMemberConst},
};

}  // namespace

void KSImageCompositionClass::LayerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // The constructor's signature is empty and names no class, so it can be declared before the
  // nested class is reachable.
  DeclareConstructors(this, context, &tracer, kLayerConstructors, RowCount(kLayerConstructors));
  // The methods follow once the class is reachable by its path (the outer
  // class declares them): several name "ImageComposition.Layer".
}

void KSImageCompositionClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  auto* layer = new LayerClass(GetClass(), u"Layer");
  // This must come before both DeclareMethods calls: the layer's table and the composition's own
  // table use "ImageComposition.Layer" as a return or parameter type.
  DeclareNestedClass(this, context, layer);
  DeclareMethods(layer, context, &tracer, kLayerMethods, RowCount(kLayerMethods));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
