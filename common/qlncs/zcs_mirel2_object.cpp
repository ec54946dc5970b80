/*
 * Supplies the default behaviour of a heap object: no memory block, nothing to close, and state
 * passes that return 0 for success. The SaveStateAll and LoadStateAll defaults forward to the
 * plain virtual methods, so a class that overrides only those takes part in both kinds of pass.
 */
#include "common/qlncs/zcs_mirel2_object.h"

namespace ZCSMirel2 {

ZSL_IMPLEMENT_NAMED_CLASS(Object, "ZCSMirel2::Object")

BufferInfo* Object::GetBufferInfo(BufferInfo*) { return nullptr; }
void* Object::GetBufferAt(uint32_t) { return nullptr; }
void Object::Close(VirtualMachine*, ZCSMirel2Processor::Context*) {}
uint32_t Object::Suspend(VirtualMachine*, ZCSMirel2Processor::Context*) { return 0; }
// Writes no bytes, and the default LoadState reads none; an override of one needs a matching
// override of the other.
uint32_t Object::SaveState(MSystem::SOutputStream&, VirtualMachine*, ZCSMirel2Processor::Context*) { return 0; }
uint32_t Object::SaveStateAll(MSystem::SOutputStream& writer, VirtualMachine* machine,
                              ZCSMirel2Processor::Context* context) {
  return SaveState(writer, machine, context);
}
uint32_t Object::LoadState(MSystem::SInputStream&, VirtualMachine*, ZCSMirel2Processor::Context*) { return 0; }
uint32_t Object::LoadStateAll(MSystem::SInputStream& reader, VirtualMachine* machine,
                              ZCSMirel2Processor::Context* context) {
  return LoadState(reader, machine, context);
}
uint32_t Object::RestoreLinks(VirtualMachine*, ZCSMirel2Processor::Context*) { return 0; }
uint32_t Object::Resume(VirtualMachine*, ZCSMirel2Processor::Context*) { return 0; }

}  // namespace ZCSMirel2
