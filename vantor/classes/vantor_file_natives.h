// The native objects behind the File and OutputStream script classes.
#pragma once
#include <memory>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_file.h"

namespace Vantor {

class LObject;

// The file a File object holds: the native object of a native holder when
// it is a file, else null.
std::shared_ptr<LPureFile> GetNativeFile(LObject* object);

// File.State: the 56-byte record a directory's QueryState fills, nested in
// File and completed by File's ImplementClass.
class LFileStateStructure : public LStructureClass {
 public:
  using LStructureClass::LStructureClass;
  LFileStateStructure(const LFileStateStructure& other) = default;
  LObject* CloneObject() override { return new LFileStateStructure(*this); }
  LObject* DuplicateObject() override { return new LFileStateStructure(*this); }
  void ImplementClass() override;
};

}  // namespace Vantor
