// table_crash_test.cpp - programs ended at each store into the shared table during an open, a close, a record change, a mutex name and a repair: the next program finds the table whole and the share rules kept, within a bounded time.
#include "records.h"
#include "sharedtable.h"
#include "tablelayout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
const WCHAR* const parentsFile = u"\\Storage\\parent.cfg";
const WCHAR* const contested = u"\\Storage\\contested.cfg";
const WCHAR* const other = u"\\Storage\\other.cfg";

HANDLE openExclusively(const WCHAR* path) {
    return CreateFileW(path, RW, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A device folder of its own, for this program and the programs it forks.
class CrashTest : public ::testing::Test {
  protected:
    CrashTest() {
        char pattern[] = "/tmp/pocketpc-crash-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        fs::create_directories(root_ + "/fs/Storage");
        host::setDeviceRoot(root_);
        held_ = openExclusively(parentsFile);
        host::run::addRecord('P', 1, u"the parent's", u"record");
    }
    ~CrashTest() override {
        CloseHandle(held_);
        host::setDeviceRoot("/nonexistent-device");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // After a program ended inside the table: within a bound, the table is whole, the parent's
    // open and record are kept, and the ended program's open of the contested file is gone.
    void expectWholeAndKept() {
        auto start = std::chrono::steady_clock::now();
        const char* fault = host::run::tableFault();
        EXPECT_EQ(fault ? fault : "", std::string());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        pid_t child = ::fork();
        if (child == 0) {
            HANDLE parents = openExclusively(parentsFile);
            DWORD error = GetLastError();
            HANDLE free = openExclusively(contested);
            ::_exit(parents == INVALID_HANDLE_VALUE && error == ERROR_SHARING_VIOLATION &&
                            free != INVALID_HANDLE_VALUE
                        ? 0
                        : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the share rules are not kept";
        auto records = host::run::records('P');
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].nameText(), u"the parent's");
        EXPECT_EQ(records[0].detailText(), u"record");
    }

    std::string state() const { return root_ + "/run/state"; }

    HANDLE held_ = INVALID_HANDLE_VALUE;

  private:
    std::string root_;
};

// Runs `operation` in a new program of the device, ended at its n-th store into the table
// (after `prepare`, whose stores are not counted); whether it ended there.
bool endedAtStore(unsigned n, void (*prepare)(), void (*operation)()) {
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(10);
        prepare();
        host::run::crashAtStore(n);
        operation();
        host::run::crashAtStore(0);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the program did not end by itself";
        return false;
    }
    if (WEXITSTATUS(status) == host::run::lockLetGoExitCode) {
        ADD_FAILURE() << "a store let the lock's word go while the program held the lock";
    }
    return WEXITSTATUS(status) == host::run::crashExitCode;
}

struct Operation {
    const char* what;
    void (*prepare)();
    void (*operation)();
};

HANDLE first = nullptr;

const Operation operations[] = {
    {"an open", [] { CloseHandle(openExclusively(other)); }, [] { openExclusively(contested); }},
    {"a close that moves an entry",
     [] {
         first = openExclusively(contested);
         openExclusively(other);
     },
     [] { CloseHandle(first); }},
    {"a record added, changed, raised and selected",
     [] { CloseHandle(openExclusively(other)); },
     [] {
         host::run::addRecord('W', 7, u"class", u"title");
         host::run::setRecordDetail('W', 7, u"a title of another length");
         host::run::raiseRecord('W', 7);
         host::run::selectRecord('W', 7);
     }},
    {"a record removed from the front",
     [] {
         host::run::addRecord('W', 7, u"one", u"");
         host::run::addRecord('W', 8, u"two", u"");
     },
     [] { host::run::removeRecord('W', 7); }},
    {"a garbled header made whole",
     [] {
         CloseHandle(openExclusively(other));
         std::string state = std::string(host::deviceRoot().c_str()) + "/run/state";
         int fd = ::open(state.c_str(), O_WRONLY | O_CLOEXEC);
         const uint32_t garbled = 0xdeadbeef;
         (void)!::pwrite(fd, &garbled, sizeof garbled, 0); // over the magic
         ::close(fd);
     },
     [] { openExclusively(contested); }},
    {"a mutex name made and let go",
     [] { CloseHandle(openExclusively(other)); },
     [] { CloseHandle(CreateMutexW(nullptr, FALSE, u"a name")); }},
};

TEST_F(CrashTest, AProgramEndedAtAnyStoreLeavesTheTableWholeAndTheRulesKept) {
    for (const Operation& op : operations) {
        unsigned n = 1;
        for (; n < 200 && endedAtStore(n, op.prepare, op.operation); ++n) {
            SCOPED_TRACE(std::string(op.what) + ", ended at store " + std::to_string(n));
            expectWholeAndKept();
        }
        EXPECT_GT(n, 1u) << op.what << " makes no store";
        EXPECT_LT(n, 200u) << op.what << " never ends";
        expectWholeAndKept(); // and once it ran to its end
    }
}

// A program that takes over from one ended inside a change it had announced carries the change
// out; ended itself at each store of that repair, the next one still finds the table whole.
TEST_F(CrashTest, AProgramEndedInsideTheRepairOfAnotherLeavesItToTheNext) {
    // The announced move of a close, left by a program ended after its announcement.
    const size_t intentOp = offsetof(host::run::Table, header.intent.op);
    std::string image;
    for (unsigned n = 1; n < 100 && image.empty(); ++n) {
        ASSERT_TRUE(endedAtStore(n, operations[1].prepare, operations[1].operation));
        int fd = ::open(state().c_str(), O_RDONLY | O_CLOEXEC);
        uint32_t op = 0;
        ASSERT_EQ(::pread(fd, &op, sizeof op, static_cast<off_t>(intentOp)), 4);
        if (op == host::run::moveOpen) {
            image.resize(host::run::tableBytes());
            ASSERT_EQ(::pread(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
        }
        ::close(fd);
        if (image.empty()) {
            expectWholeAndKept(); // not there yet: made whole, and tried one store further
        }
    }
    ASSERT_FALSE(image.empty()) << "no close announced a move";
    auto restore = [&] {
        int fd = ::open(state().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
        ::close(fd);
    };
    unsigned n = 1;
    for (; n < 100; ++n) {
        restore();
        if (!endedAtStore(n, [] {}, [] { host::run::records('W', nullptr, 0); })) {
            break;
        }
        SCOPED_TRACE("the repair ended at store " + std::to_string(n));
        expectWholeAndKept();
    }
    EXPECT_GT(n, 2u) << "the repair makes its stores";
    expectWholeAndKept();
}

} // namespace
