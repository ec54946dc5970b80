// MirelGL::MGLVersionDownloader: the application's version list.
//
// The list is an XML document whose root element `versions` holds
// `package` elements: attributes `version` (decimal), `display_name`,
// `description` and `condition` (an expression of the script engine over
// the variable `version`), and `file` children with a decimal `size`.
//
// Conditions are evaluated by the evaluator the script engine registers;
// until one is registered no package applies.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class MGLConditionEvaluator {
 public:
  virtual ~MGLConditionEvaluator() = default;
  // Whether the expression holds with `version` set to the version.
  virtual bool Evaluate(const char16_t* expression, int64_t version) = 0;
};

// The evaluator stays the caller's; null takes it away.
void SetConditionEvaluator(MGLConditionEvaluator* evaluator);
MGLConditionEvaluator* GetConditionEvaluator();

class MGLVersionDownloader {
 public:
  struct PackageSummary {
    int64_t version = 0;
    MSystem::SString displayName;
    MSystem::SString description;
    uint32_t files = 0;
    uint64_t totalBytes = 0;
  };
  using PackageList = MSystem::SArray<MSystem::SXMLDocument*>;

  // 0 when the list at the URL (any path the system layer opens) was read.
  int32_t Open(const char16_t* url);
  // Empties the list and appends the applying packages in document order;
  // their number.
  int32_t CollectPackages(PackageList& packages, int64_t currentVersion);
  static void GetPackageSummary(PackageSummary& summary, MSystem::SXMLDocument* package);

  const MSystem::SString& GetFolder() const { return m_strFolder; }
  MSystem::SXMLDocument& GetDocument() { return m_docVersions; }

 private:
  MSystem::SString m_strFolder;
  MSystem::SXMLDocument m_docVersions;
};

}  // namespace MirelGL
