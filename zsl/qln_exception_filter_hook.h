// Where the unhandled-exception filter plugs into thread registration.
#pragma once

// Called by qlnInitializeTask at each thread's first registration; must be
// safe to call again. Installs the process-wide fault report.
void qlnInstallUnhandledExceptionFilter();
