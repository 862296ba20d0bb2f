// resource.h - the resource numbers of NoxaVeltUI and of its satellite "english.dll".
//
// Included by the interface's C++ code and by both resource scripts; it holds only #define lines
// so that the resource compiler's preprocessor reads it as well as the C++ compiler does.
#pragma once

// Dialog template
#define IDD_SETTINGS 101

// Soft-key menu-bar data (RT_RCDATA) and the menu of the same number
#define IDR_LOADING_BAR 101
#define IDR_SETTINGS_BAR 105

// Strings
#define IDS_OK 102
#define IDS_TITLE 103
#define IDS_LOADING 104
#define IDS_TOGGLE 40003
#define IDS_MENU 40006
#define IDS_ABOUT_TEXT 40007
#define IDS_ABOUT_CAPTION 40008
#define IDS_ACTIVE 40009
#define IDS_INACTIVE 40010
#define IDS_NOT_SAVED 40016

// Commands
#define IDM_TOGGLE 40001
#define IDM_MENU 40004
#define IDM_ABOUT 40008
#define IDM_QUIT 40009
#define IDM_FORMAT 40012

// Controls of IDD_SETTINGS
#define IDC_HOUR_LIST 1000
#define IDC_MINUTE_LIST 1001
#define IDC_EVERY_DAY 1002
#define IDC_CLOCK 1003
#define IDC_STATE 1004
#define IDC_HOUR_SPIN 1005
#define IDC_MINUTE_SPIN 1006
#define IDC_SKIP_WEEKEND 1007
#define IDC_PLAY_SOUND 1008

// Pictures
#define IDB_RULE 107
#define IDB_POWER 108
#define IDB_BANNER 111

// The program file's icon group
#define IDI_APP 109
