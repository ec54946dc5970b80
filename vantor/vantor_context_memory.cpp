// Typed memory access through Pointer objects and raw addresses.
#include "vantor/vantor_context.h"

namespace Vantor {

void LContext::instruction_PushFieldAddr(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_PushFieldAddrIndexed(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_PushFrameFieldAddr(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_CheckAlignFrame(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_CheckAlignStack(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_LoadFrame(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_LoadFrameIndexed(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_LoadStack(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_LoadRawFrame(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_LoadRawStack(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_PushStackPointer(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_PushBufferPointer(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_PushFrameBufferPointer(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_Alloc(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_StoreStack(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_StoreFrame(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_StoreRawFrame(const Word&) { ThrowIndexOutOfBounds(); }
void LContext::instruction_StoreRawStack(const Word&) { ThrowIndexOutOfBounds(); }

}  // namespace Vantor
