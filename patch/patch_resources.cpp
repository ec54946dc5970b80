/*
 * Builds the patch program's two dialogs as plain data, a fresh template on each call, and decodes
 * the embedded PNG icon on first use; the %APP% and %VER% marks leave here unfilled.
 */
#include "patch/patch_resources.h"

#include "platform/png_image.h"

extern const unsigned char g_patchIcon[];
extern const size_t g_patchIcon_size;

using platform::ControlKind;

platform::DialogTemplate PatchDialogTemplate() {
  platform::DialogTemplate t;
  t.resourceId = IDD_PATCH_DIALOG;
  t.caption = "%APP%";
  t.fontFace = "ＭＳ Ｐゴシック";
  t.fontPoints = 10;
  t.width = 212;
  t.height = 87;
  t.appWindow = true;
  // Each row ends in x, y, width and height: the group box spans 7 to 205 of the 212 wide dialog,
  // leaving 7 on both sides. Ids 1 and 2 are the standard IDOK and IDCANCEL.
  t.controls = {
      {1, ControlKind::DefaultPushButton, "開始", 66, 66, 50, 14},
      {2, ControlKind::PushButton, "終了", 119, 66, 50, 14},
      {IDC_MESSAGE, ControlKind::StaticText, "開始ボタンを押すと「%APP%」修正プログラムを適用します。", 17, 29, 181, 25},
      {IDC_GROUP, ControlKind::GroupBox, "%APP% - 修正プログラム %VER%", 7, 14, 198, 46},
  };
  return t;
}

platform::DialogTemplate AboutDialogTemplate() {
  platform::DialogTemplate t;
  t.resourceId = IDD_ABOUTBOX;
  t.caption = "パッチのﾊﾞｰｼﾞｮﾝ情報";
  t.fontFace = "ＭＳ Ｐゴシック";
  t.fontPoints = 9;
  t.width = 235;
  t.height = 55;
  t.controls = {
      {-1, ControlKind::Icon, "", 10, 10, 20, 20},
      {IDC_VERSION, ControlKind::StaticTextNoPrefix, "%APP% version %VER%", 40, 10, 137, 8},
      {IDC_NOTICE, ControlKind::StaticText, "(notice)", 40, 25, 119, 8},
      {1, ControlKind::DefaultPushButton, "OK", 178, 7, 50, 14},
  };
  return t;
}

const platform::DialogIcon& PatchIcon() {
  // The static's initializer runs once, even with several threads calling, so the returned
  // reference stays valid until the program exits.
  static const platform::DialogIcon icon = [] {
    platform::DialogIcon decoded;
    // A fresh icon replaces anything a failed decode left half filled.
    if (!platform::DecodePngIcon(g_patchIcon, g_patchIcon_size, &decoded)) decoded = platform::DialogIcon();
    return decoded;
  }();
  return icon;
}
