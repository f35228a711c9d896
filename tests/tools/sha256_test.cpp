// The SHA-256 against the published vectors and against libsodium's, through
// the processor's instructions and through the portable code, whole and in
// pieces of every awkward length.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

#include "sha256.h"

namespace {

// Both block functions where the processor has its instructions; else the
// portable one only.
std::vector<bool> Paths() {
    // The permission is given before the question, so an earlier refusal cannot hide the
    // processor's instructions.
    Sha256AllowProcessor(true);
    // The portable code is in the list on any machine; the processor's path joins it where
    // available.
    std::vector<bool> paths = {false};
    if (Sha256UsesProcessor())
        paths.push_back(true);
    return paths;
}

// The choice of path is shared by the whole process, so the destructor puts it back even when an
// assertion leaves the test early. It restores true and not the value found before, so guards must
// not be nested.
struct PathGuard {
    explicit PathGuard(bool processor) { Sha256AllowProcessor(processor); }
    ~PathGuard() { Sha256AllowProcessor(true); }
};

TEST(Sha256, PublishedVectors) {
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (bool processor : Paths()) {
        PathGuard guard(processor);
        for (const auto &c : cases) {
            EXPECT_EQ(Sha256Hex(Sha256(c.message.data(), c.message.size())), c.digest)
                << c.message.size() << " bytes, processor " << processor;
            // One byte per call makes the context gather each block by itself. For the empty
            // message the loop does nothing, and Finish must work on a context that was never
            // updated.
            Sha256Context pieces;
            for (char ch : c.message)
                pieces.Update(&ch, 1);
            EXPECT_EQ(Sha256Hex(pieces.Finish()), c.digest)
                << c.message.size() << " bytes a byte at a time, processor " << processor;
        }
    }
}

// Lengths around the block and padding edges, cut into pieces of lengths that
// straddle blocks, against libsodium.
TEST(Sha256, AgreesWithLibsodium) {
    // sodium_init returns 1 when the library was already set up, so failure is a negative result
    // only.
    ASSERT_GE(sodium_init(), 0);
    // The fixed seed gives the same bytes on each run, so a failing length can be repeated.
    std::mt19937 random(23);
    std::vector<uint8_t> data(300000);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(random());
    // Padding takes at least 9 bytes, one marker and eight for the length. So 55 bytes still fit
    // one 64-byte block, while 56 need a second; 119 and 120 are the same edge one block later.
    const size_t lengths[] = {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 299999};
    // Pieces of 63 and 65 shift the block boundary with each call, 64 keeps to it, and the large
    // ones bring many blocks at once.
    const size_t pieces[] = {1, 7, 63, 64, 65, 4096, 100000};
    for (bool processor : Paths()) {
        PathGuard guard(processor);
        for (size_t length : lengths) {
            Sha256Digest expected;
            crypto_hash_sha256(expected.data(), data.data(), length);
            EXPECT_EQ(Sha256(data.data(), length), expected) << length;
            for (size_t piece : pieces) {
                Sha256Context context;
                // The last piece is cut to what is left: 1000 bytes in pieces of 64 make 15 full
                // pieces and one of 40.
                for (size_t at = 0; at < length; at += piece)
                    context.Update(data.data() + at, std::min(piece, length - at));
                EXPECT_EQ(context.Finish(), expected) << length << " in pieces of " << piece;
            }
        }
    }
}

TEST(Sha256, HexReadsBackAndRefusesTheRest) {
    Sha256Digest digest = Sha256("abc", 3), read{};
    ASSERT_TRUE(ParseSha256Hex(Sha256Hex(digest), read));
    EXPECT_EQ(read, digest);
    std::string good = Sha256Hex(digest);
    // The last two keep the length of 64, so they can be refused only by looking at the
    // characters.
    const std::string bad[] = {good.substr(1), good + "0", std::string(64, 'A'),
                               good.substr(0, 63) + "g", good.substr(0, 63) + " "};
    for (const std::string &text : bad)
        EXPECT_FALSE(ParseSha256Hex(text, read)) << text;
}

} // namespace
