// The native routines of Object, Class and the function classes' closure
// constructor.
#pragma once

namespace Vantor {

class LContext;

// this's class as the returned object; NullPointerException for null.
void NativeObjectGetClass(LContext& context);
// this's text as a new String; NullPointerException for null.
void NativeObjectToString(LContext& context);
// The class's own (short) name as a new String.
void NativeClassGetName(LContext& context);
// Replaces the captured values of the function object being built by the
// arguments, one per captured type of its prototype.
void NativeClosureConstructor(LContext& context);

}  // namespace Vantor
