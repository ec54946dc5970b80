// The machine's message texts as a host reads them: in the engine's
// language (MSystem::g_languageTarget). English replaces each stored phrase
// it knows; names and phrases it does not know stay as they are. Any other
// language gives the stored text.
#pragma once
#include "system/s_string.h"

namespace Kavren {

MSystem::SString HostMessageText(const char16_t* text);

}  // namespace Kavren
