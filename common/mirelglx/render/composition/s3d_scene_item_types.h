// The keyword rows of the scene item types (bullets, batteries and their
// controllers, and the types that follow them): one list in registration
// order, entered into every new composition manager beside the rows of the
// composition classes (s3d_composition_keywords.h), by the node in the
// registrars file. No static-initialiser order is relied on: the node is
// linked before main and read only when a manager is made.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composition/s3d_composition_keywords.h"

namespace MirelGL {

// The rows in registration order.
const S3DCompositionKeywordRow* GetSceneItemTypeRows(uint32_t* count);

// Registers every row into manager's table of its kind.
void RegisterSceneItemTypes(S3DCompositionManager& manager);

}  // namespace MirelGL
