// Vantor::LSourceFilePtrObj: an engine object holding one share of a
// compiled source file, so stores of engine objects (the scene composer's
// "script_vantor" assets) keep a source alive; destroying it drops the share.
#pragma once
#include <memory>
#include <utility>

#include "system/s_object.h"
#include "vantor/vantor_text_file.h"

namespace Vantor {

class LSourceFilePtrObj : public MSystem::SObject {
  ZSL_DECLARE_CLASS(LSourceFilePtrObj, MSystem::SObject)
 public:
  LSourceFilePtrObj() = default;
  explicit LSourceFilePtrObj(std::shared_ptr<LSourceFile> source) : m_source(std::move(source)) {}
  ~LSourceFilePtrObj() override;

  const std::shared_ptr<LSourceFile>& GetSource() const { return m_source; }
  LSourceFile* Get() const { return m_source.get(); }
  void SetSource(std::shared_ptr<LSourceFile> source) { m_source = std::move(source); }

 private:
  std::shared_ptr<LSourceFile> m_source;
};

}  // namespace Vantor
