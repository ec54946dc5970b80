// Registration of the native class groups when a machine starts.
//
// The core registers only its own classes. The groups of other subsystems
// (files, ciphers, graphics, sprites, media, 3D, scenes) are reached
// through registrar hooks installed once at start-up by those subsystems or
// by the host; each hook registers its classes with
// KSVirtualMachine::RegisterClass(class, 0) in its group's order. A hook
// runs only when the group mask selects its group; where the core has
// members of the same group, it registers them before the hook.
#pragma once
#include <cstdint>

namespace Kavren {

class KSClass;
class KSVirtualMachine;

// The registering steps of KSVirtualMachine::Initialize, in their order.
enum KSRegistrarStep : int32_t {
  kRegistrarWindow,        // 0x02, after StringParser and UsageMatcher: Window
  kRegistrarSystem,        // 0x01, after System, Console, Math, Date: File ... Thread
  kRegistrarDigests,       // 0x04: CRC32Context, MD5DigestContext, Randomizer
  kRegistrarFileExtras,    // 0x02: SmartBufferFile ... Dialog
  kRegistrarCipherStreams, // 0x04: Encrypt32OutputStream ... DecryptRSA96InputStream
  kRegistrarGraphics,      // 0x10: Point ... PaintContext
  kRegistrarSprites,       // 0x10 and 0x40: Sprite ... SpriteAction
  kRegistrarMedia,         // 0x08: SoundPlayer ... VideoOutputStream
  kRegistrar3D,            // 0x10 and 0x20: Vector3D4 ... RenderableSprite
  kRegistrarSpriteParts,   // 0x10 and 0x40: ImageComposition ... VirtualInput
  kRegistrarForms,         // 0x10 and 0x40: SkinManager ... MovieSprite
  kRegistrarScenes,        // 0x80: Scene ... SceneComposition
  kRegistrarStepCount
};

// Registers a group's classes; classClass is the machine's "Class" class.
using KSClassRegistrar = void (*)(KSVirtualMachine* machine, KSClass* classClass);
// Makes a new RenderDevice class object (one creation reference), or null.
using KSRenderDeviceProvider = KSClass* (*)(KSVirtualMachine* machine, KSClass* classClass);

// Installs (or, with null, removes) the hook of a step; the previous hook
// is returned. An unknown step installs nothing and gives null.
KSClassRegistrar SetClassRegistrar(KSRegistrarStep step, KSClassRegistrar hook);
KSClassRegistrar GetClassRegistrar(KSRegistrarStep step);
// Without a provider no RenderDevice class exists.
KSRenderDeviceProvider SetRenderDeviceProvider(KSRenderDeviceProvider provider);
KSRenderDeviceProvider GetRenderDeviceProvider();

// One row of the class description table.
struct KSClassDescription {
  const char16_t* name;
  const char16_t* text;
};
// The table, ending with a null row.
const KSClassDescription* GetClassDescriptions();

}  // namespace Kavren
