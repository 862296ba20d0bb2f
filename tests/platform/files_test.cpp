// files_test.cpp - device files: dispositions, share modes in one process and across two, I/O,
// handles.
#include "sharedtable.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using host::testing::Device;

// Access rights and share modes are bit masks, so R | W asks for both and the rule below can test
// each right with &.
constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
// Access 0 is in the list because such an open asks for neither reading nor writing and so
// conflicts with nothing. Four accesses and four share modes make 16 kinds of open, and each
// matrix below tries all 256 ordered pairs.
constexpr DWORD accesses[] = {0, R, W, R | W};
constexpr DWORD shares[] = {0, SR, SW, SR | SW};

// The same path twice: the device helpers take the narrow string, CreateFileW the wide one. Change
// both together, or the content checks look at a different file from the one the tests open.
constexpr const char* filePath = "\\Storage\\file.cfg";
constexpr const WCHAR* fileWide = u"\\Storage\\file.cfg";

// Win32's rule for a second open of a file that is already open, written down on its own.
bool secondOpenAllowed(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
    // An open without read or write access neither hinders another open nor is hindered, whatever
    // either one shares.
    if (access1 == 0 || access2 == 0) {
        return true;
    }
    // Each right the second open asks for must be shared by the first. First R sharing SR, second
    // W sharing SR | SW: W needs SW in share1, which is absent, so the second open is refused.
    bool firstAllowsSecond = (!(access2 & R) || (share1 & SR)) && (!(access2 & W) || (share1 & SW));
    // The rule also runs backwards: the newcomer must share the rights already in use. First R | W
    // sharing SR, second R: with share2 = SR the result is a refusal, because the first open's W
    // is not shared; with SR | SW both directions hold and the open succeeds.
    bool secondAllowsFirst = (!(access1 & R) || (share2 & SR)) && (!(access1 & W) || (share2 & SW));
    return firstAllowsSecond && secondAllowsFirst;
}

// The default disposition neither creates nor truncates, so the share tests can open the file over
// and over without altering it. Callers read GetLastError straight after this call, so nothing
// that could change it belongs after CreateFileW.
HANDLE openFile(const WCHAR* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Names one cell of a matrix in a failure message; R | W sharing SR prints as access c0000000
// share 1.
std::string describe(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
    char text[96];
    std::snprintf(text, sizeof text, "first access %08x share %u, second access %08x share %u",
                  access1, share1, access2, share2);
    return text;
}

// What an open gave: a handle, or the last error of a refusal.
struct Outcome {
    bool valid;
    // Checked only when valid is false; after a successful open it is just whatever the last error
    // was at that moment.
    DWORD error;
};

// Turns the rule's answer into expectations. A refusal must carry the sharing violation, so an
// open that failed for another reason, such as a file not found, does not pass as a correct
// refusal.
void expectOpen(const Outcome& got, bool allowed) {
    if (allowed) {
        EXPECT_TRUE(got.valid);
    } else {
        EXPECT_FALSE(got.valid);
        EXPECT_EQ(got.error, DWORD{ERROR_SHARING_VIOLATION});
    }
}

// Each test starts with a new fixture, so the file holds these 11 bytes whatever an earlier test
// did to it. Several tests count offsets in this text or compare the file with it to show that
// nothing changed.
class Files : public ::testing::Test {
  protected:
    Files() {
        device.makeFolder("\\Storage");
        device.writeFile(filePath, "11000/22:30");
    }
    Device device;
};

// ---- Share modes -----------------------------------------------------------------------------

void shareModeMatrixWithinOneProcess() {
    // A plain void function rather than a test body, so that the file-lock test can run the same
    // matrix again. It has to stay void: a failing ASSERT returns from it without a value.
    for (DWORD a1 : accesses) {
        for (DWORD s1 : shares) {
            for (DWORD a2 : accesses) {
                for (DWORD s2 : shares) {
                    SCOPED_TRACE(describe(a1, s1, a2, s2));
                    HANDLE first = openFile(fileWide, a1, s1);
                    // The first open must succeed for all 16 kinds. This also shows that the
                    // previous round gave up its share modes, since a leftover exclusive open
                    // would refuse this one.
                    ASSERT_NE(first, INVALID_HANDLE_VALUE);
                    // A marker, so that a refusal which forgets to set the last error shows up
                    // instead of passing on an old sharing violation.
                    SetLastError(0xdead);
                    HANDLE second = openFile(fileWide, a2, s2);
                    // Braced initializers are evaluated from left to right, and the error is saved
                    // here before later calls can overwrite it.
                    Outcome got{second != INVALID_HANDLE_VALUE, GetLastError()};
                    expectOpen(got, secondOpenAllowed(a1, s1, a2, s2));
                    if (got.valid) {
                        EXPECT_TRUE(CloseHandle(second));
                    }
                    EXPECT_TRUE(CloseHandle(first));
                }
            }
        }
    }
}

TEST_F(Files, ShareModeMatrixWithinOneProcess) { shareModeMatrixWithinOneProcess(); }

// A second process on the same device: a forked child that opens and closes the test file on
// request, answering each request over a pipe, so no step needs a sleep.
class Peer {
  public:
    Peer() {
        int toChild[2], fromChild[2];
        // A pipe carries data one way, so requests and replies need one each. They must exist
        // before the fork for the child to inherit them.
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            ADD_FAILURE() << "pipe: " << errno;
            return;
        }
        pid_ = ::fork();
        // The child never leaves this block: it serves until its input ends and then calls _exit,
        // which skips the destructors and the stdio flush of the test program it was copied from.
        // Returning instead would run the rest of the test a second time.
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            serve(toChild[0], fromChild[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        requests_ = toChild[1];
        replies_ = fromChild[0];
        if (pid_ < 0) {
            ADD_FAILURE() << "fork: " << errno;
        }
    }
    ~Peer() {
        ::close(requests_); // the child ends on end of input
        ::close(replies_);
        // The order matters: the request pipe has to be closed before waiting, because the child
        // leaves its loop only when reading or replying fails. Waiting first would block on a
        // child that is itself waiting for a request.
        reap();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Opens the test file in the child, which keeps the handle until close().
    Outcome open(DWORD access, DWORD share) { return ask({1, access, share}); }
    void close() { ask({2, 0, 0}); }
    // Kills the child; it stays a zombie until reaped.
    void kill() {
        ::kill(pid_, SIGKILL);
        // Waits until the child is really dead, so the caller's next open cannot race with the
        // kill. WNOWAIT leaves its exit status uncollected, which is what keeps it a zombie.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    void reap() {
        // After a reap pid_ is -1, so the destructor's own call does nothing. Without this test
        // waitpid(-1) would wait for any child of the test program.
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

  private:
    // Sent as raw bytes. Both ends are the same program image after a fork, so size and layout
    // agree. op 1 opens with the given access and share; op 2 only closes and ignores them.
    struct Request {
        int op;
        DWORD access;
        DWORD share;
    };

    // Moves exactly size bytes or returns false. A pipe may deliver less than was asked for, so
    // the loop goes on from where the last call stopped, and a call interrupted by a signal is
    // repeated.
    static bool transfer(int fd, void* data, size_t size, bool reading) {
        char* p = static_cast<char*>(data);
        while (size) {
            ssize_t n = reading ? ::read(fd, p, size) : ::write(fd, p, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A read of 0 bytes means the other end has closed; for serve() that is the normal way
            // to finish.
            if (n <= 0) {
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // The child's loop: one reply for each request, sent after the work is done. When ask()
    // returns in the parent, the open or close has therefore already taken effect.
    static void serve(int in, int out) {
        HANDLE held = INVALID_HANDLE_VALUE;
        Request request{};
        while (transfer(in, &request, sizeof request, true)) {
            Outcome reply{true, 0};
            // Every request first drops the handle held so far, so the child has at most one open
            // and a new one never competes with its own predecessor. For op 2 this is the whole
            // job, and the reply stays {true, 0}.
            if (held != INVALID_HANDLE_VALUE) {
                CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
            }
            if (request.op == 1) {
                held = openFile(fileWide, request.access, request.share);
                // The last error belongs to the child, so it has to travel back with the result;
                // the parent's own GetLastError knows nothing of it.
                reply = {held != INVALID_HANDLE_VALUE, GetLastError()};
            }
            if (!transfer(out, &reply, sizeof reply, false)) {
                break;
            }
        }
    }

    Outcome ask(Request request) {
        // Preset to a refusal with error 0, so a request the child never answered does not look
        // like a successful open or like a sharing violation.
        Outcome reply{false, 0};
        if (!transfer(requests_, &request, sizeof request, false) ||
            !transfer(replies_, &reply, sizeof reply, true)) {
            ADD_FAILURE() << "the peer process does not answer";
        }
        return reply;
    }

    pid_t pid_ = -1;
    int requests_ = -1;
    int replies_ = -1;
};

void shareModeMatrixAcrossTwoProcesses() {
    // One peer serves all 256 rounds. Each round runs the pair twice with the roles swapped, so
    // both the holder's and the newcomer's side are tried in each process.
    Peer peer;
    for (DWORD a1 : accesses) {
        for (DWORD s1 : shares) {
            for (DWORD a2 : accesses) {
                for (DWORD s2 : shares) {
                    SCOPED_TRACE(describe(a1, s1, a2, s2));
                    bool allowed = secondOpenAllowed(a1, s1, a2, s2);

                    // The other process holds the first open.
                    ASSERT_TRUE(peer.open(a1, s1).valid);
                    SetLastError(0xdead);
                    HANDLE second = openFile(fileWide, a2, s2);
                    expectOpen({second != INVALID_HANDLE_VALUE, GetLastError()}, allowed);
                    if (second != INVALID_HANDLE_VALUE) {
                        CloseHandle(second);
                    }
                    // The peer must let go before the roles change, otherwise its open would still
                    // count against the first open made here.
                    peer.close();

                    // This process holds the first open.
                    HANDLE first = openFile(fileWide, a1, s1);
                    ASSERT_NE(first, INVALID_HANDLE_VALUE);
                    expectOpen(peer.open(a2, s2), allowed);
                    peer.close();
                    CloseHandle(first);
                }
            }
        }
    }
}

TEST_F(Files, ShareModeMatrixAcrossTwoProcesses) { shareModeMatrixAcrossTwoProcesses(); }

// Where run/ cannot serve, the share modes live in byte locks on the files themselves: the same
// matrices, a refused open that neither truncates nor creates, and a killed holder that leaves
// nothing locked.
TEST_F(Files, ShareModesByFileLocksWhereTheSharedTableCannotServe) {
    // Switched before any peer is forked, so that the children start from the same setting as this
    // process.
    host::shareByFileLocks(true);
    shareModeMatrixWithinOneProcess();
    shareModeMatrixAcrossTwoProcesses();
    {
        Peer holder;
        // Holder and newcomer both write but share only reading, so the open below must be
        // refused; the content check after it shows that CREATE_ALWAYS had not yet emptied the
        // file by then.
        ASSERT_TRUE(holder.open(R | W, SR).valid);
        EXPECT_EQ(openFile(fileWide, R | W, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
        EXPECT_EQ(device.readFile(filePath), "11000/22:30");
        holder.kill();
        // Sharing nothing, this open succeeds only if no trace of the killed holder's locks is
        // left. It also truncates, hence the empty content expected below.
        HANDLE h = openFile(fileWide, R | W, 0, CREATE_ALWAYS);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        EXPECT_EQ(device.readFile(filePath), "");
    }
    host::shareByFileLocks(false);
}

TEST_F(Files, RefusedOpenNeitherTruncatesNorCreates) {
    HANDLE holder = openFile(fileWide, R | W, SR); // the interface's read-and-write open
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // CREATE_NEW is not in the list: on an existing file it fails with ERROR_FILE_EXISTS, as the
    // Dispositions test shows, and would say nothing about sharing.
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS, OPEN_EXISTING}) {
        SCOPED_TRACE(disposition);
        EXPECT_EQ(openFile(fileWide, R | W, SR, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    }
    // Checked after the whole loop, so a truncation by any of the four refused opens would show
    // here.
    EXPECT_EQ(device.readFile(filePath), "11000/22:30");
    CloseHandle(holder);
}

TEST_F(Files, OpensOfDeadProcessesDoNotBlock) {
    // Two kinds of dead holder: a zombie's process id still exists, a reaped one's does not.
    // Testing only whether the id exists would take the zombie for a living holder.
    Peer zombie, reaped;
    ASSERT_TRUE(zombie.open(R | W, SR | SW).valid);
    ASSERT_TRUE(reaped.open(R | W, SR | SW).valid);
    // Both peers share everything, so they can hold the file together; this exclusive open is
    // refused while they live, which shows that their opens do count.
    EXPECT_EQ(openFile(fileWide, R | W, 0), INVALID_HANDLE_VALUE);
    zombie.kill(); // gone without closing, not yet reaped
    reaped.kill();
    reaped.reap();
    HANDLE h = openFile(fileWide, R | W, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Files, AProgramKilledInsideTheSharedTableLeavesNothingLocked) {
    // The child holds the file exclusively, then dies with SIGKILL while it holds the table's
    // mutex: the next open repairs the table and gets in at once.
    pid_t child = ::fork();
    if (child == 0) {
        HANDLE held = openFile(fileWide, R | W, 0);
        // Built after the open, so the child's entry is made before it dies. The signal ends the
        // process at once and no destructor runs.
        host::run::OpenTable table;
        ::raise(held != INVALID_HANDLE_VALUE && table.usable() ? SIGKILL : SIGTERM);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // SIGKILL is raised only if the open worked and the table was usable, SIGTERM otherwise.
    // Checking for the exact signal keeps a failed setup from passing as the case under test.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    HANDLE h = openFile(fileWide, R | W, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// ---- Dispositions and paths ------------------------------------------------------------------

TEST_F(Files, Dispositions) {
    struct Case {
        DWORD disposition;
        bool existing;
        bool opens;
        // The last error is part of the result even on success: CREATE_ALWAYS and OPEN_ALWAYS
        // report ERROR_ALREADY_EXISTS when the file was there and 0 when they made it.
        DWORD error;
        std::optional<std::string> after; // content after the close; nullopt: no file
    };
    const Case cases[] = {
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old bytes"},
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {CREATE_ALWAYS, false, true, 0, ""},
        {OPEN_EXISTING, true, true, 0, "old bytes"},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, std::nullopt},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old bytes"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {TRUNCATE_EXISTING, true, true, 0, ""},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition
                                        << (c.existing ? ", existing" : ", missing"));
        // The previous case may have left a file behind, so each one starts from none and writes
        // its own if it needs it.
        device.removeFile(filePath);
        if (c.existing) {
            device.writeFile(filePath, "old bytes");
        }
        // A nonzero marker, so the cases that expect 0 prove that a successful open sets the last
        // error itself.
        SetLastError(0xdead);
        HANDLE h = openFile(fileWide, R | W, SR, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        EXPECT_EQ(device.exists(filePath), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(device.readFile(filePath), *c.after);
        }
    }
}

TEST_F(Files, PathsThatDoNotReachAFile) {
    struct Case {
        const WCHAR* path;
        DWORD disposition;
        DWORD error;
    };
    // Each path or disposition fails before any file is opened. Valid dispositions run from 1 to
    // 5, so 0 and 6 test both edges. The folder cases give ERROR_ACCESS_DENIED except for
    // CREATE_NEW, which reports that the name exists.
    const Case cases[] = {
        {u"\\Storage\\..\\Storage\\file.cfg", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\..\\escape.cfg", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"Storage\\file.cfg", OPEN_EXISTING, ERROR_PATH_NOT_FOUND}, // relative
        {u"\\Storage\\a/b.cfg", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\Storage\\\\file.cfg", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {u"", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\IPSM\\Program Files\\NoxaVelt\\NoxaVelt.cfg", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\Storage\\file.cfg\\inner", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND}, // a file as folder
        {u"\\Storage", OPEN_EXISTING, ERROR_ACCESS_DENIED},                 // a folder
        {u"\\Storage", OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {u"\\Storage", CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {u"\\Storage", CREATE_NEW, ERROR_FILE_EXISTS},
        {u"\\", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {fileWide, 0, ERROR_INVALID_PARAMETER},
        {fileWide, 6, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << host::narrow(c.path) << " disposition " << c.disposition);
        SetLastError(0);
        EXPECT_EQ(openFile(c.path, R | W, 0, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Opens that may create a file must not create the folders leading to it.
    EXPECT_FALSE(device.exists("\\IPSM"));
    // Nothing was created next to fs/ either.
    struct stat st {};
    EXPECT_NE(::stat((device.root() + "/escape.cfg").c_str(), &st), 0);
    EXPECT_EQ(device.readFile(filePath), "11000/22:30");
}

// ---- Access, reads, writes and the file pointer ----------------------------------------------

TEST_F(Files, AccessIsEnforcedOnReadAndWrite) {
    struct Case {
        DWORD access;
        bool reads;
        bool writes;
    };
    for (const Case& c : {Case{0, false, false}, Case{R, true, false}, Case{W, false, true},
                          Case{R | W, true, true}}) {
        SCOPED_TRACE(c.access);
        HANDLE h = openFile(fileWide, c.access, SR | SW);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char buffer[4] = {};
        // Preset to a value no call here returns, so a refused read or write has to set the count
        // to 0 itself.
        DWORD count = 99;
        EXPECT_EQ(ReadFile(h, buffer, 3, &count, nullptr), c.reads ? TRUE : FALSE);
        EXPECT_EQ(count, c.reads ? 3u : 0u);
        if (!c.reads) {
            EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
        }
        count = 99;
        EXPECT_EQ(WriteFile(h, "xyz", 3, &count, nullptr), c.writes ? TRUE : FALSE);
        EXPECT_EQ(count, c.writes ? 3u : 0u);
        if (!c.writes) {
            EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
        }
        CloseHandle(h);
        // Puts back the bytes that a permitted write replaced, so the next access starts from the
        // same file.
        device.writeFile(filePath, "11000/22:30");
    }
    // Truncating asks for write access.
    EXPECT_EQ(openFile(fileWide, R, SR, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(device.readFile(filePath), "11000/22:30");
    // An open without access still tells whether the file exists.
    EXPECT_EQ(openFile(u"\\Storage\\absent.cfg", 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST_F(Files, ReadsAndWritesAreByteExactAtTheFilePointer) {
    // The comments on offsets below count from the 11 bytes of the fixture's text; the read leaves
    // the pointer at 11 and the move brings it back to 0.
    HANDLE h = openFile(fileWide, R | W, SR);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    DWORD count = 0;

    // Rewriting the first byte in place keeps the trailing ones (the one-shot disarm).
    ASSERT_TRUE(ReadFile(h, buffer, 11, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "11000/22:30");
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    ASSERT_TRUE(WriteFile(h, "0", 1, &count, nullptr));
    EXPECT_EQ(count, 1u);
    // Read back while the handle is still open: a write has to reach the file at once, not at the
    // close.
    EXPECT_EQ(device.readFile(filePath), "01000/22:30");

    // Relative moves, the end, and a short read at the end of the file.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 9u);
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "30");
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
    // At the end of the file a read succeeds with a count of 0, so callers must look at the count
    // and not only at the result.
    EXPECT_EQ(count, 0u);

    // A move before the start fails and leaves the pointer where it was.
    EXPECT_EQ(SetFilePointer(h, -12, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NEGATIVE_SEEK});
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 11u);
    EXPECT_EQ(high, 0);

    // Writing at the end appends.
    ASSERT_TRUE(WriteFile(h, "\n", 1, &count, nullptr));
    EXPECT_EQ(device.readFile(filePath), "01000/22:30\n");
    CloseHandle(h);

    // Each handle has its own pointer.
    HANDLE a = openFile(fileWide, R, SR | SW);
    HANDLE b = openFile(fileWide, R, SR | SW);
    ASSERT_TRUE(ReadFile(a, buffer, 6, &count, nullptr));
    ASSERT_TRUE(ReadFile(b, buffer, 2, &count, nullptr));
    // With one pointer for both handles b would start at offset 6 and read "22".
    EXPECT_EQ(std::string(buffer, count), "01");
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Files, CreateAlwaysThenShorterWriteLeavesOnlyTheNewBytes) {
    HANDLE h = openFile(fileWide, R | W, SR, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    // Nine bytes over a file of eleven: without the truncation the old tail would stay and the
    // file would read "00000/0:030".
    ASSERT_TRUE(WriteFile(h, "00000/0:0", 9, &count, nullptr));
    CloseHandle(h);
    EXPECT_EQ(device.readFile(filePath), "00000/0:0");
}

// ---- Handles ---------------------------------------------------------------------------------

TEST_F(Files, HandlesAndTheirClosing) {
    HANDLE first = openFile(fileWide, R, SR);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(first, nullptr);
    // Handle values are multiples of four, so the two low bits are clear.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) & 3, 0u);
    EXPECT_TRUE(CloseHandle(first));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});

    // A closed handle is not handed out again at once and is unknown to every service.
    HANDLE second = openFile(fileWide, R, SR);
    // If the value were reused at once, the stale handle would reach the new file and the calls
    // below would succeed.
    EXPECT_NE(second, first);
    char byte = 0;
    DWORD count = 0;
    EXPECT_FALSE(ReadFile(first, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_FALSE(WriteFile(first, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_EQ(SetFilePointer(first, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    for (HANDLE bogus : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(CloseHandle(bogus));
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    }

    // Resetting the device closes what is open, share entries included.
    HANDLE third = openFile(fileWide, R, SR);
    ASSERT_NE(third, INVALID_HANDLE_VALUE);
    host::resetDevice();
    EXPECT_FALSE(CloseHandle(second));
    EXPECT_FALSE(CloseHandle(third));
    // An exclusive open works only if the share entries of both second and third are gone. It also
    // shows that the reset keeps the file, since OPEN_EXISTING creates nothing.
    HANDLE again = openFile(fileWide, R | W, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(Files, CountsOpensReadsAndWrites) {
    // Zeroed so that the expected numbers cover only the calls of this test.
    host::stats() = host::Stats{};
    HANDLE h = openFile(fileWide, R | W, SR);
    openFile(u"\\Storage\\absent.cfg", R, SR); // a failed open counts too
    char buffer[4];
    DWORD count = 0;
    ReadFile(h, buffer, 4, &count, nullptr);
    WriteFile(h, "x", 1, &count, nullptr);
    WriteFile(h, "y", 1, &count, nullptr);
    CloseHandle(h);
    EXPECT_EQ(host::stats().fileOpens, 2u);
    EXPECT_EQ(host::stats().fileReads, 1u);
    EXPECT_EQ(host::stats().fileWrites, 2u);
}

} // namespace
