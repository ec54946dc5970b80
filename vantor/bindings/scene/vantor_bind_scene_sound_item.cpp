// SceneSoundItem: the scene composer's 3D sound item, made by scripts, and
// the instances it plays (further playbacks of its sound, each placed in
// 3D), handed to scripts as "Quillon4.SceneSoundItem.Instance" objects.
//
// Invariants:
// - An instance object holds a synchronised reference to its instance and
//   does not keep it alive: the item's list owns it, and its deletion (a
//   removal, the oldest beyond the item's maximum, the frame update's
//   automatic removal) clears the reference; the object then holds nothing
//   and every method given it raises the null-pointer exception.
// - Only createInstance makes objects of the instance class. An argument's
//   instance is looked up by its address in this item's list (under the
//   item's lock) and only a listed one reaches the item's operations; one
//   that is not listed (another item's, or one the frame update took out
//   and is deleting) is never read, not even to test its class.
// - The frame update deletes instances on the scene's thread. Each
//   instance method takes the item's recursive lock before it resolves the
//   reference and keeps it for the engine call (which takes it again): an
//   instance in the list then stays alive for the call, and no new one can
//   take the address of one that died meanwhile.
// - Every method runs under the scene call lock (the opening's), then the
//   item's instance lock: the order of the scene's step, whose timer walk
//   takes the instance lock with the scene lock held. No path here takes
//   the scene lock with the instance lock held.
// - The instance methods read their own arguments (an instance is no
//   engine class the opening reads, and createInstance's Pointers are
//   optional).
// - A missing or short Pointer that a method requires is the null-pointer
//   exception; createInstance's orientation and position are optional (the
//   defaults stay).
#include <cstring>

#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"

#include "openings/quillon4_SceneSoundItem.h"

namespace Vantor::Binding {

using MirelGL::S3DMatrix;
using MirelGL::S3DSoundItemSerializer;
using MirelGL::S3DVector;
using Instance = S3DSoundItemSerializer::Instance;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

static_assert(sizeof(S3DMatrix) == 72, "an orientation crosses as nine doubles");
static_assert(sizeof(S3DVector) == 24, "a position crosses as three doubles");

namespace {

constexpr const char16_t* kInstancePath = u"Quillon4.SceneSoundItem.Instance";

// The item's instance lock for the scope of a method.
class InstanceLock {
 public:
  explicit InstanceLock(S3DSoundItemSerializer& item) : m_item(item) { m_item.LockInstances(); }
  ~InstanceLock() { m_item.UnlockInstances(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  S3DSoundItemSerializer& m_item;
};

// The next argument as an instance. present: the argument is an instance
// object whose instance has not been deleted (else the exception is
// raised). ours: that instance when it is in this item's list, found by
// its address among the list's (the item's lock held by the caller), else
// null. The target is never read: one that is not in the list may be
// dying on the scene's thread.
struct InstanceArgument {
  bool present = false;
  Instance* ours = nullptr;
};

InstanceArgument NextInstance(LContext& context, LNativeArguments& arguments, S3DSoundItemSerializer& item) {
  InstanceArgument argument;
  LPtr<LNativeObj> holder = arguments.NextNativeObj();
  LClass* instanceClass = FindClass(context, kInstancePath);
  const bool ofClass =
      holder && instanceClass && holder->m_class && holder->m_class->IsInstanceOf(instanceClass) != 0;
  std::shared_ptr<LReference> reference = ofClass ? ReferenceFrom(holder->GetNativeObject()) : nullptr;
  MSystem::SObject* target = reference ? reference->GetTarget() : nullptr;
  if (!target) {
    ThrowNull(context);
    return argument;
  }
  argument.present = true;
  for (uint32_t i = 0; i < item.GetInstanceCount() && !argument.ours; ++i) {
    Instance* listed = item.GetInstanceAt(i);
    if (static_cast<MSystem::SObject*>(listed) == target) argument.ours = listed;
  }
  return argument;
}

}  // namespace

}  // namespace Vantor::Binding

namespace Vantor::Binding::SceneSoundItemBody {

// Arguments: flags, volume, source item or null, orientation (72 bytes) or
// null, position (24 bytes) or null.
void createInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  const uint32_t flags = uint32_t(arguments.NextInt32());
  const double volume = arguments.NextDouble();
  Resolved<Item> source = ResolveArg<Item>(arguments);
  const uint8_t* orientationIn = arguments.NextPointer(int64_t(sizeof(S3DMatrix)));
  const uint8_t* positionIn = arguments.NextPointer(int64_t(sizeof(S3DVector)));
  S3DMatrix orientation;
  S3DVector position{0.0, 0.0, 0.0};
  if (orientationIn) std::memcpy(&orientation, orientationIn, sizeof orientation);
  if (positionIn) std::memcpy(&position, positionIn, sizeof position);
  // Held until the script object refers to the instance: the frame update
  // may remove a new instance that is not playing at once.
  InstanceLock hold(item);
  Instance* instance = item.CreateInstance(volume, flags, source.object, orientationIn ? &orientation : nullptr,
                                           positionIn ? &position : nullptr);
  ReturnEngineObject(context, kInstancePath, instance);
}

void removeInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  InstanceLock hold(item);
  if (Instance* instance = NextInstance(context, arguments, item).ours) item.RemoveInstance(instance);
}

void playInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  InstanceLock hold(item);
  if (Instance* instance = NextInstance(context, arguments, item).ours) item.PlayInstance(instance);
}

void isValidInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  InstanceLock hold(item);
  const InstanceArgument instance = NextInstance(context, arguments, item);
  if (instance.present) ReturnBoolean(context, instance.ours && item.IsValidInstance(instance.ours));
}

// The instance is read before the position.
void setInstancePosition(LContext& context, Self& item, LNativeArguments& arguments) {
  InstanceLock hold(item);
  const InstanceArgument instance = NextInstance(context, arguments, item);
  if (!instance.present) return;
  const uint8_t* positionIn = arguments.NextPointer(int64_t(sizeof(S3DVector)));
  if (!positionIn) return ThrowNull(context);
  S3DVector position;
  std::memcpy(&position, positionIn, sizeof position);
  if (instance.ours) item.SetInstancePosition(instance.ours, position);
}

// The time buffer is read before the instance. An instance outside this
// item's list, or one without a player, leaves the buffer as it was.
void getPlayingTimeOfInstance(LContext& context, Self& item, LNativeArguments& arguments) {
  uint8_t* timeOut = arguments.NextPointer(8);
  if (!timeOut) return ThrowNull(context);
  InstanceLock hold(item);
  const InstanceArgument instance = NextInstance(context, arguments, item);
  if (!instance.present) return;
  // In the list (under the lock held) the instance is alive to be read.
  if (!instance.ours || !instance.ours->m_pPlayer) return ReturnBoolean(context, false);
  double seconds = 0.0;
  const bool playing = item.GetPlayingTimeOfInstance(instance.ours, seconds);
  std::memcpy(timeOut, &seconds, sizeof seconds);
  ReturnBoolean(context, playing);
}

}  // namespace Vantor::Binding::SceneSoundItemBody

namespace Vantor::Binding {

void Quillon4_SceneSoundItem_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<S3DSoundItemSerializer>(arguments);
}

}  // namespace Vantor::Binding
