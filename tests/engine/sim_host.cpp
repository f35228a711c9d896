// The host primitives over the simulated file system (see sim_host.h): a
// handle or a descriptor is a node's number; every change is recorded
// before it is applied.
#include "sim_host.h"

#include <cerrno>

#include "host.h"
#include "safe_tree.h"

namespace sim {

// Keeps one live tree of numbered nodes and a log of operations, and answers the host primitives
// from them. Primitives that look something up read the live tree directly; those that change it
// check their preconditions first, build an Op and hand it to Do, which updates the tree and
// extends the log. Flushes go the same way but leave the tree as it is. Reset replaces the tree,
// log and process id, so it comes before a scenario, while this flag keeps its value across it.
// Apply takes any Fs, so logged changes can be replayed on another copy.
bool fileSystemFlushes = true;

namespace {

Fs live;
std::vector<Op> record;
long processId = 1;

// Takes its own copy, so a caller such as NewFile can still read op.node afterwards. Applying
// comes before the push because the push moves the strings out of op.
void Do(Op op) {
    if (!op.IsBarrier())
        Apply(live, op);
    record.push_back(std::move(op));
}

// Gives -1 alike for a number out of range, a node that is not a folder and a missing name; most
// callers report all three as ENOENT.
int Child(int dir, const std::string &name) {
    if (dir < 0 || dir >= int(live.nodes.size()) || !live.nodes[size_t(dir)].folder)
        return -1;
    const auto &entries = live.nodes[size_t(dir)].entries;
    auto it = entries.find(name);
    return it == entries.end() ? -1 : it->second;
}

// The -1 serves directly as a failed handle or descriptor; functions returning bool compare it
// with 0, which yields false with errno set.
int Fail(int code) {
    errno = code;
    return -1;
}

} // namespace

// The new node is in no folder yet: the caller has to enter its number in some node's entries
// before Find or Tree can reach it.
int Fs::Add(bool folder) {
    nodes.push_back(Node{folder, {}, {}});
    return int(nodes.size()) - 1;
}

// For "a/b" the components are [0,1) and [2,3), then start is 4 and the loop ends. An empty path
// gives 0, and "a/" gives the same node as "a".
int Fs::Find(const std::string &path) const {
    int at = 0;
    for (size_t start = 0; start < path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        auto it = nodes[size_t(at)].entries.find(path.substr(start, end - start));
        if (!nodes[size_t(at)].folder || it == nodes[size_t(at)].entries.end())
            return -1;
        at = it->second;
        start = end + 1;
    }
    return at;
}

std::map<std::string, std::string> Fs::Tree(int dir) const {
    std::map<std::string, std::string> found;
    std::vector<std::pair<int, std::string>> todo{{dir, ""}};
    while (!todo.empty()) {
        // Copies the pair, since pop_back destroys the element it came from.
        auto [node, prefix] = todo.back();
        todo.pop_back();
        for (const auto &[name, child] : nodes[size_t(node)].entries) {
            if (nodes[size_t(child)].folder) {
                // A folder "a" holding a file "f" yields "a/" with no bytes and "a/f" with the
                // file's; the trailing slash keeps even an empty folder visible and distinct from
                // a file.
                found[prefix + name + "/"] = "";
                todo.emplace_back(child, prefix + name + "/");
            } else {
                found[prefix + name] = nodes[size_t(child)].data;
            }
        }
    }
    return found;
}

void Apply(Fs &fs, const Op &op) {
    switch (op.kind) {
    case Op::MakeFile:
    case Op::MakeFolder:
        // Node numbers come from the record, so a replay that leaves out earlier creations must
        // fill the gap: with 3 nodes and op.node 5, nodes 3, 4 and 5 are added, the first two
        // reachable from no folder.
        while (fs.nodes.size() <= size_t(op.node))
            fs.nodes.push_back(Node{});
        fs.nodes[size_t(op.node)].folder = op.kind == Op::MakeFolder;
        fs.nodes[size_t(op.dir)].entries[op.name] = op.node;
        break;
    case Op::Write:
        fs.nodes[size_t(op.node)].data += op.bytes;
        break;
    case Op::Truncate:
        fs.nodes[size_t(op.node)].data.resize(size_t(op.size));
        break;
    case Op::Rename: {
        auto &entries = fs.nodes[size_t(op.node)].entries;
        int moved = entries.at(op.name);
        // Erased before the new name is set, so renaming an entry to its own name keeps it. An
        // entry already at the new name is overwritten, but its node stays in the vector.
        entries.erase(op.name);
        entries[op.to] = moved;
        break;
    }
    case Op::Remove:
        // Only the name goes. The node keeps its number and bytes, so a descriptor still held on
        // it goes on working and no later node gets the same number.
        fs.nodes[size_t(op.node)].entries.erase(op.name);
        break;
    default:
        break;
    }
}

void Reset(const Fs &fs, long pid) {
    live = fs;
    record.clear();
    processId = pid;
}

Fs &Live() {
    return live;
}

const std::vector<Op> &Record() {
    return record;
}

bool Write(int fd, const std::string &bytes) {
    Op op(Op::Write);
    op.node = fd;
    op.bytes = bytes;
    Do(op);
    return true;
}

} // namespace sim

namespace host {

using sim::Op;

bool IsSafeComponent(std::string_view) {
    return true;
}
std::string FoldName(std::string_view name) {
    return std::string(name);
}
long ProcessId() {
    return sim::processId;
}

// "/a/b" gives the rest "a/b" and handle 0, the top folder; a path without a leading slash starts
// there too.
Handle OpenStart(const std::string &path, std::string &rest) {
    rest = path.substr(path.find_first_not_of('/'));
    return 0;
}

Handle OpenFolder(Handle dir, const std::string &name, bool) {
    int child = sim::Child(int(dir), name);
    if (child < 0)
        return sim::Fail(ENOENT);
    return sim::live.nodes[size_t(child)].folder ? child : sim::Fail(ENOTDIR);
}

bool MakeFolder(Handle dir, const std::string &name) {
    if (sim::Child(int(dir), name) >= 0)
        return sim::Fail(EEXIST) == 0;
    Op op(Op::MakeFolder);
    op.dir = int(dir);
    op.name = name;
    // The next free index: Apply then grows the vector by exactly this one node.
    op.node = int(sim::live.nodes.size());
    sim::Do(op);
    return true;
}

// Both handles are the same number, which is sound because Close releases nothing.
Handle Duplicate(Handle handle) {
    return handle;
}
void Close(Handle) {}

bool Inspect(Handle dir, const std::string &name, EntryInfo &info) {
    int child = sim::Child(int(dir), name);
    if (child < 0)
        return sim::Fail(ENOENT) == 0;
    const sim::Node &node = sim::live.nodes[size_t(child)];
    info = EntryInfo();
    info.kind = node.folder ? Kind::Folder : Kind::File;
    info.size = static_cast<long long>(node.data.size());
    return true;
}

bool InspectFile(int fd, EntryInfo &info) {
    info = EntryInfo();
    info.kind = Kind::File;
    info.size = static_cast<long long>(sim::live.nodes[size_t(fd)].data.size());
    return true;
}

// Passes the whole content in a single call, and makes no call for an empty file. A folder
// succeeds too, with only info filled in.
bool ReadFile(Handle dir, const std::string &name, EntryInfo &info, TakeBytes take, void *context) {
    if (!Inspect(dir, name, info))
        return false;
    const std::string &data = sim::live.nodes[size_t(sim::Child(int(dir), name))].data;
    if (info.kind == Kind::File && !data.empty())
        take(context, data.data(), data.size());
    return true;
}

bool ListFolder(Handle dir, std::vector<std::string> &names) {
    names.clear();
    for (const auto &entry : sim::live.nodes[size_t(dir)].entries)
        names.push_back(entry.first);
    return true;
}

int NewFile(Handle dir, const std::string &name, uint32_t) {
    if (sim::Child(int(dir), name) >= 0)
        return sim::Fail(EEXIST);
    Op op(Op::MakeFile);
    op.dir = int(dir);
    op.name = name;
    op.node = int(sim::live.nodes.size());
    sim::Do(op);
    return op.node;
}

bool CreatesWithMode(uint32_t) {
    return true;
}

bool Rename(Handle dir, const std::string &from, const std::string &to, bool replace, bool) {
    int moved = sim::Child(int(dir), from), there = sim::Child(int(dir), to);
    if (moved < 0)
        return sim::Fail(ENOENT) == 0;
    // A folder at the target is refused even with replace set. Checking here, before anything is
    // recorded, also ensures that Apply finds the old name.
    if (there >= 0 && (!replace || sim::live.nodes[size_t(there)].folder))
        return sim::Fail(replace ? EISDIR : EEXIST) == 0;
    Op op(Op::Rename);
    op.node = int(dir);
    op.name = from;
    op.to = to;
    op.replace = replace;
    sim::Do(op);
    return true;
}

bool Remove(Handle dir, const std::string &name, bool folder) {
    int child = sim::Child(int(dir), name);
    if (child < 0)
        return sim::Fail(ENOENT) == 0;
    const sim::Node &node = sim::live.nodes[size_t(child)];
    // The caller's idea of the entry's type must match, and a folder must be empty, so no removal
    // in the record drops a whole subtree.
    if (node.folder != folder)
        return sim::Fail(folder ? ENOTDIR : EISDIR) == 0;
    if (folder && !node.entries.empty())
        return sim::Fail(ENOTEMPTY) == 0;
    Op op(Op::Remove);
    op.node = int(dir);
    op.name = name;
    sim::Do(op);
    return true;
}

bool MakeSymlink(Handle, const std::string &, const std::string &, const EntryAttributes &) {
    return sim::Fail(ENOTSUP) == 0;
}
bool MakeHardLink(Handle, const std::string &, Handle, const std::string &) {
    return sim::Fail(ENOTSUP) == 0;
}
bool ApplyToFile(int, const EntryAttributes &) {
    return true;
}
bool ApplyToFolder(Handle, const EntryAttributes &) {
    return true;
}

// Opens what is there with its bytes kept, or creates it; only the creation leaves an operation in
// the record.
Handle OpenHeld(Handle dir, const char *name) {
    int child = sim::Child(int(dir), name);
    if (child >= 0)
        return child;
    return NewFile(dir, name, 0600);
}

std::string NotOwnFile(Handle) {
    return std::string();
}

bool ReadAll(Handle file, std::string &text) {
    text = sim::live.nodes[size_t(file)].data;
    return true;
}

bool Truncate(Handle file, long long size) {
    Op op(Op::Truncate);
    op.node = int(file);
    op.size = size;
    sim::Do(op);
    return true;
}

bool Append(Handle file, std::string_view text) {
    return sim::Write(int(file), std::string(text));
}

void RemoveHeld(Handle dir, const char *name, Handle) {
    Remove(dir, name, false);
}

// Changes no bytes; what counts is the flush's place in the record relative to the writes around
// it.
bool SyncData(Handle file) {
    Op op(Op::SyncData);
    op.node = int(file);
    sim::Do(op);
    return true;
}

bool SyncFolder(Handle dir) {
    Op op(Op::SyncFolder);
    op.node = int(dir);
    sim::Do(op);
    return true;
}

bool CloseFile(int, bool) {
    return true;
}

unsigned RemovalThreads() {
    return 0; // the simulator records one thread's calls
}

void StopFlushing() {}

bool SyncFileSystem(Handle) {
    // With the flag off the caller still sees success, and only the record lacks the barrier.
    if (sim::fileSystemFlushes)
        sim::Do(Op(Op::SyncAll));
    return true;
}

} // namespace host
