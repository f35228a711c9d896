// A file system in memory behind the safe tree's host primitives (host.h),
// for the crash simulator: every change and every flush that the tree asks
// for is recorded, so that the states a power loss could leave can be built
// again from the record.
#ifndef TESTS_ENGINE_SIM_HOST_H
#define TESTS_ENGINE_SIM_HOST_H

#include <map>
#include <string>
#include <vector>

namespace sim {

// An entry: a folder (its entries by name, each a node's number) or a file.
struct Node {
    bool folder = false;
    std::map<std::string, int> entries;
    std::string data;
};

// Node 0 is the top folder ("/").
struct Fs {
    std::vector<Node> nodes{Node{true, {}, {}}};
    int Add(bool folder);
    // The node at a path of '/'-separated components from the top; -1: none.
    int Find(const std::string &path) const;
    // Path -> bytes of every file beneath `dir`, and "PATH/" for each folder.
    std::map<std::string, std::string> Tree(int dir) const;
};

struct Op {
    enum Kind {
        MakeFile,
        MakeFolder,
        Write,
        Truncate,
        Rename,
        Remove,
        SyncData,
        SyncFolder,
        SyncAll
    };
    explicit Op(Kind what) : kind(what) {}
    Kind kind;
    int node = -1;    // the entry made, written, flushed; the folder of a rename or removal
    int dir = -1;     // the folder an entry is made in
    std::string name; // made, renamed from, removed
    std::string to;   // renamed to
    bool replace = false;
    std::string bytes;  // written
    long long size = 0; // truncated to
    bool IsBarrier() const { return kind >= SyncData; }
    bool IsData() const { return kind == Write || kind == Truncate; }
};

// The file system the host primitives act on; the record starts empty.
void Reset(const Fs &fs, long pid);
Fs &Live();
const std::vector<Op> &Record();
// Applies a recorded change (not a flush) to `fs`.
void Apply(Fs &fs, const Op &op);
// Appends to a file through a descriptor of CreateTemporary.
bool Write(int fd, const std::string &bytes);
// While false, the flush of the whole file system (the one wait before the
// commit) is not done, as before commits were durable.
extern bool fileSystemFlushes;

} // namespace sim

#endif
