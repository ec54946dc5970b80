// The keyword rows of the mesh items, mesh controllers and modifiers: one
// list in registration order, entered into every new composition manager
// beside the composition classes' rows by the node in the registrars file.
// A row whose class is not built yet (null) is listed but not registered;
// each class fills its row when it lands.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/s3d_composition_keywords.h"

namespace MirelGL {

// The rows in registration order.
const S3DCompositionKeywordRow* GetMeshKeywordRows(uint32_t* count);

// Registers every row that has a class into manager's table of its kind.
void RegisterMeshKeywords(S3DCompositionManager& manager);

}  // namespace MirelGL
