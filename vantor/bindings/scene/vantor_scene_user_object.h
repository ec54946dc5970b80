// A composition's user object set by a script. The composition keeps one
// reference of its own; the object's machine, once released, takes it
// back from a composition still holding it, so a cycle through the user
// object (an object keeping its composition and manager) ends with the
// machine instead of keeping it alive.
#pragma once

#include "common/mirelglx/render/composer/s3d_composer_composition.h"

namespace Vantor {

class LObject;

namespace Binding {

// object (not null) becomes composition's user object.
void SetScriptUserObject(MirelGL::S3DSceneComposer::Composition* composition, LObject* object);

}  // namespace Binding
}  // namespace Vantor
