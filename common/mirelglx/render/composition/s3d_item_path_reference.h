// An item's reference to another item of its composition, named by a path
// text (a property of the owner): resolved again whenever the text or the
// composition changes.
#pragma once

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

// Holds in `ref` the item `path` names in the owner's composition; false
// when it names none. An empty path clears the reference and is no
// failure; an owner in no composition keeps the reference as it is.
bool ResolveItemPath(S3DSceneComposer::ItemSerializer* owner, const MSystem::SString& path,
                     MSystem::SSyncReference& ref);

}  // namespace MirelGL
