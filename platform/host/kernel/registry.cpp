// registry.cpp - the table of records the device's processes share under <root>/run/, one file guarded by flock.
#include "registry.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host::run {

namespace {

std::string hex(const std::string& bytes) {
    if (bytes.empty()) {
        return "-";
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Decodes hex(); a name that is not even-length hex is no name (a garbled record is dropped).
bool unhex(const std::string& text, std::string& out) {
    out.clear();
    if (text == "-") {
        return true;
    }
    if (text.size() % 2) {
        return false;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high << 4 | low);
    }
    return true;
}

std::string runFolder() { return deviceRoot() + "/run"; }

// Holds the registry lock for one operation; `create` makes the run folder when missing.
class Locked {
public:
    explicit Locked(bool create) {
        std::string folder = runFolder();
        if (create) {
            ::mkdir(deviceRoot().c_str(), 0755);
            ::mkdir(folder.c_str(), 0755);
        }
        fd_ = ::open((folder + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~Locked() {
        if (fd_ >= 0) {
            ::close(fd_); // releases the lock
        }
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    bool ok() const { return fd_ >= 0; }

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
            std::string a, b, c;
            if (kind.size() != 1 || !(fields >> r.pid >> r.start >> std::hex >> r.handle >> std::dec >> r.order >> a >> b >> c)) {
                continue;
            }
            r.kind = kind[0];
            if (!unhex(a, r.program) || !unhex(b, r.name) || !unhex(c, r.detail)) {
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
            std::ofstream out(temp, std::ios::trunc);
            out << "Z " << table.counter << '\n';
            for (const auto& r : table.records) {
                out << r.kind << ' ' << r.pid << ' ' << r.start << ' ' << std::hex << r.handle
                    << std::dec << ' ' << r.order << ' ' << hex(r.program) << ' ' << hex(r.name)
                    << ' ' << hex(r.detail) << '\n';
            }
        }
        ::rename(temp.c_str(), path.c_str());
    }

private:
    int fd_ = -1;
};

} // namespace

void update(bool create, const std::function<bool(Table&)>& change) {
    Locked lock(create);
    if (!lock.ok()) {
        return;
    }
    Table table = lock.read();
    if (change(table)) {
        lock.write(table);
    }
}

Table snapshot() {
    Locked lock(false);
    return lock.ok() ? lock.read() : Table{};
}

void writeValue(const std::string& name, const std::string& text) {
    Locked lock(true);
    if (!lock.ok()) {
        return;
    }
    std::string path = runFolder() + "/" + name;
    {
        std::ofstream out(path + ".new", std::ios::trunc);
        out << text << '\n';
    }
    ::rename((path + ".new").c_str(), path.c_str());
}

std::string readValue(const std::string& name) {
    Locked lock(false);
    if (!lock.ok()) {
        return {};
    }
    std::ifstream in(runFolder() + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
}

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
        r.order = ++table.counter;
        r.program = programName();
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

} // namespace host::run
