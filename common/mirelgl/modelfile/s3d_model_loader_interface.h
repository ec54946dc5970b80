// The reader and writer interfaces of the model file formats and the
// loader registry that chooses a reader by file extension or MIME type.
//
// A loader adds a whole model file, read from the file's current position,
// to a model buffer it is given; a saver writes a model buffer to an open
// file. Both are created for one call and keep nothing between calls; the
// file stays open and owned by the caller.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace MSystem {
class SFileInterface;
}

namespace MirelGL {

class S3DModelBuffer;

class S3DModelLoaderInterface : public ZSLObject {
 public:
  using ZSLBaseClass = ZSLObject;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // Extension without the dot. Both false here.
  virtual bool IsSupportedExtension(const char16_t* extension) const;
  virtual bool IsSupportedMimeType(const char16_t* mimeType) const;
  // Adds the file's model to model: 0, or non-zero on failure (what was
  // added before the failure stays).
  virtual int32_t ReadModel(S3DModelBuffer* model, MSystem::SFileInterface* file) = 0;
  // Why the last ReadModel failed, in one line of English ("truncated at
  // byte 8 ..."), or the empty text when the loader does not say. Valid
  // until the loader reads again or is deleted.
  virtual const char16_t* GetFailureReason() const;

  // One row of the registry: the kind, its extensions (ended by the first
  // null) and its MIME type.
  struct RegistryRow {
    int32_t kind;
    const char16_t* extensions[8];
    const char16_t* mimeType;
  };
  static constexpr uint32_t registryRowCount = 4;
  static const RegistryRow registry[registryRowCount];

  // A new loader on the ZSL heap for kind 0 to 3, or null (any other kind,
  // a format whose reader this build lacks, or no memory). The caller
  // deletes it.
  static S3DModelLoaderInterface* CreateLoader(int32_t kind);
  static S3DModelLoaderInterface* CreateLoaderByExtension(const char16_t* extension);
  static S3DModelLoaderInterface* CreateLoaderByMimeType(const char16_t* mimeType);
  // The first registry row holding the text (ASCII case folded), or -1;
  // -1 for null.
  static int32_t FindRowByExtension(const char16_t* extension);
  static int32_t FindRowByMimeType(const char16_t* mimeType);
  // The text after the last '.' of the path's last component (components
  // end at '\' or '/'), or null when that component has no '.'. Points
  // into path.
  static const char16_t* GetPathExtension(const char16_t* path);
};

class S3DModelSaverInterface : public ZSLObject {
 public:
  using ZSLBaseClass = ZSLObject;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  // False here.
  virtual bool IsSupportedMimeType(const char16_t* mimeType) const;
  // The format of stored texture images: 0 when accepted, -1 when the
  // saver keeps no image files of its own (here, changing nothing).
  // encoderWords points to two words or is null.
  virtual int32_t SetImageFormat(const char16_t* mimeType, const char16_t* extension, const uint32_t* encoderWords);
  // Writes the whole model at the file's position: 0, or non-zero.
  virtual int32_t WriteModel(MSystem::SFileInterface* file, S3DModelBuffer* model) = 0;
};

}  // namespace MirelGL
