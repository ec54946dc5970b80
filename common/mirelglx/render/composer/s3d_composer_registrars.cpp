// The static registrars of this library's classes that can be created by
// name. The anchor below is named undefined on every link that uses the
// library (its CMake file), so this file, and with it each class, is in
// every program even when nothing names the class. A class made by name
// gets its line here when it is built.
#include "common/mirelgl/mgl_object.h"

extern "C" void mglxComposerObjectRegistrars() {}
