#include "tests/vantor/bindings/binding_test_engine.h"

namespace BindingTest {

ZSL_IMPLEMENT_NAMED_CLASS(Probe, "Test::Probe")
ZSL_IMPLEMENT_NAMED_CLASS(Other, "Test::Other")
ZSL_IMPLEMENT_NAMED_CLASS(Shared, "Test::Shared")

Counters& Count() {
  static Counters counters;
  return counters;
}

Shared* g_shared = nullptr;
const char16_t* g_infoPath = u"Info";
const char16_t* g_sharedPath = u"Shared";

using namespace Vantor::Binding;

void Quillon4_Probe_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<Probe>(arguments);
}

void Quillon4_Probe_getSigned(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  Count().engineCalls++;
  ReturnInteger(context, self->number);
}

void Quillon4_Probe_getUnsigned(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  Count().engineCalls++;
  ReturnInteger(context, uint32_t(self->number));
}

void Quillon4_Probe_getText(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  Count().engineCalls++;
  ReturnText(context, self->text);
}

// echo(int, long, double, String, Object)
void Quillon4_Probe_echo(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  Count().engineCalls++;
  self->readInt = arguments.NextInt32();
  self->readLong = arguments.NextInt64();
  self->readDouble = arguments.NextDouble();
  self->readString = arguments.NextString();
  LPtr<LObject> object(arguments.NextObject());
  self->readObject = bool(object);
}

void Quillon4_Probe_getInfo(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  Count().engineCalls++;
  ReturnStructure(context, g_infoPath, [](LObject&) { Count().engineCalls += 100; });
}

void Quillon4_Probe_lockBuffer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  Count().engineCalls++;
  ReturnBufferView(context, self->pixels + 48, 4, -16, OwnerOf(self), &self->views);
}

void Quillon4_Probe_unlockBuffer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  self->views.RevokeAll();
}

// fill(long count, long* values): count longs of 8 bytes each.
void Quillon4_Probe_fill(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  const int64_t bytes = RequireBytes(arguments.NextInt64(), 8);
  uint8_t* values = arguments.NextPointer(bytes);
  if (!values) {
    ThrowNull(context);
    return;
  }
  Count().engineCalls++;
  std::memset(values, 0x5A, size_t(bytes));
}

void Quillon4_Probe_getShared(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Probe> self = ResolveThis<Probe>(arguments);
  if (!self) return;
  ReturnEngineObject(context, g_sharedPath, g_shared);
}

void Quillon4_Shared_view(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Shared> self = ResolveThis<Shared>(arguments);
  if (!self) return;
  ReturnLiveView(context, self->bytes, sizeof self->bytes, OwnerOf(self));
}

void Quillon4_Other_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<Other>(arguments);
}

void Quillon4_Other_init_1(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  if (!self) return;
  Resolved<Probe> source = ResolveArg<Probe>(arguments);
  if (!source) {
    ThrowNull(context);
    return;
  }
  Count().engineCalls++;
  self->AttachOwned(new Other);
}

void Quillon4_Probe_init_1(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) {
    ThrowNull(context);
    return;
  }
  auto* probe = new Probe;
  if (probe) probe->number = arguments.NextInt32();
  AttachOwnedTo(*self, probe);
}

QUILLON4_BINDING(Quillon4_Probe_init, u"Quillon4_Probe_<init>");
QUILLON4_BINDING(Quillon4_Probe_getSigned, u"Quillon4_Probe_getSigned");
QUILLON4_BINDING(Quillon4_Probe_getUnsigned, u"Quillon4_Probe_getUnsigned");
QUILLON4_BINDING(Quillon4_Probe_getText, u"Quillon4_Probe_getText");
QUILLON4_BINDING(Quillon4_Probe_echo, u"Quillon4_Probe_echo");
QUILLON4_BINDING(Quillon4_Probe_lockBuffer, u"Quillon4_Probe_lockBuffer");
QUILLON4_BINDING(Quillon4_Probe_unlockBuffer, u"Quillon4_Probe_unlockBuffer");
QUILLON4_BINDING(Quillon4_Probe_getShared, u"Quillon4_Probe_getShared");
QUILLON4_BINDING(Quillon4_Shared_view, u"Quillon4_Shared_view");

}  // namespace BindingTest
