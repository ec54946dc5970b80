/*
 * Reads a version list and picks the packages whose condition holds for the current version. Open
 * fills m_docVersions, CollectPackages lists pointers to its elements, and GetPackageSummary turns
 * one such element into plain values. The evaluator is shared by the whole process through one
 * atomic pointer and must be registered before packages are collected.
 */
#include "common/mirelgl/mgl_version_downloader.h"

#include <atomic>

namespace MirelGL {

namespace {

std::atomic<MGLConditionEvaluator*> g_evaluator{nullptr};

}  // namespace

void SetConditionEvaluator(MGLConditionEvaluator* evaluator) { g_evaluator = evaluator; }
MGLConditionEvaluator* GetConditionEvaluator() { return g_evaluator; }

int32_t MGLVersionDownloader::Open(const char16_t* url) {
  if (!url) return 1;
  MSystem::SString path(url);
  // Stays -1 when there is no separator, which makes the folder empty; data/list.xml has its last
  // one at 4, so Left(5) gives data/ with the separator kept.
  int32_t slash = -1;
  for (uint32_t i = 0; i < path.GetTextLength(); ++i)
    if (path.GetString()[i] == u'/' || path.GetString()[i] == u'\\') slash = static_cast<int32_t>(i);
  m_strFolder = path.Left(static_cast<uint32_t>(slash + 1));
  m_docVersions.Clear();
  return m_docVersions.ReadDocument(url, nullptr);
}

int32_t MGLVersionDownloader::CollectPackages(PackageList& packages, int64_t currentVersion) {
  packages.Clear();
  MSystem::SXMLDocument* versions = m_docVersions.GetChildTag(MSystem::SXMLDocument::tagElement, u"versions");
  // Loaded once, so the null test and the loop use the same pointer even if another is set
  // meanwhile; the evaluator must outlive the loop.
  MGLConditionEvaluator* evaluator = g_evaluator;
  if (!versions || !evaluator) return 0;
  for (uint32_t i = 0; i < versions->GetChildCount(); ++i) {
    MSystem::SXMLDocument* package = versions->GetChildAt(i);
    if (package->GetTagType() != MSystem::SXMLDocument::tagElement ||
        MSystem::SString::CompareText(package->GetTagName().GetString(), u"package") != 0)
      continue;
    MSystem::SString condition = package->GetAttrString(u"condition", u"");
    if (evaluator->Evaluate(condition.GetString(), currentVersion)) packages.Add(package);
  }
  return static_cast<int32_t>(packages.GetLength());
}

void MGLVersionDownloader::GetPackageSummary(PackageSummary& summary, MSystem::SXMLDocument* package) {
  summary = PackageSummary();
  if (!package) return;
  summary.version = package->GetAttrInteger(u"version", 0);
  summary.displayName = package->GetAttrString(u"display_name", u"");
  summary.description = package->GetAttrString(u"description", u"");
  for (uint32_t i = 0; i < package->GetChildCount(); ++i) {
    MSystem::SXMLDocument* file = package->GetChildAt(i);
    if (file->GetTagType() != MSystem::SXMLDocument::tagElement ||
        MSystem::SString::CompareText(file->GetTagName().GetString(), u"file") != 0)
      continue;
    // Counted whatever its size: sizes 100, -5 and none give 3 files and 100 bytes.
    ++summary.files;
    int64_t size = file->GetAttrInteger(u"size", 0);
    if (size > 0) summary.totalBytes += static_cast<uint64_t>(size);  // a negative size counts nothing
  }
}

}  // namespace MirelGL
