// The patch program's resources: its two dialog templates, its icon and its
// fixed texts.
#pragma once
#include "platform/dialog.h"

constexpr int IDD_PATCH_DIALOG = 102;
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDR_MAINFRAME = 128;  // the icon
constexpr int IDC_GROUP = 1000;
constexpr int IDC_MESSAGE = 1001;
constexpr int IDC_VERSION = 1002;
constexpr int IDC_NOTICE = 1003;
constexpr uint32_t IDM_ABOUTBOX = 0x0010;

platform::DialogTemplate PatchDialogTemplate();
platform::DialogTemplate AboutDialogTemplate();

// The program's icon (256 x 256, 32 bits), decoded once; an empty icon when
// the embedded image cannot be read.
const platform::DialogIcon& PatchIcon();
