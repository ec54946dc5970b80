// SceneItemInstanceRef: a script's handle on one instance of an instancing
// item (or on a whole item), made from an item and an index or copied from
// another handle; it follows its instance through inserts and deletes and
// empties itself when the instance goes.
//
// Invariants:
// - Each script object owns its own handle through a holder; the
//   constructors read the receiver with NextNativeObj and replace any
//   handle it had (the old holder goes with its last reference, so a
//   handle constructed twice leaves nothing behind).
// - A handle is empty exactly when its index link is empty; the links are
//   the engine's synchronised references, which clear themselves when the
//   index record or the item dies.
// - A source or item argument that is null, dead or of another class is
//   the null-pointer exception, and nothing is attached or changed.
// - Both Pointers of getInstanceMatrix are checked before the engine is
//   asked (the generated opening); a stale handle writes nothing and
//   answers false.
// - The engine's look-ups and deletion take the instance list's own lock;
//   no method takes the scene call lock (the opening takes none): a
//   script may hold the list's lock across calls ("lockInstancing"), and
//   the scene's step takes the scene lock before the list's.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_SceneItemInstanceRef.h"

namespace Vantor::Binding {

using MirelGL::S3DItemInstanceRef;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

static_assert(sizeof(MirelGL::S4DFloatMatrix) == 64, "a transform crosses as 16 floats");
static_assert(sizeof(MirelGL::S3DColor) == 8, "an instance record crosses as two 32-bit values");

namespace {

using ThisRef = Resolved<S3DItemInstanceRef>;

ThisRef ResolveRef(LNativeArguments& arguments) { return ResolveThis<S3DItemInstanceRef>(arguments); }

// The new handle becomes the receiver's engine object (the one it had, if
// any, is let go); a failed holder is the null-pointer exception.
void AttachHandle(LContext& context, LNativeObj& receiver, S3DItemInstanceRef* handle) {
  if (!handle || !AttachOwnedTo(receiver, handle)) ThrowNull(context);
}

}  // namespace

void Quillon4_SceneItemInstanceRef_init(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) return ThrowNull(context);
  Resolved<S3DItemInstanceRef> source = ResolveArg<S3DItemInstanceRef>(arguments);
  if (!source) return ThrowNull(context);
  AttachHandle(context, *self, new S3DItemInstanceRef(*source.object));
}

void Quillon4_SceneItemInstanceRef_init_1(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) return ThrowNull(context);
  Resolved<Item> item = ResolveArg<Item>(arguments);
  if (!item) return ThrowNull(context);
  // A negative index reads as a large unsigned one: no such instance, an
  // empty handle.
  const uint32_t index = uint32_t(arguments.NextInt32());
  AttachHandle(context, *self, new S3DItemInstanceRef(item.object, index));
}

// Copies the source's links and record into this handle and answers the
// receiver itself.
void Quillon4_SceneItemInstanceRef_operator_smov(LContext& context) {
  LNativeArguments arguments(context);
  LObject* receiver = arguments.PeekObject(0);
  ThisRef self = ResolveRef(arguments);
  if (!self) return;
  Resolved<S3DItemInstanceRef> source = ResolveArg<S3DItemInstanceRef>(arguments);
  if (!source) return ThrowNull(context);
  *self.object = *source.object;
  // The result is a second reference to the same script object.
  LPtr<LObject>::AddRef(receiver);
  context.rval = LValue(receiver);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::SceneItemInstanceRefBody {

bool isEmpty(LContext&, Self& handle) { return handle.IsEmpty(); }

bool isEqual(LContext&, Self& handle, Self& other) { return handle.IsEqual(other); }

// The handle's links go with its script object; the call only checks it.
void releaseRef(LContext&, Self&) {}

void getRefItem(LContext& context, Self& handle) {
  Item* item = handle.GetRefItem();
  if (!item) return ReturnNull(context);
  ReturnEngineObject(context, u"Quillon4.SceneItem", item);
}

bool isInstance(LContext&, Self& handle) { return handle.IsInstance(); }

int64_t getInstanceIndex(LContext&, Self& handle) { return handle.GetInstanceIndex(); }

// The engine's correction empties the handle itself when it fails.
bool correctInstance(LContext&, Self& handle) { return handle.CorrectInstance(); }

bool getInstanceMatrix(LContext&, Self& handle, uint8_t* matrixOut, uint8_t* recordOut) {
  MirelGL::S4DFloatMatrix matrix;
  MirelGL::S3DColor record{};
  const bool found = handle.GetInstanceMatrix(matrix, record);
  if (found) {
    std::memcpy(matrixOut, &matrix, sizeof matrix);
    std::memcpy(recordOut, &record, sizeof record);
  }
  return found;
}

bool deleteInstance(LContext&, Self& handle) { return handle.DeleteInstance(); }

}  // namespace Vantor::Binding::SceneItemInstanceRefBody
