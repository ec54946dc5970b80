// MSystem::SProgressiveUserInterface: the progress and confirmation display
// of long operations (downloads, updates, installations). The working
// thread shows it, sets texts and progress, polls whether the user asked to
// stop and asks questions through it.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace MSystem {

class SProgressiveUserInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(SProgressiveUserInterface, ZSLObject)
 public:
  // Shows the display; nothing when it is shown already.
  virtual void Create() = 0;
  virtual void Close() = 0;
  virtual int32_t SetCaption(const char16_t* text) = 0;
  virtual int32_t SetMessage(const char16_t* text) = 0;
  virtual int32_t SetStatus(uint32_t current, uint32_t total) = 0;
  virtual bool IsCanceled() = 0;
  // Type codes and answers as for MSystem::ShowMessageBox.
  virtual int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t type) = 0;
};

}  // namespace MSystem
