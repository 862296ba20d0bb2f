// dialog_template.h - builds in-memory dialog templates (DLGTEMPLATE with DS_SETFONT) for the window tests.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

namespace testdialog {

// Controls are named by the predefined class atoms, or by a class name.
constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kListBox = 0x0083;

class Template {
public:
    Template(DWORD style, short x, short y, short cx, short cy, const std::u16string& title = u"") {
        dword(style | DS_SETFONT);
        dword(0);
        countAt_ = words_.size();
        words_.push_back(0);
        for (short v : {x, y, cx, cy}) {
            words_.push_back(static_cast<WORD>(v));
        }
        words_.push_back(0); // no menu
        words_.push_back(0); // the default dialog class
        text(title);
        words_.push_back(8);
        text(u"MS Sans Serif");
    }

    // `classAtom` 0 means `className` is used; `titleNumber` nonzero gives a numbered title.
    Template& item(WORD classAtom, const std::u16string& className, const std::u16string& title, WORD id,
                   DWORD style, short x, short y, short cx, short cy, WORD titleNumber = 0) {
        if (words_.size() % 2) {
            words_.push_back(0); // items start on a DWORD boundary
        }
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        for (short v : {x, y, cx, cy}) {
            words_.push_back(static_cast<WORD>(v));
        }
        words_.push_back(id);
        if (classAtom) {
            words_.push_back(0xFFFF);
            words_.push_back(classAtom);
        } else {
            text(className);
        }
        if (titleNumber) {
            words_.push_back(0xFFFF);
            words_.push_back(titleNumber);
        } else {
            text(title);
        }
        words_.push_back(0); // no creation data
        ++words_[countAt_];
        return *this;
    }

    LPCDLGTEMPLATEW get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(words_.data()); }

private:
    void dword(DWORD v) {
        words_.push_back(static_cast<WORD>(v & 0xFFFF));
        words_.push_back(static_cast<WORD>(v >> 16));
    }
    void text(const std::u16string& s) {
        for (char16_t c : s) {
            words_.push_back(c);
        }
        words_.push_back(0);
    }
    std::vector<WORD> words_;
    size_t countAt_ = 0;
};

} // namespace testdialog
