// MirelGL::S3DSceneComposer::ResourceContainer, ResourceProcedure and
// ImageRsrcProcedure: one named asset of a composer's store.
//
// A container is a synchronised reference to an SSmartObject that owns the
// resource's object (or to nothing), plus the asset's description as the
// document gives it. Replacing the object swaps the holder: the old holder,
// and its object with it, dies with its last reference, so an object in use
// elsewhere outlives the swap. Kind tests and casts that the container's own
// classes do not answer go to the holder, which asks the object, so a
// container holding an image "is" an image.
//
// A procedure computes the object from other resources; Run answers 0
// (done), kResultPending (a source is not ready yet) or a failure code.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "zsl/zsl_result.h"

namespace MirelGL {

struct MGLImageBuffer;

// The resource type keywords in index order; the index is what the store's
// by-type enumeration takes.
inline constexpr int32_t kResourceTypeCount = 13;
extern const char16_t* const kResourceTypeKeywords[kResourceTypeCount];
// The index of the keyword equal to text (case-sensitive), or -1 (null too).
int32_t ResourceTypeIndexOf(const char16_t* text);

// The base of the composer's resource plug-ins: the objects that documents
// name by "proc_id" to make a resource. Only the root operations; an
// object made for such a keyword that is no resource plug-in is refused.
class S3DSceneComposer::ResourcePlugin : public ZSLObject {
  ZSL_DECLARE_CLASS(ResourcePlugin, ZSLObject)
 public:
  ResourcePlugin() = default;
  ResourcePlugin(const ResourcePlugin&) = delete;
  ResourcePlugin& operator=(const ResourcePlugin&) = delete;
  ~ResourcePlugin() override = 0;
};

class S3DSceneComposer::ResourceProcedure : public S3DSceneComposer::ResourcePlugin {
  ZSL_DECLARE_CLASS(ResourceProcedure, S3DSceneComposer::ResourcePlugin)
 public:
  // The answer of Run and CollectSourceBuffers while a source is not ready.
  static constexpr ZSLResult kResultPending = 5;

  ResourceProcedure() = default;
  ResourceProcedure(const ResourceProcedure&) = delete;
  ResourceProcedure& operator=(const ResourceProcedure&) = delete;

  virtual void SetComposer(S3DSceneComposer* composer) = 0;
  virtual void ReadOptions(const MSystem::SXMLDocument& element) = 0;
  // Writes "proc_id" and the procedure's parameters into element.
  virtual void WriteOptions(MSystem::SXMLDocument& element) = 0;
  // The produced object (the caller owns it; may be null on failure).
  virtual ZSLResult Run(ZSLObject*& object, ResourceAssets* store) = 0;
};

class S3DSceneComposer::ImageRsrcProcedure : public S3DSceneComposer::ResourceProcedure {
  ZSL_DECLARE_CLASS(ImageRsrcProcedure, S3DSceneComposer::ResourceProcedure)
 public:
  ImageRsrcProcedure() = default;
  // Appends the image buffers the produced image shares with its sources,
  // through the procedures of the sources as well.
  virtual ZSLResult CollectSourceBuffers(ResourceAssets* store, MSystem::SArray<MGLImageBuffer*>& buffers) = 0;
};

class S3DSceneComposer::ResourceContainer : public MSystem::SSyncReference {
  ZSL_DECLARE_CLASS(ResourceContainer, MSystem::SSyncReference)
 public:
  ResourceContainer() = default;
  ResourceContainer(MSystem::SSmartObject* holder, const char16_t* type, const char16_t* sourcePath,
                    const char16_t* resourcePath, const MSystem::SXMLDocument* options);
  // The same holder and texts; options, procedure, pending flag and
  // attachment start empty.
  ResourceContainer(const ResourceContainer& other);
  ResourceContainer& operator=(const ResourceContainer&) = delete;
  ~ResourceContainer() override;

  const MSystem::SString& GetType() const { return m_type; }
  void SetType(const char16_t* type) { m_type.SetString(type ? type : u""); }
  const MSystem::SString& GetSourcePath() const { return m_sourcePath; }
  void SetSourcePath(const char16_t* path) { m_sourcePath.SetString(path ? path : u""); }
  const MSystem::SString& GetResourcePath() const { return m_resourcePath; }
  void SetResourcePath(const char16_t* path) { m_resourcePath.SetString(path ? path : u""); }
  MSystem::SXMLDocument& GetOptions() { return m_options; }
  const MSystem::SXMLDocument& GetOptions() const { return m_options; }
  ResourceProcedure* GetProcedure() const { return m_pProcedure; }
  bool IsPending() const { return m_pending; }
  bool IsType(int32_t index) const;
  bool IsFolder() const { return m_type == u"folder"; }

  // The held resource object, or null.
  ZSLObject* GetObject() const;

  // Deletes the previous procedure and keeps this one; pending = (procedure
  // is not null), which is also the answer.
  bool SetProcedure(ResourceProcedure* procedure);
  // Deletes the previous attachment and keeps this one.
  void SetAttachment(ZSLObject* object);
  ZSLObject* GetAttachment() const { return m_pAttachment; }
  void WriteProcedureOptions();

  // Without a procedure: not pending, true. Else Run: pending answers
  // false and keeps the object; anything else (a failure too) hands the
  // produced object to the store, clears pending and answers true.
  // The procedure may replace or remove its own entry, or drop itself,
  // while it runs: a procedure dropped meanwhile is deleted once its run
  // returns, and a container deleted meanwhile is not touched again (its
  // run's object is deleted, the answer is true). A run nested 32 deep in
  // other runs on the thread (procedures making procedure resources) does
  // not start: it answers as pending.
  bool RunProcedure(ResourceAssets* store);
  // As RunProcedure, but false without a procedure and the pending flag
  // untouched by a pending answer.
  bool RunProcedureIfAny(ResourceAssets* store);

 private:
  // One run under way, innermost first: what happened to the container
  // and its procedure while the procedure ran.
  struct Run {
    ResourceProcedure* procedure;
    Run* outer;
    bool containerGone = false;
    bool procedureDropped = false;  // deleted by this run when it returns
  };
  bool RunOnce(ResourceAssets* store, bool markPending);
  // Marks the outermost run of procedure as the one that deletes it; false
  // when no run uses it (the caller deletes it then).
  bool HandOverToRun(ResourceProcedure* procedure);

  MSystem::SString m_type;
  MSystem::SString m_sourcePath;
  MSystem::SString m_resourcePath;
  MSystem::SXMLDocument m_options;
  ResourceProcedure* m_pProcedure = nullptr;
  bool m_pending = false;
  ZSLObject* m_pAttachment = nullptr;
  Run* m_pRuns = nullptr;
};

}  // namespace MirelGL
