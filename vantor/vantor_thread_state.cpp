/*
 * Gives each OS thread its own block, all null at first.
 */
#include "vantor/vantor_thread_state.h"

namespace Vantor {

LThreadState& CurrentThreadState() {
  thread_local LThreadState state;
  return state;
}

}  // namespace Vantor
