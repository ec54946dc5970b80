// The script-file argument of the image bindings that read or write whole
// documents through the script's own file objects.
#pragma once
#include <memory>

#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/classes/vantor_file_natives.h"

namespace Vantor::Binding {

// The file argument's file, for the engine to be served through an
// SVantorFile for one call; NullPointerException (and no further argument
// read) when it is no file.
inline std::shared_ptr<LPureFile> NextFile(LContext& context, LNativeArguments& arguments) {
  LPtr<LObject> object = arguments.NextObjectAs<LObject>();
  std::shared_ptr<LPureFile> file = object ? GetNativeFile(object.Ptr()) : nullptr;
  if (!file) ThrowNull(context);
  return file;
}

}  // namespace Vantor::Binding
