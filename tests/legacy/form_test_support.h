// Helpers of the form tests: image resources of one colour, and styles
// declared from a <declare_style> text.
#pragma once
#include <gtest/gtest.h>

#include "legacy/widget/e_form_resource_manager.h"
#include "tests/legacy/widget_test_support.h"

namespace form_test {

// An image resource of w x h, every pixel 0xFF204060.
inline void AddFilledImage(EFormResourceManager* m, const char16_t* id, int32_t w, int32_t h) {
  auto* anim = new ZGLAnimation;
  anim->CreateImage(kArgb, w, h, 32, 0);
  FillPixels(anim->GetInfo(), 0xFF204060u);
  m->AddResource(id, anim);
}

// Declares each style below the first element of `text`.
inline void DeclareStyles(EFormResourceManager* m, const char* text) {
  EDescription styles;
  EXPECT_EQ(ParseDescription(styles, text), ZSL_SUCCESS);
  const EDescription* declare = styles.GetChildAt(0);
  for (int32_t i = 0; i < declare->GetChildCount(); ++i)
    m->DeclareStyle(const_cast<EDescription*>(declare->GetChildAt(i)));
}

}  // namespace form_test
