// Files over descriptors: modes, seeks, whole reads, all-or-nothing writes,
// the standard streams kept out of reach, and the executable's own path.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "kernel_internal.h"
#include "kernel_test_support.h"
#include "windows.h"

namespace {

// Exercises the file calls of the layer against real files, sockets and devices in a scratch
// folder. A handle is the descriptor itself, so the tests freely mix layer calls with plain system
// calls on the same number and expect both to agree. Reads and writes report failure as IO_ERROR,
// which keeps it apart from 0, the answer at the end of a file. Injected faults and a read sizer,
// shared by the whole process, stand in for devices that fail or deliver little. Checks that need
// the standard streams closed run in a forked child.
constexpr UINT IO_ERROR = 0xFFFF;

class FileTest : public ::testing::Test {
  protected:
    // Faults are global, so they are cleared on both sides of a test: one that stops early at an
    // ASSERT leaves nothing behind for the next.
    void SetUp() override { FaultsReset(); }
    void TearDown() override { FaultsReset(); }

    std::string MakeFile(const std::string &name, const std::string &bytes) {
        std::string path = folder / name;
        WriteWholeFile(path, bytes);
        return path;
    }

    // googletest builds a new fixture object for each test, so files of the same name in two tests
    // don't meet.
    ScratchFolder folder;
};

// The rows share one file, and the writing ones change its bytes but never its length of 3. So
// there is still a byte to read in each later row.
TEST_F(FileTest, OpenModesGrantWhatTheyName) {
    struct Case {
        const char *description;
        int mode;
        bool opens, reads, writes;
    } const cases[] = {
        {"read", OF_READ, true, true, false},
        {"write", OF_WRITE, true, false, true},
        {"read and write", OF_READWRITE, true, true, true},
        {"sharing flags are accepted", OF_READ | OF_SHARE_DENY_WRITE, true, true, false},
        {"exclusive sharing with writing", OF_READWRITE | OF_SHARE_EXCLUSIVE, true, true, true},
        {"no such access mode", 3, false, false, false},
    };
    std::string path = MakeFile("modes", "abc");
    for (const Case &c : cases) {
        HFILE file = _lopen(path.c_str(), c.mode);
        EXPECT_EQ(file != HFILE_ERROR, c.opens) << c.description;
        if (file == HFILE_ERROR)
            continue;
        char byte;
        EXPECT_EQ(_lread(file, &byte, 1) == 1, c.reads) << c.description;
        // The read and the write share one position: opened for both, the file gives up byte 0 and
        // has byte 1 overwritten.
        EXPECT_EQ(_lwrite(file, "x", 1) == 1, c.writes) << c.description;
        // Close-on-exec keeps the descriptor from leaking into a program started while the file is
        // open.
        EXPECT_NE(fcntl(file, F_GETFD) & FD_CLOEXEC, 0) << c.description << ": kept from programs";
        EXPECT_EQ(_lclose(file), 0) << c.description;
    }
    EXPECT_EQ(_lopen((folder / "missing").c_str(), OF_READ), HFILE_ERROR);
    EXPECT_EQ(_lopen(folder.path().c_str(), OF_READ), HFILE_ERROR) << "a folder";
    EXPECT_EQ(_lopen(nullptr, OF_READ), HFILE_ERROR);
}

TEST_F(FileTest, CreateEmptiesAnExistingFileAndHonoursTheUmask) {
    std::string path = MakeFile("created", "old contents");
    // The umask belongs to the whole process, so it is changed just around the call and put back
    // before any check can leave the test.
    mode_t oldMask = umask(022);
    HFILE file = _lcreat(path.c_str(), 0);
    umask(oldMask);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "new", 3), 3u);
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(ReadWholeFile(path), "new");

    std::string fresh = folder / "fresh";
    oldMask = umask(027);
    file = _lcreat(fresh.c_str(), 0);
    umask(oldMask);
    ASSERT_NE(file, HFILE_ERROR);
    _lclose(file);
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    // A mode of 0666 with the bits of 027 taken out is 0640.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Attribute 1 marks the file read-only. Permission bits are checked when a file is opened, so the
// handle that created it can go on writing while no write bit is left on disk.
TEST_F(FileTest, ReadOnlyAttributeStillWritesThroughTheNewHandle) {
    std::string path = folder / "readonly";
    HFILE file = _lcreat(path.c_str(), 1);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "abc", 3), 3u);
    _lclose(file);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
}

// The rows run in order on one handle, each starting where the last one stopped: 4, then 7, 5, 9
// and 20 in a file of 10 bytes. From there the refused rows must all leave it at 20; -21 from 20
// would be -1, and INT32_MAX from 20 would overflow a LONG.
TEST_F(FileTest, SeekReturnsTheNewPositionOrRefusesWithoutMoving) {
    HFILE file = _lopen(MakeFile("seek", "0123456789").c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    struct Case {
        const char *description;
        LONG offset;
        int origin;
        LONG expected; // result
        LONG positionAfter;
    } const cases[] = {
        {"from the start", 4, SEEK_SET, 4, 4},
        {"forward from here", 3, SEEK_CUR, 7, 7},
        {"back from here", -2, SEEK_CUR, 5, 5},
        {"from the end", -1, SEEK_END, 9, 9},
        {"past the end is allowed", 10, SEEK_END, 20, 20},
        {"before the start", -1, SEEK_SET, -1, 20},
        {"before the start from here", -21, SEEK_CUR, -1, 20},
        {"past what a LONG holds", INT32_MAX, SEEK_CUR, -1, 20},
        {"past what a LONG holds from the end", INT32_MAX, SEEK_END, -1, 20},
        {"no such origin", 0, 7, -1, 20},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_llseek(file, c.offset, c.origin), c.expected) << c.description;
        // A seek by 0 from the current position reports it without moving, so it can check the
        // refused rows too.
        EXPECT_EQ(_llseek(file, 0, SEEK_CUR), c.positionAfter) << c.description;
    }
    _lclose(file);
    EXPECT_EQ(_llseek(file, 0, SEEK_SET), -1) << "closed handle";
}

TEST_F(FileTest, ReadIsShortOnlyAtTheEndOfTheFile) {
    HFILE file = _lopen(MakeFile("read", "abcdef").c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    char buffer[16] = {};
    EXPECT_EQ(_lread(file, buffer, 4), 4u);
    EXPECT_EQ(_lread(file, buffer + 4, 10), 2u);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(_lread(file, buffer, 10), 0u) << "at the end";
    // A count of 0 is no error and gives the same answer as the end of the file; a null buffer
    // with a count is an error.
    EXPECT_EQ(_lread(file, buffer, 0), 0u);
    EXPECT_EQ(_lread(file, nullptr, 1), IO_ERROR);
    _lclose(file);
    EXPECT_EQ(_lread(file, buffer, 1), IO_ERROR) << "closed handle";
}

TEST_F(FileTest, ReadGathersWhatArrivesInPieces) {
    // A packet socket hands out one packet per read: three reads for one
    // _lread, as a pipe or a terminal may need.
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    // The layer refuses descriptors 0 to 2. The copy asks for the lowest free number from 3 up, in
    // case the socket pair was given one of those.
    int readEnd = fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
    close(ends[0]);
    for (const char *piece : {"ab", "cd", "ef"})
        ASSERT_EQ(write(ends[1], piece, 2), 2);
    // With the writing end closed, a read past the three packets would see the end instead of
    // waiting forever.
    close(ends[1]);
    char buffer[8] = {};
    EXPECT_EQ(_lread(static_cast<HFILE>(readEnd), buffer, 6), 6u);
    EXPECT_STREQ(buffer, "abcdef");
    close(readEnd);
}

// A read sizer is given the size of a request and returns how much of it may go through. This one
// lets 8 become 3 and leaves 2 as it is.
UINT ThreeAtMost(UINT requested) {
    return requested < 3 ? requested : 3;
}

// Lets nothing through: an empty read for _lread, a device that accepts no bytes for _lwrite.
UINT Nothing(UINT) {
    return 0;
}

// Position by position: the sizer cuts the first read to "abc", the empty one stays at 3, the
// skipped one takes "de", and the failed one moves nothing. So "fgh" is left for the last.
TEST_F(FileTest, ReadSizerAndFaultShapeTheNextReads) {
    HFILE file = _lopen(MakeFile("sized", "abcdefgh").c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    char buffer[8];
    TestSetReadSizer(ThreeAtMost);
    EXPECT_EQ(_lread(file, buffer, 8), 3u);
    TestSetReadSizer(Nothing);
    EXPECT_EQ(_lread(file, buffer, 8), 0u) << "an empty read";
    TestSetReadSizer(nullptr);
    // Lets one call pass, then fails one. The sizer is taken off first so that the sizes below are
    // the real ones.
    TestFailCall(TEST_FAULT_LREAD, 1, 1);
    EXPECT_EQ(_lread(file, buffer, 2), 2u) << "skipped";
    EXPECT_EQ(_lread(file, buffer, 2), IO_ERROR) << "failed";
    EXPECT_EQ(_lread(file, buffer, 8), 3u) << "after the fault: the rest";
    // All five calls count, the empty and the failed one included.
    EXPECT_EQ(TestCallCount("_lread"), 5u);
    _lclose(file);
}

// A handle is its descriptor: reads and seeks through the layer and straight
// on the descriptor, mixed, each give what plain reads and seeks give, and
// after each the descriptor stands where the layer says.
TEST_F(FileTest, LayerAndDescriptorCallsMixExactly) {
    std::string bytes(100000, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern along the file,
    // so bytes read from a wrong offset are unlikely to match.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    HFILE file = _lopen(MakeFile("mixed", bytes).c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    struct Step {
        const char *description;
        bool direct; // read(2) or lseek(2) on the descriptor, not the layer
        // Zero doubles as the mark of a seek, so a step can't ask for an empty read.
        UINT read;   // bytes asked, or 0 for a seek
        LONG offset; // a seek's
        int origin;
    } const steps[] = {
        {"a small read", false, 10, 0, 0},
        {"a checksum's 4 bytes", false, 4, 0, 0},
        {"the next bytes, straight", true, 6, 0, 0},
        {"forward, straight", true, 0, 100, SEEK_CUR},
        {"a read after it", false, 32768, 0, 0},
        {"back, straight", true, 0, 30000, SEEK_SET},
        {"a read there", false, 1000, 0, 0},
        {"forward", false, 0, 5, SEEK_CUR},
        {"a read, straight", true, 20, 0, 0},
        {"past it", false, 0, 90000, SEEK_SET},
        {"a read cut at the end of the file", false, 20000, 0, 0},
        {"at the end", false, 5, 0, 0},
        {"from the end, straight", true, 0, -50, SEEK_END},
        {"the last bytes", false, 60, 0, 0},
        {"back to the start", false, 0, 0, SEEK_SET},
        {"the largest read", false, 65534, 0, 0},
        {"the rest", false, 65534, 0, 0},
    };
    // The test's own idea of where the file stands, worked out from the steps alone and never
    // taken from the layer. After the first three reads it is 10 + 4 + 6 = 20, and the seek by 100
    // makes it 120.
    LONG position = 0;
    for (const Step &step : steps) {
        if (step.read == 0) {
            LONG base = step.origin == SEEK_SET   ? 0
                        : step.origin == SEEK_CUR ? position
                                                  : static_cast<LONG>(bytes.size());
            position = base + step.offset;
            LONG reached = step.direct ? static_cast<LONG>(lseek(file, step.offset, step.origin))
                                       : _llseek(file, step.offset, step.origin);
            EXPECT_EQ(reached, position) << step.description;
        } else {
            std::string got(step.read, '\0');
            // Reads are cut at the end of the file: at 90000 a request for 20000 gives 10000. The
            // position never passes the size in these steps, so the subtraction can't wrap.
            size_t expected = std::min<size_t>(step.read, bytes.size() - size_t(position));
            size_t n = step.direct ? static_cast<size_t>(read(file, got.data(), step.read))
                                   : _lread(file, got.data(), step.read);
            EXPECT_EQ(n, expected) << step.description;
            EXPECT_EQ(got.substr(0, expected), bytes.substr(size_t(position), expected))
                << step.description;
            position += static_cast<LONG>(expected);
        }
        EXPECT_EQ(_llseek(file, 0, SEEK_CUR), position) << step.description;
        // Asked directly as well: a layer that read ahead and left the descriptor further on would
        // pass the check before this one and fail here.
        EXPECT_EQ(lseek(file, 0, SEEK_CUR), position) << step.description;
    }
    _lclose(file);
}

TEST_F(FileTest, ReadsSeeWritesAndFilesBehindTheSameDescriptor) {
    std::string path = MakeFile("shared", "abcdefgh");
    HFILE reader = _lopen(path.c_str(), OF_READ);
    ASSERT_NE(reader, HFILE_ERROR);
    char buffer[8] = {};
    ASSERT_EQ(_lread(reader, buffer, 2), 2u);

    // Written through another descriptor, not the layer's.
    int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The reader stands at 2 after "ab". pwrite replaces bytes 0 to 3 without touching the
    // reader's position, so the next three bytes are "CD" from the new text and "e" from the old.
    EXPECT_EQ(pwrite(writer, "ABCD", 4, 0), 4);
    close(writer);
    EXPECT_EQ(_lread(reader, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "CDe") << "what was written";

    // The descriptor closed and opened again for another file, straight.
    close(reader);
    // POSIX hands out the lowest free number, so the new file gets the one just closed. The layer
    // is not told, and anything it remembered by number about the old file would now be wrong.
    int other = open(MakeFile("other", "12345678").c_str(), O_RDONLY);
    ASSERT_EQ(other, reader) << "the lowest free descriptor again";
    EXPECT_EQ(_llseek(reader, 4, SEEK_SET), 4);
    EXPECT_EQ(_lread(reader, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "5678") << "the other file's bytes";
    _lclose(reader);
}

TEST_F(FileTest, WriteIsAllOrNothing) {
    std::string path = folder / "written";
    HFILE file = _lcreat(path.c_str(), 0);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "hello", 5), 5u);

    // The sizer limits each piece, not the whole write: " world" goes out as two pieces of 3.
    // _lread, in contrast, returns after one shortened piece.
    TestSetReadSizer(ThreeAtMost);
    EXPECT_EQ(_lwrite(file, " world", 6), 6u) << "in pieces, but all of it";
    TestSetReadSizer(Nothing);
    // No progress must end in an error; trying again would loop for as long as the device takes
    // nothing.
    EXPECT_EQ(_lwrite(file, "!", 1), IO_ERROR) << "a device that takes nothing";
    TestSetReadSizer(nullptr);

    TestFailCall(TEST_FAULT_LWRITE, 0, 1);
    EXPECT_EQ(_lwrite(file, "lost", 4), IO_ERROR);
    EXPECT_EQ(_lwrite(file, nullptr, 1), IO_ERROR);
    EXPECT_EQ(_lwrite(file, "", 0), 0u) << "nothing to write";
    _lclose(file);
    // Of the calls above, only the two that reported success left bytes behind.
    EXPECT_EQ(ReadWholeFile(path), "hello world") << "a zero count keeps the file as it is";
    EXPECT_EQ(_lwrite(file, "x", 1), IO_ERROR) << "closed handle";

    HFILE readOnly = _lopen(path.c_str(), OF_READ);
    EXPECT_EQ(_lwrite(readOnly, "x", 1), IO_ERROR) << "not open for writing";
    _lclose(readOnly);

    // /dev/full opens normally and fails each write for lack of space, which gives a real device
    // error without filling a disk.
    HFILE full = _lopen("/dev/full", OF_WRITE);
    ASSERT_NE(full, HFILE_ERROR);
    EXPECT_EQ(_lwrite(full, "x", 1), IO_ERROR) << "no space left";
    _lclose(full);
}

TEST_F(FileTest, CloseRefusesWhatIsNotOpenAndTheStandardStreams) {
    HFILE file = _lopen(MakeFile("close", "").c_str(), OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(_lclose(file), HFILE_ERROR) << "twice";
    for (HFILE standard : {0, 1, 2, -1}) {
        EXPECT_EQ(_lclose(standard), HFILE_ERROR) << standard;
        EXPECT_EQ(_lwrite(standard, "x", 1), IO_ERROR) << standard;
    }
    // A refusal must also leave the descriptor open, or the rest of the test run would lose its
    // error output.
    EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1) << "stderr still open";
}

// Runs body in a child process with the standard streams closed; the child's
// exit status is the number of the first check that failed, 0 when all held.
int InChildWithoutStandardStreams(int (*body)(const char *), const char *path) {
    // Closing 0 to 2 happens in the child, so the test program keeps its own streams.
    pid_t child = fork();
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        // _exit leaves at once, without the exit handlers and buffered output the child inherited
        // from the test program.
        _exit(body(path));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 99 stands for a child that ended by a signal, a number none of the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// With 0 to 2 free, a plain open would be given 0. Both ways of opening have to end up at 3 or
// above; 1 and 2 tell which one didn't.
int OpensAboveTheStandardStreams(const char *path) {
    HFILE opened = _lopen(path, OF_READ);
    if (opened <= 2)
        return 1;
    HFILE created = _lcreat((std::string(path) + ".new").c_str(), 0);
    if (created <= 2)
        return 2;
    if (fcntl(0, F_GETFD) != -1)
        return 3; // the layer did not leave a descriptor behind on 0
    return 0;
}

// KernelStartup has to put something on each closed standard stream, after which an ordinary open
// lands above them by itself. Results 1 to 3 name the stream still closed (1 + fd), 4 a failed
// write to standard output, 5 a file opened too low.
int StartupFillsTheStandardStreams(const char *path) {
    KernelStartup();
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1)
            return 1 + fd;
    }
    if (write(1, "x", 1) != 1)
        return 4; // /dev/null takes what is written
    HFILE opened = _lopen(path, OF_READ);
    return opened > 2 ? 0 : 5;
}

TEST_F(FileTest, NoFileGetsAStandardStreamDescriptor) {
    std::string path = MakeFile("stdio", "x");
    EXPECT_EQ(InChildWithoutStandardStreams(OpensAboveTheStandardStreams, path.c_str()), 0);
    EXPECT_EQ(InChildWithoutStandardStreams(StartupFillsTheStandardStreams, path.c_str()), 0);
}

TEST_F(FileTest, DeleteFileByName) {
    std::string path = MakeFile("doomed", "x");
    EXPECT_EQ(DeleteFile(path.c_str()), TRUE);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(DeleteFile(path.c_str()), FALSE) << "already gone";
    EXPECT_EQ(DeleteFile(nullptr), FALSE);
}

TEST_F(FileTest, ModuleFileNameIsWholeOrNothing) {
    char expected[MAX_PATH];
    // readlink adds no terminating zero, so one byte is held back for it and written below.
    ssize_t length = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(length, 0);
    expected[length] = '\0';

    char buffer[MAX_PATH];
    // The result counts the characters without the zero, which is why a buffer of exactly `length`
    // bytes is one too small.
    EXPECT_EQ(GetModuleFileName(0, buffer, sizeof buffer), length);
    EXPECT_STREQ(buffer, expected);

    struct Case {
        const char *description;
        int size;
        int result;
    } const cases[] = {
        {"room for the path and its zero", static_cast<int>(length) + 1, static_cast<int>(length)},
        {"one byte short", static_cast<int>(length), 0},
        {"one byte", 1, 0},
    };
    for (const Case &c : cases) {
        // Filled anew for each row, so neither the path from the row before nor a stray write past
        // the size can go unnoticed.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(GetModuleFileName(0, buffer, c.size), c.result) << c.description;
        if (c.result == 0)
            EXPECT_EQ(buffer[0], '\0') << c.description << ": empty, never cut";
        else
            EXPECT_STREQ(buffer, expected) << c.description;
        EXPECT_EQ(buffer[c.size], 'x') << c.description << ": nothing past the size";
    }
    EXPECT_EQ(GetModuleFileName(0, buffer, 0), 0);
    EXPECT_EQ(GetModuleFileName(0, nullptr, 10), 0);
}

} // namespace
