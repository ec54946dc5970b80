// The execution context of a script thread: its stack, frames and the
// exception being raised.
#pragma once

namespace Vantor {

class LContext;

}  // namespace Vantor
