/*
 * Starts programs, hands documents and URLs to the desktop, raises a window by class and title,
 * and looks up language tags. OpenShellFile narrows its texts first and then takes one of three
 * routes: a given program, a file that can itself be run, or xdg-open for the rest. All three end
 * in SpawnProcess with a single command line, which is why program names and targets are quoted.
 */
#include "system/s_shell_helpers.h"

#include <string>

#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/waitable.h"
#include "platform/window.h"
#include "system/s_string.h"

namespace MSystem {

namespace {

// Null text and a failed conversion both give an empty string, so callers that must tell null from
// empty test the original pointer. The result is a copy because the buffer ends with this
// function.
std::string Narrow(const char16_t* text) {
  if (!text) return std::string();
  SArray<unsigned char> bytes;
  SString wide(text);
  const unsigned char* p = wide.ToMultiByte(bytes);
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

// A program name on a command line ends at its closing quote, without
// escapes.
std::string QuoteProgram(const std::string& program) { return "\"" + program + "\""; }

// One argument by the Windows rules: backslashes before a quote doubled,
// quotes escaped.
std::string QuoteArgument(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    if (c == '"') out += '\\';
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

bool HasScheme(const std::string& path) {
  size_t colon = path.find("://");
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = path[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  }
  return true;
}

}  // namespace

int32_t OpenShellFile(const char16_t* path, const char16_t* program, const char16_t* directory, uint32_t flags,
                      ShellResult* result) {
  // Cleared first, so a failed call leaves status 0.
  if (result) *result = ShellResult();
  std::string file = Narrow(path), app = Narrow(program), dir = Narrow(directory);
  const char* cwd = directory ? dir.c_str() : nullptr;

  std::string commandLine;
  if (program) {
    // A program that is given but empty fails here and does not fall through to opening the path
    // as a document.
    if (app.empty()) return 1;
    commandLine = QuoteProgram(app);
    // The path is added unquoted because it is a parameter text that may hold several arguments.
    if (!file.empty()) commandLine += " " + file;
  } else if (file.empty()) {
    return 1;
  } else if (!HasScheme(file) && platform::IsExecutableFile(file.c_str())) {
    commandLine = QuoteProgram(file);
  } else {
    // A document or URL: the desktop opens it in a process we do not own.
    std::string target = file;
    // A plain path must exist and is mapped to its native form, since xdg-open is a separate
    // program; a URL goes through unchanged.
    if (!HasScheme(file)) {
      if (platform::GetPathKind(file.c_str()) == platform::PATH_MISSING) return 1;
      std::string native;
      if (!platform::MapPath(file.c_str(), &native)) return 1;
      target = platform::Utf8ToAnsi(native.c_str());
    }
    platform::Handle opener = platform::kNoHandle;
    if (!platform::SpawnProcess(nullptr, ("xdg-open " + QuoteArgument(target)).c_str(), nullptr, cwd, &opener,
                                nullptr))
      return 1;
    platform::CloseHandle(opener);
    if (result) result->status = kShellStarted;
    return 0;
  }

  platform::Handle process = platform::kNoHandle;
  if (!platform::SpawnProcess(nullptr, commandLine.c_str(), nullptr, cwd, &process, nullptr)) return 1;
  if (result) result->status = kShellStarted;
  if (flags & kShellWaitEnd) {
    platform::WaitForOne(process, platform::kInfinite);
    uint32_t code = 0;
    // The code is read after the wait and before the handle is closed. Status then is 1 | 2 = 3;
    // without a result the call still waits.
    if (result && platform::GetExitCode(process, &code)) {
      result->status |= kShellExitCode;
      result->exitCode = code;
    }
  }
  platform::CloseHandle(process);
  return 0;
}

int32_t ActivateWindow(const char16_t* title, const char16_t* className) {
  // A null or empty class selects the default, but only a null title drops the title from the
  // search.
  std::string cls = (className && *className) ? Narrow(className) : std::string("Quillon_GameWindow");
  std::string caption = Narrow(title);
  platform::WindowHandle window = platform::FindTopLevelWindow(cls.c_str(), title ? caption.c_str() : nullptr);
  return window && platform::RaiseWindow(window) ? 0 : 1;
}

// The index is the tag's position in kTags, so the order must stay; a new tag also needs the loop
// bound of 2 raised.
int32_t FindLanguageIndex(const char16_t* tag) {
  static const char16_t* const kTags[] = {u"jp", u"en"};
  if (!tag) return -1;
  for (int32_t i = 0; i < 2; ++i)
    if (SString::CompareText(tag, kTags[i]) == 0) return i;
  return -1;
}

}  // namespace MSystem
