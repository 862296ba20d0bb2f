// mutex_test.cpp - named mutexes, the window search and the foreground, within one process and across two.
#include "records.h"
#include "testing.h"
#include "user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using host::testing::Device;

// CreateMutexW returns a handle whether it creates the mutex or joins an existing one; only the
// last error tells the two apart. That is why each step here checks GetLastError straight after
// the call.
TEST(NamedMutex, NameLivesWhileAHandleIsOpen) {
    Device device;
    HANDLE first = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE second = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Two handles to one mutex, each closed on its own; the name goes with the last of them, as
    // the end of the test shows.
    EXPECT_NE(first, second);

    CreateMutexW(nullptr, FALSE, u"noxavelt");
    EXPECT_EQ(GetLastError(), 0u) << "names are compared with their case";
    CreateMutexW(nullptr, FALSE, nullptr);
    CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "unnamed mutexes never meet";

    EXPECT_TRUE(CloseHandle(first));
    CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "the second handle still holds it";
}

TEST(NamedMutex, OfProgramsCreatingTheNameAtOnceExactlyOneIsFirst) {
    Device device;
    constexpr int programs = 8;
    // The start pipe holds the children back until all are forked, answers collects one letter
    // from each, and release carries no data: closing its last write end wakes every child. The
    // children close their copies of that end for this reason, since one left open would keep them
    // all waiting.
    int start[2], answers[2], release[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ASSERT_EQ(::pipe(release), 0);
    for (int i = 0; i < programs; ++i) {
        // The child ends with _exit inside this block, so it never goes on to fork children of its
        // own.
        if (::fork() == 0) {
            ::close(start[1]);
            ::close(answers[0]);
            ::close(release[1]);
            char go = 0;
            (void)!::read(start[0], &go, 1); // all released together
            HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
            // 'f' for the program that created the name, 'e' for one that found it taken or got no
            // mutex.
            char first = mutex && GetLastError() == 0 ? 'f' : 'e';
            (void)!::write(answers[1], &first, 1);
            (void)!::read(release[0], &go, 1); // holds the name until every answer is in
            ::_exit(0);
        }
    }
    ::close(start[0]);
    ::close(answers[1]);
    ::close(release[0]);
    std::string go(programs, 'g');
    // One byte for each child, written in one go, so all of them can run into CreateMutexW
    // together.
    ASSERT_EQ(::write(start[1], go.data(), go.size()), programs);
    std::string got;
    for (int i = 0; i < programs; ++i) {
        char answer = 0;
        ASSERT_EQ(::read(answers[0], &answer, 1), 1);
        got += answer;
    }
    ::close(release[1]); // end of input: they end
    for (int i = 0; i < programs; ++i) {
        ::wait(nullptr);
    }
    // If a child ended before the others had tried, its name would be free again and a second 'f'
    // would be correct; holding everyone until the answers are in makes 1 the only right count.
    EXPECT_EQ(std::count(got.begin(), got.end(), 'f'), 1) << got;
    ::close(start[1]);
    ::close(answers[0]);
}

TEST(NamedMutex, ClosingTheLastHandleFreesTheName) {
    Device device;
    // Created as owned and closed without a release: the name must still go with the handle.
    CloseHandle(CreateMutexW(nullptr, TRUE, u"NoxaVelt"));
    CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_EQ(GetLastError(), 0u);
}

// A process's handles live in a table of fixed size: when it is full a call fails cleanly, with
// no handle, and closing one makes room for an object whose handle is new.
TEST(KernelObjects, AFullHandleTableRefusesTheNextObjectUntilOneCloses) {
    Device device;
    std::vector<HANDLE> held;
    // Every one of the maxHandles creations must succeed, so the table is exactly full after the
    // loop and the next creation is the first to fail.
    for (size_t i = 0; i < host::maxHandles; ++i) {
        HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
        ASSERT_NE(h, nullptr) << i;
        held.push_back(h);
    }
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"NoxaVeltFull"), nullptr);
    // Asked twice, because a name left behind by the first refusal could change what the second
    // one does.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"NoxaVeltFull"), nullptr);

    // Which handle is closed does not matter; one free place is enough.
    ASSERT_TRUE(CloseHandle(held[7]));
    HANDLE again = CreateMutexW(nullptr, FALSE, u"NoxaVeltFull");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "the refused creations held no name";
    // The list still contains the closed held[7], so this also covers the value whose place was
    // just freed.
    EXPECT_EQ(std::count(held.begin(), held.end(), again), 0) << "a closed handle's value stays unused";
}

// A name the device's table has no room for is refused, not held unseen: another program would
// take the name for free while this one held it.
TEST(NamedMutex, ANameTheSharedTableHasNoRoomForIsRefused) {
    Device device;
    uint64_t records = 0;
    // Fills the table until it refuses a record. The ids run from 1 to records, so id 1 is known
    // to be there when it is removed below.
    while (host::run::addRecord('T', records + 1, u"filler", u"")) {
        ++records;
    }
    ASSERT_GT(records, 0u);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"NoxaVelt"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
    EXPECT_NE(CreateMutexW(nullptr, FALSE, nullptr), nullptr) << "an unnamed one needs no room";

    // Removing one record makes room for exactly the one name that is tried next.
    host::run::removeRecord('T', 1);
    EXPECT_NE(CreateMutexW(nullptr, FALSE, u"NoxaVelt"), nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "the refused creation left no name behind";
}

LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Has to run before a window of this class is created, and in each process that creates one.
void registerClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = u"NoxaVelt";
    RegisterClassW(&wc);
}

TEST(WindowSearch, FindsTopLevelWindowsByClassAndTitle) {
    Device device;
    registerClass();
    // Created without WS_VISIBLE, so the search must not depend on visibility. The child window
    // below has the same title, so a search by title alone would meet it if children were
    // included.
    HWND window = CreateWindowExW(0, u"NoxaVelt", u"NoxaVELT", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExW(0, u"STATIC", u"NoxaVELT", WS_CHILD, 0, 0, 1, 1, window, nullptr, nullptr, nullptr);
    EXPECT_EQ(FindWindowW(u"NoxaVelt", u"NoxaVELT"), window) << "hidden windows are found too";
    // Class names are compared without case, unlike mutex names, and a null argument matches
    // anything.
    EXPECT_EQ(FindWindowW(u"noxavelt", nullptr), window);
    EXPECT_EQ(FindWindowW(nullptr, u"NoxaVELT"), window) << "child windows are not searched";
    EXPECT_EQ(FindWindowW(u"NoxaVelt", u"Other"), nullptr);
    SetWindowTextW(window, u"Other");
    // The search uses the current title, not the one given at creation.
    EXPECT_EQ(FindWindowW(u"NoxaVelt", u"Other"), window);
    DestroyWindow(window);
    EXPECT_EQ(FindWindowW(u"NoxaVelt", nullptr), nullptr);
}

// The first copy of the interface in another process: it holds the mutex and shows its window,
// then answers the parent's questions over pipes ('f': are you in front?, 'q': end).
[[noreturn]] void firstCopy(int toParent, int fromParent) {
    host::setProgramName("NoxaVeltUI");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    registerClass();
    HWND window = CreateWindowExW(0, u"NoxaVelt", u"NoxaVELT", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    // Sent only once the mutex and the window exist, so the parent can search for both as soon as
    // it has read 'r'.
    char ready = mutex && window ? 'r' : 'x';
    (void)!::write(toParent, &ready, 1);
    // Any letter but 'q' gets an answer; the end of input stops the loop as well.
    for (char c; ::read(fromParent, &c, 1) == 1 && c != 'q';) {
        // Both must hold: this process is in front, and the window in front is the one created
        // here.
        char answer = host::user::inFront() && host::user::foreground() == window ? 'y' : 'n';
        (void)!::write(toParent, &answer, 1);
    }
    ::_exit(0);
}

TEST(NamedMutex, AndWindowSearchReachAnotherProcess) {
    Device device("2026-12-21T22:28:00", "NoxaVeltUI");
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        firstCopy(up[1], down[0]);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');

    // A second copy: the name exists, the first copy's window is found and brought forward.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Closed at once, so that from here on only the child keeps the name alive. The check at the
    // end, that the name is free, depends on it.
    CloseHandle(mutex);
    HWND found = FindWindowW(u"NoxaVelt", u"NoxaVELT");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(IsWindow(found));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(found) & 1, 0u);
    EXPECT_EQ(FindWindowW(u"NoxaVelt", u"Autre"), nullptr);
    // The low bit of a window handle is clear, as checked above, so it can carry a request: the
    // journal notes it as with-owned, and the foreground is still the plain handle.
    EXPECT_TRUE(SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(found) | 1)));
    EXPECT_EQ(host::user::foreground(), found);
    auto journal = device.journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.back().find("NoxaVeltUI SetForegroundWindow class=NoxaVelt title=\"NoxaVELT\" "
                                  "program=NoxaVeltUI with-owned"),
              std::string::npos)
        << journal.back();
    EXPECT_FALSE(host::user::inFront()) << "the window in front is the other process's";

    c = 'f';
    ASSERT_EQ(::write(down[1], &c, 1), 1);
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    EXPECT_EQ(c, 'y') << "the first copy learns it is in front";

    // Once the first copy has ended, its name, window and foreground are gone with it.
    c = 'q';
    // The child ends without closing its mutex or destroying its window, so the checks below show
    // that the end of the process alone removes them. Waiting for it first keeps them from running
    // too early.
    ASSERT_EQ(::write(down[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(FindWindowW(u"NoxaVelt", u"NoxaVELT"), nullptr);
    EXPECT_FALSE(IsWindow(found));
    EXPECT_EQ(host::user::foreground(), nullptr);
    EXPECT_FALSE(SetForegroundWindow(found));
    CreateMutexW(nullptr, FALSE, u"NoxaVelt");
    EXPECT_EQ(GetLastError(), 0u) << "a name held by a process that ended is free";
    for (int fd : {up[0], up[1], down[0], down[1]}) {
        ::close(fd);
    }
}

} // namespace
