// The native class groups of KSVirtualMachine::Initialize (steps 8 to 25)
// and the class descriptions (step 27).
#include "kavren/ks_class_registration.h"

#include <atomic>

#include "kavren/ks_class.h"
#include "kavren/ks_date.h"
#include "kavren/ks_math.h"
#include "kavren/ks_string_parser.h"
#include "kavren/ks_system_classes.h"
#include "kavren/ks_usage_matcher.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"

namespace Kavren {

namespace {

// One slot per step, shared by every machine in the process. All start null, which means that the
// step has no hook.
std::atomic<KSClassRegistrar> g_registrars[kRegistrarStepCount] = {};
std::atomic<KSRenderDeviceProvider> g_renderDeviceProvider{nullptr};

// The count itself is rejected too, so an accepted step can index g_registrars directly.
bool IsKnownStep(KSRegistrarStep step) { return step >= 0 && step < kRegistrarStepCount; }

constexpr int32_t kGroupFiles = 0x01;
constexpr int32_t kGroupText = 0x02;
constexpr int32_t kGroupDigests = 0x04;
constexpr int32_t kGroupMedia = 0x08;
constexpr int32_t kGroupGraphics = 0x10;
constexpr int32_t kGroup3D = 0x20;
constexpr int32_t kGroupSprites = 0x40;
constexpr int32_t kGroupScenes = 0x80;

}  // namespace

KSClassRegistrar SetClassRegistrar(KSRegistrarStep step, KSClassRegistrar hook) {
  if (!IsKnownStep(step)) return nullptr;
  return g_registrars[step].exchange(hook);
}

KSClassRegistrar GetClassRegistrar(KSRegistrarStep step) {
  return IsKnownStep(step) ? g_registrars[step].load() : nullptr;
}

KSRenderDeviceProvider SetRenderDeviceProvider(KSRenderDeviceProvider provider) {
  return g_renderDeviceProvider.exchange(provider);
}

KSRenderDeviceProvider GetRenderDeviceProvider() { return g_renderDeviceProvider.load(); }

void KSVirtualMachine::RegisterClassGroups(int32_t mask, KSContext* context) {
  KSClass* classClass = m_pBuiltin[kBuiltinClass];
  // The slot is read when its step is reached. An empty one is passed over, so a selected group
  // without a hook adds only what the core registers itself.
  auto runHook = [this, classClass](KSRegistrarStep step) {
    KSClassRegistrar hook = GetClassRegistrar(step);
    if (hook) hook(this, classClass);
  };
  // Pending classes are initialised in batches, at 12, 17, 21, 23 and 25. Moving a hook across one
  // of these calls changes the batch that its classes can fall in.
  auto settle = [this](int32_t step) {
    m_nInitStep = step;
    InitializePendingClasses();
  };
  // Sprites and 3D count only together with the graphics bit: mask 0x60 selects neither, 0x50
  // gives sprites and 0x30 gives 3D.
  const bool graphics = (mask & kGroupGraphics) != 0;
  const bool with3D = graphics && (mask & kGroup3D) != 0;
  const bool withSprites = graphics && (mask & kGroupSprites) != 0;

  m_nInitStep = 8;
  KSClass* renderDevice = nullptr;
  // The provider runs whatever the mask says, so a class it makes must find an owner below: the
  // class table, KeepClass, or the release after step 19.
  if (KSRenderDeviceProvider provider = GetRenderDeviceProvider()) renderDevice = provider(this, classClass);
  bool renderDeviceTaken = false;

  m_nInitStep = 9;
  if (mask & kGroupText) {
    RegisterClass(new KSStringParserClass(classClass, u"StringParser"), 0);
    RegisterClass(new KSUsageMatcherClass(classClass, u"UsageMatcher"), 0);
    runHook(kRegistrarWindow);
    if (renderDevice) {
      // The table takes the creation reference; initialised at step 21.
      RegisterClass(renderDevice, 1);
      renderDeviceTaken = true;
    }
  }
  m_nInitStep = 10;
  if (mask & kGroupFiles) {
    RegisterClass(new KSSystemClass(classClass), 0);
    RegisterClass(new KSConsoleClass(classClass), 0);
    RegisterClass(new KSMathClass(classClass), 0);
    RegisterClass(new KSDateClass(classClass), 0);
    runHook(kRegistrarSystem);
  }
  m_nInitStep = 11;
  if (mask & kGroupDigests) runHook(kRegistrarDigests);
  settle(12);
  m_nInitStep = 13;
  if (mask & kGroupText) runHook(kRegistrarFileExtras);
  m_nInitStep = 14;
  if (mask & kGroupDigests) runHook(kRegistrarCipherStreams);
  m_nInitStep = 15;
  if (graphics) {
    runHook(kRegistrarGraphics);
    if (withSprites) runHook(kRegistrarSprites);
  }
  m_nInitStep = 16;
  if (mask & kGroupMedia) runHook(kRegistrarMedia);
  settle(17);
  m_nInitStep = 18;
  if (with3D) runHook(kRegistrar3D);
  m_nInitStep = 19;
  // The mask decides the outcome. With 0x02 the class went into the table at step 9 and is only
  // made pending here; with 0x30 it is made pending and kept; with 0x01 neither happens and the
  // creation reference is given back below.
  if (renderDevice && ((mask & kGroupText) || with3D)) {
    AddPendingClass(renderDevice);
    if (!renderDeviceTaken) {
      // Outside the table the machine keeps it until the reset.
      KeepClass(renderDevice);
      renderDeviceTaken = true;
    }
  }
  if (renderDevice && !renderDeviceTaken) context->ReleaseObject(renderDevice);
  m_nInitStep = 20;
  if (withSprites) runHook(kRegistrarSpriteParts);
  settle(21);
  m_nInitStep = 22;
  if (withSprites) runHook(kRegistrarForms);
  settle(23);
  m_nInitStep = 24;
  // Scenes depend on their own bit alone: mask 0x80 runs this hook even without graphics.
  if (mask & kGroupScenes) runHook(kRegistrarScenes);
  settle(25);
}

void KSVirtualMachine::AttachClassDescriptions() {
  // A row whose class isn't found is passed over, so the table may describe classes of groups that
  // the mask left out.
  for (const KSClassDescription* row = GetClassDescriptions(); row->name; ++row) {
    KSClass* cls = FindClass(row->name);
    if (cls) cls->SetDocumentation(cls->AddDocumentText(row->text));
  }
}

}  // namespace Kavren
