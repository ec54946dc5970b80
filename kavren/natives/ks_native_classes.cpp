#include "kavren/natives/ks_native_classes.h"

#include <utility>

#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "system/s_critical_section.h"

namespace Kavren {

namespace {

template <class T>
KSClass* Make(KSClass* classClass, const char16_t* name) {
  return new T(classClass, name);
}

// Registration order within each step follows the machine's class table.
const KSNativeClassRow kRows[] = {
    {kRegistrarGraphics, u"Point", Make<KSPointClass>},
    {kRegistrarGraphics, u"Size", Make<KSSizeClass>},
    {kRegistrarGraphics, u"Rect", Make<KSRectClass>},
    {kRegistrarGraphics, u"RGBColor", Make<KSRGBColorClass>},
    {kRegistrarGraphics, u"Vector2D", Make<KSVector2DClass>},
};

template <KSRegistrarStep Step>
void RegisterStep(KSVirtualMachine* machine, KSClass* classClass) {
  for (const KSNativeClassRow& row : kRows) {
    if (row.step != Step) continue;
    if (KSClass* cls = row.make(classClass, row.name)) machine->RegisterClass(cls, 0);
  }
}

template <size_t... Steps>
void InstallHooks(std::index_sequence<Steps...>) {
  (SetClassRegistrar(KSRegistrarStep(Steps), RegisterStep<KSRegistrarStep(Steps)>), ...);
}

}  // namespace

const KSNativeClassRow* GetNativeClassRows(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

void InstallNativeClasses() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The same hooks each time: installing twice changes nothing.
  InstallHooks(std::make_index_sequence<kRegistrarStepCount>());
  KSEngineMemoryViews::Install();
}

}  // namespace Kavren
