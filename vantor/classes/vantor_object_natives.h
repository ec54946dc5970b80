// The native routines of Object, Class, the function classes' closure
// constructor and the language class.
#pragma once

namespace Vantor {

class LContext;

// this's class as the returned object; NullPointerException for null.
void NativeObjectGetClass(LContext& context);
// this's text as a new String; NullPointerException for null.
void NativeObjectToString(LContext& context);
// Wakes the waiter linked last on this's monitor / every waiter; the
// caller need not hold the monitor.
void NativeObjectNotify(LContext& context);
void NativeObjectNotifyAll(LContext& context);
// Gives this's monitor up and waits for a notification (without limit, or
// at most the long argument's milliseconds), then takes the monitor back;
// IllegalMonitorStateException when the caller does not hold it.
void NativeObjectWait(LContext& context);
void NativeObjectWaitTimeout(LContext& context);
// "<init>" of the language class: shares the classes of the argument
// machine, or initialises this machine and makes it an instance of the
// calling machine's language class. "release" releases this machine.
void NativeMachineConstructor(LContext& context);
void NativeMachineRelease(LContext& context);
// The class's own (short) name as a new String.
void NativeClassGetName(LContext& context);
// Replaces the captured values of the function object being built by the
// arguments, one per captured type of its prototype.
void NativeClosureConstructor(LContext& context);

}  // namespace Vantor
