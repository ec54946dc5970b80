#include "zsl/qln_exception_filter_hook.h"

#include "platform/fault_report.h"

// The platform's fault reporter: one line on stderr, then the fault takes
// its course.
void qlnInstallUnhandledExceptionFilter() { platform::InstallFaultReporter(); }
