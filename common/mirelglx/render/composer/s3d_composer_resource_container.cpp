/*
 * Keeps one resource together with the procedure that can compute it, and decides what happens to
 * the result. RunProcedure and RunProcedureIfAny both go through RunOnce, which links a Run record
 * from its own stack frame into m_pRuns before it calls the procedure. The procedure may call back
 * into the container, so SetProcedure and the destructor leave word in those records instead of
 * deleting a procedure in use. When the call returns, RunOnce reads its record to learn what it
 * may still touch and what it has to delete.
 */
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"

#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"

namespace MirelGL {

// The position in this table is the index that IsType and ResourceTypeIndexOf work with, so a
// keyword inserted in the middle renumbers those after it: "image" is 1, "script_vantor" is 12.
const char16_t* const kResourceTypeKeywords[kResourceTypeCount] = {
    u"folder",       u"image",      u"audio",         u"movie",         u"model",  u"pose_lib",     u"material_lib",
    u"shader_def",   u"basic_form", u"script_kavren", u"script_dravin", u"binary", u"script_vantor"};

int32_t ResourceTypeIndexOf(const char16_t* text) {
  if (!text) return -1;
  for (int32_t i = 0; i < kResourceTypeCount; ++i)
    if (MSystem::SString(kResourceTypeKeywords[i]) == text) return i;
  return -1;
}

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ResourcePlugin, "MirelGL::S3DSceneComposer::ResourcePlugin")
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ResourceProcedure, "MirelGL::S3DSceneComposer::ResourceProcedure")

S3DSceneComposer::ResourcePlugin::~ResourcePlugin() = default;
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ImageRsrcProcedure, "MirelGL::S3DSceneComposer::ImageRsrcProcedure")

// The container's record is written out: what its own classes do not
// answer goes to the holder (and through it to the resource object).
using Container = S3DSceneComposer::ResourceContainer;
ZSLRuntimeClass Container::m_RuntimeClass = {"MirelGL::S3DSceneComposer::ResourceContainer",
                                             &MSystem::SSyncReference::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* Container::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* Container::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool Container::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || TargetIsKindOf(rc);
}
// The container's own chain is asked first, so a cast to a base class that container and held
// object share yields the container.
ZSLObject* Container::DynamicCast(const ZSLRuntimeClass* rc) {
  return m_RuntimeClass.IsDerivedFrom(rc) ? this : TargetDynamicCast(rc);
}

Container::ResourceContainer(MSystem::SSmartObject* holder, const char16_t* type, const char16_t* sourcePath,
                             const char16_t* resourcePath, const MSystem::SXMLDocument* options) {
  SetReference(holder);
  SetType(type);
  SetSourcePath(sourcePath);
  SetResourcePath(resourcePath);
  if (options) m_options.CopyFrom(*options);
}

Container::ResourceContainer(const ResourceContainer& other)
    : MSystem::SSyncReference(other),
      m_type(other.m_type),
      m_sourcePath(other.m_sourcePath),
      m_resourcePath(other.m_resourcePath) {}

Container::~ResourceContainer() {
  // Nested runs each return into RunOnce on this container, so all of them are told, not just the
  // innermost.
  for (Run* run = m_pRuns; run; run = run->outer) run->containerGone = true;
  if (!HandOverToRun(m_pProcedure)) delete m_pProcedure;
  m_pProcedure = nullptr;
  delete m_pAttachment;
  m_pAttachment = nullptr;
}

bool Container::IsType(int32_t index) const {
  return index >= 0 && index < kResourceTypeCount && m_type == kResourceTypeKeywords[index];
}

ZSLObject* Container::GetObject() const {
  auto* holder = static_cast<MSystem::SSmartObject*>(
      GetTarget() ? GetTarget()->DynamicCast(&MSystem::SSmartObject::m_RuntimeClass) : nullptr);
  return holder ? holder->GetObject() : nullptr;
}

// When a procedure runs again inside its own run, the inner call returns while the outer one is
// still executing its code. The walk goes from inner to outer and keeps the last match, so the
// deletion waits for the outermost.
bool Container::HandOverToRun(ResourceProcedure* procedure) {
  Run* outermost = nullptr;
  for (Run* run = m_pRuns; run; run = run->outer)
    if (run->procedure == procedure) outermost = run;
  if (outermost) outermost->procedureDropped = true;
  return procedure && outermost;
}

bool Container::SetProcedure(ResourceProcedure* procedure) {
  // Setting the same procedure again deletes nothing and just makes it pending once more.
  if (procedure != m_pProcedure && !HandOverToRun(m_pProcedure)) delete m_pProcedure;
  m_pProcedure = procedure;
  m_pending = procedure != nullptr;
  return m_pending;
}

void Container::SetAttachment(ZSLObject* object) {
  if (object != m_pAttachment) delete m_pAttachment;
  m_pAttachment = object;
}

void Container::WriteProcedureOptions() {
  if (m_pProcedure) m_pProcedure->WriteOptions(m_options);
}

namespace {
// Runs nested on this thread (a procedure may make procedure resources,
// which run at once), counted for a scope: a procedure may throw.
constexpr int kMaxNestedRuns = 32;
thread_local int t_nestedRuns = 0;
struct RunNesting {
  RunNesting() { ++t_nestedRuns; }
  ~RunNesting() { --t_nestedRuns; }
  RunNesting(const RunNesting&) = delete;
  RunNesting& operator=(const RunNesting&) = delete;
};
}  // namespace

bool Container::RunOnce(ResourceAssets* store, bool markPending) {
  // Past the nesting cap the run waits, pending, for a pass of its own.
  if (t_nestedRuns >= kMaxNestedRuns) {
    if (markPending) m_pending = true;
    return false;
  }
  // Counted after the test above: a run that finds 31 others starts as the 32nd, one that finds 32
  // does not.
  const RunNesting nesting;
  ZSLObject* object = nullptr;
  // The record keeps its own procedure pointer, because m_pProcedure may change during the call.
  Run run{m_pProcedure, m_pRuns};
  m_pRuns = &run;
  const ZSLResult result = run.procedure->Run(object, store);
  // The record is a local and outlives the container, so no member may be read before
  // containerGone has been checked.
  if (run.procedureDropped) delete run.procedure;
  if (run.containerGone) {
    delete object;  // nothing holds it any more
    return true;
  }
  m_pRuns = run.outer;
  if (run.procedureDropped && m_pProcedure) {
    // A new procedure took over while the old one ran: its own run decides.
    delete object;
    // SetProcedure marked the newcomer pending, so this is false unless it has already finished a
    // run.
    return !m_pending;
  }
  if (result == ResourceProcedure::kResultPending) {
    delete object;  // a pending answer hands nothing over
    // A procedure dropped without a successor cannot run again, so pending must not be raised for
    // it.
    if (markPending && !run.procedureDropped) m_pending = true;
    return false;
  }
  if (store && store->ReplaceResourceObject(this, object) == 0) {
    // the store took the object
  } else {
    ResourceAssets::ReplaceHeldObject(*this, object);
  }
  m_pending = false;
  return true;
}

bool Container::RunProcedure(ResourceAssets* store) {
  if (!m_pProcedure) {
    m_pending = false;
    return true;
  }
  return RunOnce(store, true);
}

bool Container::RunProcedureIfAny(ResourceAssets* store) {
  if (!m_pProcedure) return false;
  return RunOnce(store, false);
}

}  // namespace MirelGL
