// The keywords of the composition classes: one list of {kind, keyword,
// class} rows in registration order, entered into a composition manager's
// keyword tables when the manager is made (the composer names none of this
// library's classes; this library hands it its rows, see the registrars
// file). A row without a class is one whose class is not built yet: it is
// not registered.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"

namespace MirelGL {

struct S3DCompositionKeywordRow {
  S3DCompositionManager::KeywordKind kind;
  S3DCompositionManager::Registration registration;
};

// The rows in registration order.
const S3DCompositionKeywordRow* S3DGetCompositionKeywordRows(uint32_t* count);

// Registers every row that has a class into manager's table of its kind.
void S3DRegisterCompositionKeywords(S3DCompositionManager& manager);

}  // namespace MirelGL
