// registry.cpp - the device's shared records under <root>/run/, one file guarded by flock.
#include "registry.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::run {

namespace {

// Titles and names may hold spaces or newlines, which would split a record, so each byte is
// written as two hex digits: "A b" becomes "412062". An empty string becomes "-", because reading
// with >> would skip an empty field and shift the ones after it.
std::string hex(const std::string& bytes) {
    if (bytes.empty()) {
        return "-";
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable keeps the shift non-negative: byte 0xE9 gives the indexes 14 and
    // 9, where a negative char would index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    if (text == "-") {
        return out;
    }
    // Takes two digits per byte; the bound i + 1 leaves out a last digit that has no partner.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// One line of the registry. The pid and start time together identify the process. A 'W' record
// uses handle, z, program, className and title; an 'M' record uses only name.
struct Record {
    char kind = 0; // 'W' window, 'M' mutex holder
    int pid = 0;
    uint64_t start = 0;
    uint64_t handle = 0;
    uint64_t z = 0;
    std::string program, className, title, name;
};

// The counter is the last z value handed out. It is stored with the records so that z values keep
// rising across processes.
struct Table {
    uint64_t counter = 0;
    std::vector<Record> records;
};

std::string runFolder() { return deviceRoot() + "/run"; }

// Holds the registry lock for one operation; `create` makes the run folder when missing.
class Locked {
public:
    // The lock sits on a file of its own because write() replaces the registry by a rename, and a
    // lock on the replaced file would no longer keep out a process that opens the new one. Without
    // `create`, a missing folder makes the open fail and ok() returns false.
    explicit Locked(bool create) {
        std::string folder = runFolder();
        if (create) {
            ::mkdir(deviceRoot().c_str(), 0755);
            ::mkdir(folder.c_str(), 0755);
        }
        // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would
        // hold the lock beyond this object's life.
        fd_ = ::open((folder + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            // A signal can interrupt the wait for the lock, so EINTR tries again.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~Locked() {
        if (fd_ >= 0) {
            ::close(fd_); // releases the lock
        }
    }
    // A copy would close the same descriptor a second time and end the lock early.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    bool ok() const { return fd_ >= 0; }

    // Records of ended processes are left out here, so the next write() drops them from the file.
    // A missing file gives an empty table with counter 0, and a line of unknown kind or with too
    // few fields is skipped.
    Table read() const {
        Table table;
        std::ifstream in(runFolder() + "/registry");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            Record r;
            if (kind == "Z") {
                fields >> table.counter;
                continue;
            }
            std::string a, b, c, d;
            // The field order and number bases must match write(): the handle is hexadecimal and
            // the other numbers decimal. std::hex stays in force on a stream until std::dec ends
            // it.
            if (kind == "W" && fields >> r.pid >> r.start >> std::hex >> r.handle >> std::dec >> r.z >> a >> b >> c) {
                r.kind = 'W';
                r.program = unhex(a);
                r.className = unhex(b);
                r.title = unhex(c);
            } else if (kind == "M" && fields >> r.pid >> r.start >> d) {
                r.kind = 'M';
                r.name = unhex(d);
            } else {
                continue;
            }
            if (processRuns(r.pid, r.start)) {
                table.records.push_back(std::move(r));
            }
        }
        return table;
    }

    void write(const Table& table) const {
        std::string path = runFolder() + "/registry";
        std::string temp = path + ".new";
        {
            // The inner block closes and flushes the stream before the rename puts the new file in
            // place. One fixed temporary name is enough because the callers hold the lock.
            std::ofstream out(temp, std::ios::trunc);
            out << "Z " << table.counter << '\n';
            for (const auto& r : table.records) {
                if (r.kind == 'W') {
                    out << "W " << r.pid << ' ' << r.start << ' ' << std::hex << r.handle << std::dec
                        << ' ' << r.z << ' ' << hex(r.program) << ' ' << hex(r.className) << ' '
                        << hex(r.title) << '\n';
                } else {
                    out << "M " << r.pid << ' ' << r.start << ' ' << hex(r.name) << '\n';
                }
            }
        }
        ::rename(temp.c_str(), path.c_str());
    }

private:
    int fd_ = -1;
};

uint64_t handleValue(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// Reads, changes and writes under one lock, so changes by two processes cannot overwrite each
// other. `change` returns whether it altered the table; on false the file stays as it is.
template <class Change> void update(bool create, Change change) {
    Locked lock(create);
    if (!lock.ok()) {
        return;
    }
    Table table = lock.read();
    if (change(table)) {
        lock.write(table);
    }
}

} // namespace

// The pid is the upper 32 bits of the handle: 0x000004D200000001 gives 0x4D2, which is 1234.
int processOf(HWND window) { return static_cast<int>(handleValue(window) >> 32); }

bool processAlive(int pid) { return pid == ::getpid() || processStart(pid) != 0; }

void addWindow(HWND window, const std::u16string& className, const std::u16string& title) {
    update(true, [&](Table& table) {
        Record r;
        r.kind = 'W';
        r.pid = ::getpid();
        r.start = ownProcessStart();
        r.handle = handleValue(window);
        // The raised counter exceeds the z values handed out before, so a new window starts in
        // front.
        r.z = ++table.counter;
        r.program = programName();
        r.className = narrow(className.c_str());
        r.title = narrow(title.c_str());
        table.records.push_back(std::move(r));
        return true;
    });
}

void setWindowTitle(HWND window, const std::u16string& title) {
    update(false, [&](Table& table) {
        for (auto& r : table.records) {
            if (r.kind == 'W' && r.handle == handleValue(window)) {
                r.title = narrow(title.c_str());
                return true;
            }
        }
        return false;
    });
}

void raiseWindow(HWND window) {
    update(false, [&](Table& table) {
        for (auto& r : table.records) {
            if (r.kind == 'W' && r.handle == handleValue(window)) {
                // Only the raised window gets a new number; the others keep their order. With z
                // values 3 and 5 and the counter at 5, raising the first makes it 6.
                r.z = ++table.counter;
                return true;
            }
        }
        return false;
    });
}

void removeWindow(HWND window) {
    update(false, [&](Table& table) {
        auto before = table.records.size();
        std::erase_if(table.records, [&](const Record& r) { return r.kind == 'W' && r.handle == handleValue(window); });
        return table.records.size() != before;
    });
}

std::vector<WindowEntry> windows() {
    std::vector<WindowEntry> out;
    Locked lock(false);
    if (!lock.ok()) {
        return out;
    }
    // The loop's reference to the member keeps the whole temporary Table alive until the loop
    // ends.
    for (const auto& r : lock.read().records) {
        if (r.kind == 'W') {
            out.push_back({reinterpret_cast<HWND>(static_cast<uintptr_t>(r.handle)), r.pid, r.z, r.program,
                           widen(r.className), widen(r.title)});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.z > b.z; });
    return out;
}

// Keeps at most one record per process and name, so a repeated call adds nothing and a single
// release ends the hold. Holders that have ended were already left out by read().
bool holdMutexName(const std::string& name) {
    bool existed = false;
    update(true, [&](Table& table) {
        bool mine = false;
        for (const auto& r : table.records) {
            if (r.kind == 'M' && r.name == name) {
                existed = true;
                mine = mine || r.pid == ::getpid();
            }
        }
        if (mine) {
            return false;
        }
        Record r;
        r.kind = 'M';
        r.pid = ::getpid();
        r.start = ownProcessStart();
        r.name = name;
        table.records.push_back(std::move(r));
        return true;
    });
    return existed;
}

void releaseMutexName(const std::string& name) {
    update(false, [&](Table& table) {
        auto before = table.records.size();
        std::erase_if(table.records, [&](const Record& r) { return r.kind == 'M' && r.name == name && r.pid == ::getpid(); });
        return table.records.size() != before;
    });
}

// The foreground has its own file but shares the registry's lock. The start time is stored beside
// the pid so that foreground() can tell this process from a later one with the same pid.
void setForeground(HWND window) {
    Locked lock(true);
    if (!lock.ok()) {
        return;
    }
    int pid = processOf(window);
    uint64_t start = pid == ::getpid() ? ownProcessStart() : processStart(pid);
    std::string path = runFolder() + "/foreground";
    {
        std::ofstream out(path + ".new", std::ios::trunc);
        out << std::hex << handleValue(window) << std::dec << ' ' << pid << ' ' << start << '\n';
    }
    ::rename((path + ".new").c_str(), path.c_str());
}

HWND foreground() {
    Locked lock(false);
    if (!lock.ok()) {
        return nullptr;
    }
    std::ifstream in(runFolder() + "/foreground");
    uint64_t handle = 0;
    int pid = 0;
    uint64_t start = 0;
    if (!(in >> std::hex >> handle >> std::dec >> pid >> start) || !processRuns(pid, start)) {
        return nullptr;
    }
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

} // namespace host::run
