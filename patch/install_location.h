// The installation folder as "InstallLocation" names it, in one form.
//
// The value is the engine's text (Shift-JIS). It must be absolute: a drive
// and a root ("C:\..." or "C:/..."), or a path of this system ("/...");
// anything else would resolve against the working folder and is refused.
// The normal form has '\' between names (a drive path; '/' for a path of
// this system), no empty, "." or ".." names (".." stops at the root, as
// Windows stops it) and one trailing '\' (none after a bare "/"). The patcher opens the
// folder and compares it with the logs' `directory` paths in this form
// only, so that "C:/Games/Zalven", "C:\Games\Zalven\\" and
// "C:\Games\..\Games\Zalven" are all "C:\Games\Zalven\".
#pragma once
#include <string>

// The normal form of location, or empty with the reason (English) in
// *fault.
std::string NormalInstallLocation(const std::string& location, std::string* fault);
