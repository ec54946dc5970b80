#include "system/s_stream.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SInputStream, "MSystem::SInputStream")
ZSL_IMPLEMENT_NAMED_CLASS(SOutputStream, "MSystem::SOutputStream")

}  // namespace MSystem
