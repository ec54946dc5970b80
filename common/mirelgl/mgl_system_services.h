// The application framework's services for the system layer's boot steps
// (version list, installation log, machine text), registered at start-up.
#pragma once

namespace MirelGL {

void RegisterSystemServices();

}  // namespace MirelGL
