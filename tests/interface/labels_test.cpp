// labels_test.cpp - the hour and minute list labels and the clock text in both forms.
#include "labels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares text written into fixed caller-owned buffers with tables of expected strings. The
// helper wraps the hour label call and keeps a marker just past the buffer that must survive the
// call. The tests then look for leftovers of earlier text, values too long for the buffer, and
// clock text guarded by the same kind of marker.
std::u16string hour(int index, int twelveHour) {
    WCHAR label[LABEL_CHARS + 1];
    label[LABEL_CHARS] = u'#'; // a write past the buffer would show here
    hourLabel(index, twelveHour, label);
    EXPECT_EQ(label[LABEL_CHARS], u'#');
    return label;
}

TEST(Labels, HourListInBothForms) {
    const char16_t* twentyFour[24] = {u"0",  u"1",  u"2",  u"3",  u"4",  u"5",  u"6",  u"7",
                                      u"8",  u"9",  u"10", u"11", u"12", u"13", u"14", u"15",
                                      u"16", u"17", u"18", u"19", u"20", u"21", u"22", u"23"};
    const char16_t* twelve[24] = {u"12 AM", u"1 AM", u"2 AM", u"3 AM", u"4 AM",  u"5 AM",
                                  u"6 AM",  u"7 AM", u"8 AM", u"9 AM", u"10 AM", u"11 AM",
                                  u"12 PM", u"1 PM", u"2 PM", u"3 PM", u"4 PM",  u"5 PM",
                                  u"6 PM",  u"7 PM", u"8 PM", u"9 PM", u"10 PM", u"11 PM"};
    for (int index = 0; index < 24; ++index) {
        // A failed check inside hour() reports the helper's own line, so the trace adds which
        // index was being tried.
        SCOPED_TRACE(index);
        EXPECT_EQ(hour(index, 0), twentyFour[index]);
        EXPECT_EQ(hour(index, 1), twelve[index]);
        EXPECT_EQ(hour(index, -3), twelve[index]); // any nonzero value is the 12-hour form
    }
}

TEST(Labels, EveryLabelIsFreshAndFits) {
    WCHAR label[LABEL_CHARS];
    hourLabel(23, 1, label);
    EXPECT_EQ(std::u16string(label), u"11 PM"); // five characters and the terminator
    hourLabel(3, 0, label);
    // Passing the length compares all six elements, not just the text before the first terminator.
    // The buffer held "11 PM", so writing only "3" and a terminator would leave " PM" behind and
    // fail here.
    EXPECT_EQ(std::u16string(label, LABEL_CHARS), std::u16string(u"3\0\0\0\0\0", 6));
    minuteLabel(2, label);
    EXPECT_EQ(std::u16string(label, LABEL_CHARS), std::u16string(u"10\0\0\0\0", 6));
    hourLabel(-32768, 0, label); // out of range: cut to the buffer, never past it
    // The full -32768 needs six characters, so its last digit gives way to the terminator.
    EXPECT_EQ(std::u16string(label), u"-3276");
}

TEST(Labels, MinuteListInStepsOfFive) {
    const char16_t* minutes[12] = {u"0",  u"5",  u"10", u"15", u"20", u"25",
                                   u"30", u"35", u"40", u"45", u"50", u"55"};
    for (int index = 0; index < 12; ++index) {
        WCHAR label[LABEL_CHARS];
        minuteLabel(index, label);
        // Wrapping the buffer in a string compares the text; two bare pointers would compare
        // addresses.
        EXPECT_EQ(std::u16string(label), minutes[index]) << index;
    }
}

TEST(Labels, ClockText) {
    struct Case {
        WORD hour, minute, second;
        int twelveHour;
        const char16_t* text;
    } cases[] = {
        {9, 5, 3, 0, u"9 : 5 : 3"},
        {0, 0, 0, 0, u"0 : 0 : 0"},
        {23, 59, 59, 0, u"23 : 59 : 59"},
        {0, 0, 7, 1, u"12 : 0 : 7 AM"},
        {12, 30, 0, 1, u"12 : 30 : 0 PM"},
        {23, 59, 59, 1, u"11 : 59 : 59 PM"}, // the longest: 15 characters
        {13, 0, 0, 1, u"1 : 0 : 0 PM"},
        {11, 59, 59, 1, u"11 : 59 : 59 AM"},
        {1, 2, 3, 1, u"1 : 2 : 3 AM"},
        {65535, 65535, 65535, 0, u"65535 : 65535 : 655"}, // cut to the buffer
    };
    for (const auto& c : cases) {
        WCHAR text[CLOCK_CHARS + 1];
        text[CLOCK_CHARS] = u'#';
        formatClock(c.hour, c.minute, c.second, c.twelveHour, text);
        // In the last case 19 characters remain, so the third 65535 keeps only 655 and the text
        // still ends in a terminator.
        EXPECT_EQ(std::u16string(text), c.text);
        EXPECT_EQ(text[CLOCK_CHARS], u'#');
    }
}

} // namespace
