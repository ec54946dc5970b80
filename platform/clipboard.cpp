// The clipboard's plain text on SDL (clipboard.h).
#include "platform/clipboard.h"

#include <SDL.h>

#include "platform/text.h"
#include "platform/ui_thread.h"

namespace platform {

namespace {

// Runs work on the UI thread, starting it when it does not run.
template <class F>
bool OnUiThread(F work) {
  // Run directly here, as queueing to the current thread and waiting would never finish. The
  // callers' lambdas capture locals by reference, so the work must be over before this function
  // returns.
  if (IsUiThread()) {
    work();
    return true;
  }
  if (!IsUiThreadRunning() && !StartUiThread(nullptr)) return false;
  return RunOnUiThread(work);
}

bool PutUtf8(const std::string& bytes) {
  // Stays false when the work could not run, so a missing UI thread and an SDL error look alike to
  // the caller.
  bool ok = false;
  OnUiThread([&] { ok = SDL_SetClipboardText(bytes.c_str()) == 0; });
  return ok;
}

}  // namespace

bool HasClipboardText() {
  bool has = false;
  OnUiThread([&] { has = SDL_HasClipboardText() == SDL_TRUE; });
  return has;
}

bool GetClipboardText(std::u16string* text) {
  if (!text) return false;
  text->clear();
  std::string bytes;
  bool ok = false;
  OnUiThread([&] {
    if (!SDL_HasClipboardText()) return;
    char* raw = SDL_GetClipboardText();
    if (!raw) return;
    // Copied so SDL's buffer can be freed at once; the UTF-16 conversion then happens outside the
    // UI thread's work.
    bytes = raw;
    SDL_free(raw);
    ok = true;
  });
  if (ok) *text = Utf8ToUtf16(bytes.data(), bytes.size());
  return ok;
}

bool SetClipboardText(const char16_t* text, size_t length) {
  return PutUtf8(text ? Utf16ToUtf8(text, length) : std::string());
}

bool SetClipboardUtf8ForTest(const char* bytes) { return PutUtf8(bytes ? bytes : ""); }

}  // namespace platform
