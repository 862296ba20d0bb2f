// platform.h - the Windows CE services NoxaVelt uses, under the platform's own names and values.
//
// The system code includes this header and nothing else of the operating system. On the host
// build it declares the services itself and the simulated device in platform/host supplies them;
// wide texts are UTF-16 (16-bit code units) on every build and are written with TEXT().
#pragma once

#if defined(_WIN32)
// A Win32 build calls the real services: see win32/win32.h.
#include "win32/win32.h"
#else

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Base types
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// Fixed at 32 bits through uint32_t, because unsigned long is 64 bits wide on many 64-bit hosts
// and would change struct layouts and wrap-around.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
// A distinct 16-bit type, not the host's wchar_t, which is often 32 bits wide. An L"" literal
// therefore does not convert to LPCWSTR here; texts have to go through TEXT().
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
// Message parameters are as wide as a pointer, so a handle or an object's address survives the
// trip through a message on a 64-bit host.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef LONG HRESULT;
typedef WORD LANGID;
typedef WORD ATOM;
typedef DWORD COLORREF;

typedef void* HANDLE;
// Handles like this one point to structs that are never defined, so the compiler rejects an HWND
// where an HDC is wanted. HANDLE, HGLOBAL and HGDIOBJ are plain void* and give no such check.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;
typedef struct HDC__* HDC;
typedef void* HGDIOBJ;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBITMAP__* HBITMAP;

#define WINAPI
#define CALLBACK
#define APIENTRY

#define TRUE 1
#define FALSE 0

// The prefix is pasted onto the argument before any macro in it is expanded, so the argument must
// be the literal itself: TEXT("a") gives u"a", while TEXT(NAME) gives the identifier uNAME.
#define TEXT(s) u##s

#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xffff))
// Both halves come out unsigned. For 0x00020064 LOWORD gives 100 and HIWORD gives 2; a signed
// coordinate needs a cast to short, since 0xFFFF otherwise reads as 65535 and not as -1.
#define HIWORD(l) ((WORD)((((ULONG_PTR)(l)) >> 16) & 0xffff))
// Each part is cut to 16 bits first, and the high one is widened to DWORD before the shift, so
// that a high part of 0x8000 or more is not shifted into the sign bit of an int. MAKELONG(1, 2) is
// 0x00020001.
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
// The step through DWORD stops sign extension on a 64-bit build: a high part of 0x8000 gives
// 0x80000000, not 0xFFFFFFFF80000000.
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
// The sublanguage sits above the ten bits of the primary language: French with the Belgian
// sublanguage is (2 << 10) | 0x0C = 0x080C. To compare the primary language alone, mask with
// 0x3FF.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
// Carries a 16-bit number in a pointer's place. The result is not the address of a text and must
// not be dereferenced; test with IS_INTRESOURCE before reading a name as a string.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// NULL passes this test too, as number 0.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define S_OK ((HRESULT)0)
// The cast to the signed 32-bit HRESULT makes this negative, which is what FAILED tests. Without
// it the literal would be a positive number where long has 64 bits.
#define E_FAIL ((HRESULT)0x80004005L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// ---------------------------------------------------------------------------------------------
// Errors (GetLastError)
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_INVALID_DATA 13
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_SHARING_VIOLATION 32
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_NEGATIVE_SEEK 131
// Can accompany a successful call: CreateMutexW returns a usable handle for a name that already
// exists, and only this error code tells the caller that it was not the first.
#define ERROR_ALREADY_EXISTS 183
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_TLW_WITH_WSCHILD 1406
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_INVALID_INDEX 1413
#define ERROR_CONTROL_ID_NOT_FOUND 1421
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_NOT_ENOUGH_QUOTA 1816

// Read it directly after the call that failed, because a later service call may overwrite the
// value.
DWORD GetLastError();
void SetLastError(DWORD error);

// ---------------------------------------------------------------------------------------------
// Files
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
// The creation dispositions are alternatives, not flags. Combining them picks another one:
// CREATE_NEW | CREATE_ALWAYS is 1 | 2 = 3, which is OPEN_EXISTING.
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// Has all bits set, so it must be ruled out before a single attribute is tested; otherwise a
// missing path looks like a read-only folder.
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
// What CreateFileW returns on failure. It is not NULL, so a plain test for zero misses it, whereas
// CreateMutexW does report failure with NULL.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Declared but not defined on this build, so no object of this type can be created and callers
// pass NULL.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Reaching the end of the file is no failure: the call succeeds with zero bytes read, so a read
// loop has to look at the count as well as the result.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
// Makes the handle's position the end of the file, cutting it (or extending it) there.
BOOL SetEndOfFile(HANDLE file);
BOOL CloseHandle(HANDLE object);
// The attributes of a file or folder, or INVALID_FILE_ATTRIBUTES when there is none at the path.
DWORD GetFileAttributesW(LPCWSTR fileName);

// ---------------------------------------------------------------------------------------------
// Time
typedef struct _SYSTEMTIME {
    WORD wYear;
    // Counts from 1 for January, unlike tm_mon of the C library.
    WORD wMonth;
    WORD wDayOfWeek; // 0 = Sunday ... 6 = Saturday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

void GetLocalTime(LPSYSTEMTIME time);
// Wraps to zero after 2^32 ms, about 49.7 days. Subtract as DWORD and compare the difference: from
// 0xFFFFFFF0 to 0x00000010 gives 0x20, or 32 ms, whereas comparing the two times directly fails
// across the wrap.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------------------------------------
// Messages, message loop and thread timers
typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

// The right and bottom edges lie outside the rectangle, so the width is right - left with no 1
// added.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// Unlike a WNDPROC, a dialog procedure answers nonzero for a handled message and zero otherwise,
// and does not call DefWindowProcW itself.
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
// LOWORD(wParam) is the control or command number and HIWORD(wParam) the notification. Control 100
// with LBN_SELCHANGE arrives as 0x00010064; a soft key arrives with notification 0.
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define MK_LBUTTON 0x0001
#define WM_USER 0x0400

// Despite the BOOL there are three results: positive for a message, 0 for WM_QUIT and -1 for an
// error. A loop should test for > 0, as -1 also counts as true.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// With a NULL window the id passed in is not used for a new timer; the returned value is the id
// that KillTimer needs, so it has to be kept.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---------------------------------------------------------------------------------------------
// Sound and key injection
#define SND_SYNC 0x00000000u
// SND_SYNC is zero and adds no bit, so the absence of this flag is what makes a call wait for the
// sound to end.
#define SND_ASYNC 0x00000001u
#define SND_NODEFAULT 0x00000002u
#define SND_FILENAME 0x00020000u

// Without this flag the call is a key press, so a full keystroke takes two calls, the second with
// the flag.
#define KEYEVENTF_KEYUP 0x0002u
#define KEYEVENTF_SILENT 0x0004u
#define VK_F18 0x81

BOOL PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags);
void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extraInfo);

// ---------------------------------------------------------------------------------------------
// Modules, resources and languages
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0C
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
// Equals SUBLANG_DEFAULT, so French with either of them is the same language number, 0x040C.
#define SUBLANG_FRENCH 0x01
#define SUBLANG_FRENCH_BELGIAN 0x02

LANGID GetUserDefaultUILanguage();
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// `bufferMax` counts characters including the terminator. The result is the length without it, and
// 0 means no text was loaded, which SHCreateMenuBar on Win32 treats as failure.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// Last step after FindResourceW and LoadResource. The memory belongs to the module: it is
// read-only, is not freed by the caller and must not be used after FreeLibrary.
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// ---------------------------------------------------------------------------------------------
// Debug output: a text for an attached debugger (the simulated device writes it to its journal)
void OutputDebugStringW(LPCWSTR text);

// ---------------------------------------------------------------------------------------------
// Named mutexes, window search
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
// The handle may carry bit 0 as a flag: noxaSetForegroundWindow in win32/shell.cpp strips it and
// activates the window's last active pop-up instead of the window itself.
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// ---------------------------------------------------------------------------------------------
// Windows and painting
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
// Contains the bit of WS_BORDER, so compare (style & WS_CAPTION) == WS_CAPTION; a nonzero test
// also matches a window with only a border.
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4

#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u

// The predefined indexes are negative because those from 0 up address the extra bytes asked for
// with cbWndExtra.
#define GWL_STYLE (-16)
#define GWL_ID (-12)
#define GWL_EXSTYLE (-20)

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width and y before x, the reverse of the parameters of CreateWindowExW.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

ATOM RegisterClassW(const WNDCLASSW* windowClass);
// For a child window `menu` is not a menu but the control's number cast to HMENU. The window
// procedure already runs during this call, with `param` reaching it as lpCreateParams.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// The result tells whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND window, int showCommand);
BOOL UpdateWindow(HWND window);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG GetWindowLongW(HWND window, int index);
// Also marks the invalid area as painted. A WM_PAINT handler that skips the BeginPaint and
// EndPaint pair gets the message again and again.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL GetClientRect(HWND window, LPRECT rect);
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
HGDIOBJ GetStockObject(int object);
// A bitmap resource of the module; NULL when it is missing or damaged. DeleteObject frees it.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
BOOL DeleteObject(HGDIOBJ object);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL IsWindowVisible(HWND window);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HWND GetParent(HWND window);
HWND GetFocus();
HWND SetFocus(HWND window);
int GetWindowTextW(HWND window, LPWSTR text, int max);
BOOL SetWindowTextW(HWND window, LPCWSTR text);

// ---------------------------------------------------------------------------------------------
// Dialogs and controls
#define DS_SETFONT 0x40u
#define DS_NOFAILCREATE 0x10u

#define IDOK 1
#define IDCANCEL 2
#define MB_OK 0x00000000u

#define SS_LEFT 0x00000000u
#define SS_CENTER 0x00000001u
#define SS_RIGHT 0x00000002u
// The static types are numbers within this mask, not separate bits: SS_BITMAP (0x0E) shares a bit
// with SS_RIGHT (0x02). Mask first, then compare for equality; BS_TYPEMASK works the same way for
// buttons.
#define SS_TYPEMASK 0x0000001Fu
#define SS_BITMAP 0x0000000Eu
#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_OEMCONVERT 0x0400u
#define ES_READONLY 0x0800u
// Needed for LBN_SELCHANGE to reach the parent. LB_SETCURSEL does not notify by itself, so
// spinList on Win32 sends the notification after it, and only if this style is set.
#define LBS_NOTIFY 0x0001u
#define LBS_NOINTEGRALHEIGHT 0x0100u
#define BS_PUSHBUTTON 0x00000000u
#define BS_DEFPUSHBUTTON 0x00000001u
#define BS_CHECKBOX 0x00000002u
#define BS_AUTOCHECKBOX 0x00000003u
#define BS_TYPEMASK 0x0000000Fu
// Lets a spin box run past its ends: in a list of 5, spinList turns index 5 into 0 and index -1
// into 4. Without it the selection stays where it is.
#define UDS_WRAP 0x0001u
#define UDS_SETBUDDYINT 0x0002u
#define UDS_ALIGNRIGHT 0x0004u
#define UDS_ALIGNLEFT 0x0008u
#define UDS_AUTOBUDDY 0x0010u
#define UDS_ARROWKEYS 0x0020u
#define UDS_HORZ 0x0040u

#define LB_ADDSTRING 0x0180
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
// Takes no buffer size, so ask LB_GETTEXTLEN first and allow one more character for the
// terminator.
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
// LB_GETCURSEL also returns this when nothing is selected, so check it before using the result as
// an index.
#define LB_ERR (-1)
#define LBN_SELCHANGE 1

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400

#pragma pack(push, 2)
// Packed to 2 bytes to match the resource layout: 4 + 4 + 5 * 2 = 18 bytes. Normal alignment would
// pad it to 20 and misplace whatever is read after it.
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE;
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC dialogProc, LPARAM initParam);
// The same from the module's RT_DIALOG resource `name`; -1 when it is missing or damaged.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC dialogProc, LPARAM initParam);
// A modeless dialog from the module's RT_DIALOG resource `name`; NULL when it is missing or damaged.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC dialogProc, LPARAM initParam);
// For modal dialogs only: `result` becomes the return value of the DialogBox call. A dialog from
// CreateDialogParamW is closed with DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int max);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---------------------------------------------------------------------------------------------
// Shell soft-key menu bar (AYGSHELL)
#define I_IMAGENONE (-2)
// When a button's state lacks this bit, SHCreateMenuBar on Win32 still creates the soft key but
// disables it.
#define TBSTATE_ENABLED 0x04
#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_DROPDOWN 0x0008
#define TBSTYLE_AUTOSIZE 0x0010

#include "shell.h"

// Menu resource item flags (RT_MENU).
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_POPUP 0x0010u
#define MF_END 0x0080u
#define MF_SEPARATOR 0x0800u

// ---------------------------------------------------------------------------------------------
// Run-time library: sprintf, atoi, strlen and memset come from the C library; these are the
// ones of the platform's run-time that it lacks or has otherwise (its wide characters are 16-bit).
// The handheld's C library has no snprintf: its bounded formatting is _snprintf and _snwprintf,
// which write at most `count` characters and add the terminator only when the text is shorter:
// a text of exactly `count` characters is left unterminated (result `count`), a longer one is
// cut unterminated (result negative). Callers pass one less than the buffer's size.
size_t wcslen(const WCHAR* text);
WCHAR* wcscpy(WCHAR* destination, const WCHAR* source);
// Takes no buffer size. In radix 10 the longest result is "-2147483648", so the buffer needs 12
// characters with the terminator; radix 2 needs 33.
WCHAR* _itow(int value, WCHAR* buffer, int radix);
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
// `count` is in characters, not bytes. For a WCHAR[64] pass 63 and set element 63 to zero, because
// a text of 63 characters or more gets no terminator from the call.
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
// The attribute lets the compiler check the arguments from the fourth on against the format, the
// third. The wide version has none, as the printf check covers only char formats.
int _snprintf(char* buffer, size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The program's entry, called by the run-time start-up.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);

#endif // _WIN32
