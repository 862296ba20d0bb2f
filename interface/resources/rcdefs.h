// rcdefs.h - the platform values the resource scripts name, for the resource compiler only.
#pragma once

#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0C
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_FRENCH 0x01

#define IDOK 1
#define IDC_STATIC (-1)

// Soft-key menu-bar words
#define I_IMAGENONE 0xFFFE
#define NOMENU 0xFFFF
#define TBSTATE_ENABLED 0x04
#define TBSTYLE_DROPDOWN 0x08
#define TBSTYLE_AUTOSIZE 0x10
// The compiler takes no expressions in RCDATA: TBSTYLE_DROPDOWN | TBSTYLE_AUTOSIZE.
#define TBSTYLE_DROPDOWN_AUTOSIZE 0x18
