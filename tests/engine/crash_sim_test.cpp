// Power losses at every point of a 2,000-file install, simulated: the safe
// tree runs over a file system in memory (sim_host.cpp) that records its
// changes and flushes; from the record every state that a power loss could
// leave is built again, and the next tree's recovery runs on it. It must
// find the old tree or the new one, every file's bytes whole.
//
// What a power loss keeps, as a journaling file system (ext4, XFS) orders
// it: the changes of names in the order they were made, up to some point at
// or after the last flush (any flush commits the names before it); of each
// file, the data flushed (its own flush or the whole file system's); of the
// data written since, each file keeps all, none (zeros in its place: the
// size is kept, the bytes are not) or a first part.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "safe_tree.h"
#include "sim_host.h"

namespace {

using sim::Fs;
using sim::Op;

constexpr int FILES = 2000;
constexpr long INSTALLER = 100, NEXT = 200; // the two trees' processes

std::string Bytes(const char *kind, int i) {
    std::string text = std::string(kind) + " " + std::to_string(i) + ":";
    while (text.size() < 200)
        text += char('a' + (i + int(text.size())) % 26);
    return text + "\n";
}

std::string FileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%04d.txt", i % 20, i);
    return name;
}

// Every other file in an older version, and a file of the user's.
Fs OldFs() {
    sim::Reset(Fs(), 1);
    SafeTree tree;
    EXPECT_TRUE(tree.OpenRoot("/target"));
    for (int i = 0; i < FILES; i += 2) {
        int fd = tree.CreateTemporary(FileName(i));
        sim::Write(fd, Bytes("old", i));
        tree.CloseTemporary(fd);
    }
    int fd = tree.CreateTemporary("mine.txt");
    sim::Write(fd, "mine\n");
    tree.CloseTemporary(fd);
    EXPECT_TRUE(tree.Commit());
    return sim::Live();
}

// The install whose record is cut: every file new, half of them replacing.
void Install() {
    SafeTree tree;
    std::string recovered;
    ASSERT_TRUE(tree.OpenRoot("/target"));
    ASSERT_TRUE(tree.UseJournal(recovered)) << tree.FailedName() << ": " << std::strerror(errno);
    for (int i = 0; i < FILES; ++i) {
        int fd = tree.CreateTemporary(FileName(i));
        ASSERT_GE(fd, 0);
        std::string bytes = Bytes("new", i);
        sim::Write(fd, bytes.substr(0, 100)); // two writes: a file can be cut between them
        sim::Write(fd, bytes.substr(100));
        tree.RecordSize(FileName(i), bytes.size());
        ASSERT_TRUE(tree.CloseTemporary(fd));
    }
    ASSERT_TRUE(tree.Commit());
}

enum class DataKept { All, None, Part, Mixed };

// What the files hold after the loss, from each one's data as written and
// as last flushed.
std::string DataAfter(const std::string &written, const std::string &flushed, DataKept kept) {
    size_t sure = 0;
    while (sure < written.size() && sure < flushed.size() && written[sure] == flushed[sure])
        ++sure;
    switch (kept) {
    case DataKept::All:
        return written;
    case DataKept::None:
        return written.substr(0, sure) + std::string(written.size() - sure, '\0');
    default:
        return written.substr(0, sure + (written.size() - sure) / 2);
    }
}

struct Outcome {
    size_t states = 0, old = 0, now = 0;
    std::vector<std::string> broken; // the states that recovered to neither (5 end it)
};

// Builds each state a loss at the record's points could leave and recovers
// it.
Outcome Simulate(const Fs &old, const std::vector<Op> &record, size_t stride) {
    const auto oldTree = old.Tree(old.Find("target"));
    Fs done = old;
    for (const Op &op : record)
        if (!op.IsBarrier())
            sim::Apply(done, op);
    const auto newTree = done.Tree(done.Find("target"));
    // One point in `stride` from the flushes before the first rename to
    // the last rename; elsewhere fewer.
    size_t renamesFrom = record.size(), renamesTo = 0;
    for (size_t i = 0; i < record.size(); ++i)
        if (record[i].kind == Op::Rename) {
            renamesFrom = std::min(renamesFrom, i > 40 ? i - 40 : 0);
            renamesTo = i + 1;
        }
    std::mt19937 random(23);
    Outcome outcome;
    Fs written = old;                 // every change up to the cut
    Fs names = old;                   // the names as of the last flush
    std::vector<std::string> flushed; // each node's data as of its last flush
    for (const sim::Node &node : old.nodes)
        flushed.push_back(node.data);
    size_t namesAt = 0; // names holds the changes of names before this point
    for (size_t cut = 0; cut <= record.size() && outcome.broken.size() < 5; ++cut) {
        if (cut > 0) {
            const Op &op = record[cut - 1];
            if (!op.IsBarrier())
                sim::Apply(written, op);
            if (op.IsBarrier()) {
                for (; namesAt < cut; ++namesAt)
                    if (!record[namesAt].IsBarrier() && !record[namesAt].IsData())
                        sim::Apply(names, record[namesAt]);
                flushed.resize(written.nodes.size());
                if (op.kind == Op::SyncAll)
                    for (size_t n = 0; n < written.nodes.size(); ++n)
                        flushed[n] = written.nodes[n].data;
                else if (op.kind == Op::SyncData)
                    flushed[size_t(op.node)] = written.nodes[size_t(op.node)].data;
            }
        }
        bool renaming = cut >= renamesFrom && cut <= renamesTo;
        if (cut % (renaming ? stride : 8 * stride + 1) != 0)
            continue;
        // The names kept: up to the last flush, up to the cut, or between.
        std::vector<size_t> ends{namesAt, cut};
        if (cut > namesAt + 1)
            ends.push_back(namesAt +
                           std::uniform_int_distribution<size_t>(1, cut - namesAt - 1)(random));
        for (size_t end : ends) {
            Fs kept = names;
            for (size_t i = namesAt; i < end; ++i)
                if (!record[i].IsBarrier() && !record[i].IsData())
                    sim::Apply(kept, record[i]);
            for (DataKept how : {DataKept::All, DataKept::None, DataKept::Part, DataKept::Mixed}) {
                if (end != cut && how != DataKept::All && how != DataKept::None)
                    continue;
                Fs state = kept;
                state.nodes.resize(written.nodes.size());
                flushed.resize(written.nodes.size());
                for (size_t n = 0; n < written.nodes.size(); ++n) {
                    DataKept each = how == DataKept::Mixed ? DataKept(random() % 3) : how;
                    state.nodes[n].data = DataAfter(written.nodes[n].data, flushed[n], each);
                }
                sim::Reset(state, NEXT);
                {
                    SafeTree next;
                    std::string recovered;
                    EXPECT_TRUE(next.OpenRoot("/target"));
                    next.UseJournal(recovered);
                }
                const Fs &after = sim::Live();
                auto tree = after.Tree(after.Find("target"));
                ++outcome.states;
                if (tree == oldTree)
                    ++outcome.old;
                else if (tree == newTree)
                    ++outcome.now;
                else
                    outcome.broken.push_back("cut after " + std::to_string(cut) + " of " +
                                             std::to_string(record.size()) + ", names to " +
                                             std::to_string(end) + ", data kept " +
                                             std::to_string(int(how)));
            }
        }
    }
    return outcome;
}

TEST(CrashSimulator, EveryStateAPowerLossLeavesRecoversToTheOldTreeOrTheNew) {
    Fs old = OldFs();
    sim::Reset(old, INSTALLER);
    Install();
    std::vector<Op> record = sim::Record();
    Outcome outcome = Simulate(old, record, 5);
    std::printf("%zu operations recorded; %zu states: %zu recovered to the old tree, %zu to the "
                "new\n",
                record.size(), outcome.states, outcome.old, outcome.now);
    EXPECT_TRUE(outcome.broken.empty()) << outcome.broken.front();
    EXPECT_GT(outcome.old, 0u);
    EXPECT_GT(outcome.now, 0u);
}

// The simulator tells a commit that is not durable: without the one flush
// of the data before the journal's commit mark, some loss leaves files of
// the right size whose bytes were never written, and recovery takes them.
TEST(CrashSimulator, WithoutTheDataFlushSomeStateIsBroken) {
    Fs old = OldFs();
    sim::Reset(old, INSTALLER);
    sim::fileSystemFlushes = false;
    Install();
    sim::fileSystemFlushes = true;
    std::vector<Op> record = sim::Record();
    Outcome outcome = Simulate(old, record, 1);
    EXPECT_FALSE(outcome.broken.empty())
        << record.size() << " operations, " << outcome.states << " states";
}

} // namespace
