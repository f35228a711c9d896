// minisign's key and signature files, read and written (see signature.h).
#include "signature.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "source_date.h"
#include "tool_error.h"

namespace {

constexpr size_t KEY_FILE_LIMIT = 64 * 1024; // a comment line and base64: far less
constexpr size_t COMMENT_LIMIT = 8192;       // minisign's trusted comments
constexpr size_t SECRET_KEY_BYTES = 158;     // see signature.h
// Key id, Ed25519 secret key and checksum: the 104 bytes that a password encrypts as one run. They
// start at offset 54 of the decoded key, and 54 + 104 gives the 158 of SECRET_KEY_BYTES.
constexpr size_t KEYNUM_SK_BYTES = 8 + 64 + 32;
// The key file itself names the memory its password derivation takes, so a bound is needed before
// that number is used.
constexpr uint64_t SCRYPT_MEMORY_LIMIT = 2ull << 30; // minisign asks for 1 GiB

void InitSodium() {
    // sodium_init returns 1 when the library is already running, so every entry point may call
    // this; only a negative result is a failure.
    if (sodium_init() < 0)
        Fail(CLASS_IO, "the cryptography library cannot start");
}

// A small regular file's bytes.
std::string ReadSmallFile(const std::string &path, const char *what) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the S_ISREG test below
    // then refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        if (fd >= 0)
            close(fd);
        Fail(CLASS_IO,
             std::string("cannot read the ") + what + " " + path + ": " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > KEY_FILE_LIMIT) {
        close(fd);
        Fail(CLASS_SIGNATURE, path + " is not a " + what + " (" +
                                  (S_ISREG(st.st_mode) ? "too large" : "not a regular file") + ")");
    }
    // The size comes from fstat: bytes appended later are not read, and if the file shrank, the
    // loop ends early and the text is cut to what arrived.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    return text;
}

// The lines of a key or signature file, without their line ends (LF or CRLF).
std::vector<std::string> Lines(const std::string &text) {
    // Empty lines are kept, because callers pick lines by index. "a\r\n\nb\n" gives "a", "" and
    // "b": the final line end starts no further line.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Base64 of exactly `size` bytes; nullopt for anything else.
std::optional<std::vector<uint8_t>> FromBase64(const std::string &text, size_t size) {
    std::vector<uint8_t> bytes(size + 1);
    size_t length = 0;
    const char *end = nullptr;
    // Given an `end` pointer, sodium_base642bin stops at the first character that is not base64
    // and still reports success. Comparing `end` with the text's end is what refuses trailing
    // characters, and the length test refuses a short result.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::string ToBase64(const uint8_t *bytes, size_t size) {
    // The encoded length counts a terminating NUL, which the last resize cuts off: 74 bytes need
    // 101 characters here and leave a text of 100.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Reads eight little-endian bytes on any host, from the highest, p[7], down: 01 02 followed by six
// zero bytes gives 0x0201, or 513.
uint64_t Le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// A line of the password, from the terminal with echo off.
std::string PasswordFromTerminal(const std::string &keyPath) {
    // The controlling terminal rather than standard input, so the prompt also works when input or
    // output is redirected.
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        Fail(CLASS_USAGE, keyPath + " is encrypted: give its password on a terminal, with "
                                    "--password-file FILE or in INSTKIT_KEY_PASSWORD");
    std::string prompt = "Password of " + keyPath + ": ";
    ssize_t ignored = write(tty, prompt.data(), prompt.size());
    struct termios old {
    }, quiet{};
    // When the settings cannot be read, they are neither changed nor put back.
    bool restore = tcgetattr(tty, &old) == 0;
    if (restore) {
        quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // TCSAFLUSH also drops input typed before the prompt, which would otherwise become part of
        // the password.
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c = 0;
    while (password.size() < 1024) {
        ssize_t n = read(tty, &c, 1);
        // An interrupt must leave this loop instead of retrying or failing at once: echo has to be
        // switched back on first, and CheckInterrupt below acts on it after that.
        if (n < 0 && errno == EINTR && !Interrupted())
            continue;
        if (n <= 0 || c == '\n' || c == '\r')
            break;
        password.push_back(c);
    }
    if (restore)
        tcsetattr(tty, TCSAFLUSH, &old);
    // The user's own line end was not echoed, so the cursor is still on the prompt's line.
    ignored = write(tty, "\n", 1);
    (void)ignored;
    close(tty);
    CheckInterrupt();
    return password;
}

// The first source that is present decides: the file, then the environment, then the terminal. A
// password file without lines means an empty password, and a variable that is set but empty is
// used too; neither leads to a prompt.
std::string Password(const std::string &keyPath, const PasswordSource &source) {
    if (source.passwordFile) {
        std::string text = ReadSmallFile(*source.passwordFile, "password file");
        std::vector<std::string> lines = Lines(text);
        sodium_memzero(text.data(), text.size());
        return lines.empty() ? std::string() : lines[0];
    }
    if (const char *env = std::getenv("INSTKIT_KEY_PASSWORD"))
        return env;
    return PasswordFromTerminal(keyPath);
}

// BLAKE2b-512 of a file's bytes, read in pieces.
std::array<uint8_t, 64> Prehash(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When the open worked, errno need not say anything about the file's kind, so EINVAL
        // selects the "not a regular file" text below.
        int error = fd < 0 ? errno : EINVAL;
        if (fd >= 0)
            close(fd);
        Fail(CLASS_IO, "cannot read " + path + ": " +
                           (error == EINVAL ? "not a regular file" : std::strerror(error)));
    }
    crypto_generichash_state state;
    // No key and 64 bytes of output: the digest that minisign's prehashed signatures are made
    // over. SignFile and VerifySignature must both get it from here.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<uint8_t> buffer(1 << 20);
    while (true) {
        CheckInterrupt();
        ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            Fail(CLASS_IO, "cannot read " + path + ": " + std::strerror(error));
        }
        if (n == 0)
            break;
        crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
    }
    close(fd);
    std::array<uint8_t, 64> hash;
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

// Writes `text` to `path` through a private temporary name beside it.
void WriteBeside(const std::string &path, const std::string &text, bool replace) {
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link at `path` counts as existing.
    if (!replace && lstat(path.c_str(), &st) == 0)
        Fail(CLASS_EXISTS, path + " exists (give -f to replace it)");
    std::string temp = path + ".tmp" + std::to_string(getpid());
    // O_EXCL refuses a temporary name that is already taken instead of writing into someone else's
    // file or through a link.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail(CLASS_IO, "cannot create " + temp + ": " + std::strerror(errno));
    // A short write counts as a failure, so a truncated signature never gets the final name.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int error = errno;
    // close stands first in the condition so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    // The rename swaps the finished file in as one step: a reader finds the old signature or the
    // whole new one.
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return;
    error = ok ? errno : error;
    unlink(temp.c_str());
    Fail(CLASS_IO, "cannot write " + path + ": " + std::strerror(error));
}

} // namespace

SecretKey::~SecretKey() {
    // A plain memset just before the object's end could be optimized away; sodium_memzero is not.
    sodium_memzero(key.data(), key.size());
}

std::string KeyIdText(const KeyId &id) {
    char text[17];
    // The id is read as a little-endian number and printed without padding, so leading zeros are
    // dropped. The longest text is 16 digits, and the NUL makes 17.
    std::snprintf(text, sizeof text, "%" PRIX64, Le64(id.data()));
    return text;
}

PublicKey ReadPublicKey(const std::string &fileOrKey) {
    InitSodium();
    struct stat st;
    // An existing file of that name wins over reading the argument as the key itself.
    bool isFile = stat(fileOrKey.c_str(), &st) == 0;
    std::string line = fileOrKey;
    if (isFile) {
        std::vector<std::string> lines = Lines(ReadSmallFile(fileOrKey, "public key"));
        line = lines.size() >= 2 ? lines[1] : "";
    }
    // Two bytes of algorithm, eight of key id and 32 of Ed25519 public key: 42 bytes, or 56
    // characters of base64.
    std::optional<std::vector<uint8_t>> bytes = FromBase64(line, 2 + 8 + 32);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        Fail(CLASS_USAGE, (isFile ? fileOrKey : "\"" + fileOrKey + "\"") +
                              " is not a minisign public key (nor a file that holds one)");
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

// Decodes the key, decrypts it when it has a password, checks its checksum, and only then fills
// `key`; on an error `key` stays as it was.
void ReadSecretKey(const std::string &path, const PasswordSource &source, SecretKey &key) {
    InitSodium();
    std::string text = ReadSmallFile(path, "secret key");
    std::vector<std::string> lines = Lines(text);
    sodium_memzero(text.data(), text.size());
    std::optional<std::vector<uint8_t>> bytes =
        FromBase64(lines.size() >= 2 ? lines[1] : "", SECRET_KEY_BYTES);
    // The lines are copies of the text wiped above and hold the same key in base64.
    for (std::string &line : lines)
        sodium_memzero(line.data(), line.size());
    if (!bytes || std::memcmp(bytes->data(), "Ed", 2) != 0 ||
        std::memcmp(bytes->data() + 4, "B2", 2) != 0)
        Fail(CLASS_USAGE, path + " is not a minisign secret key");
    // The layout: "Ed" at 0, the key derivation's kind at 2, the checksum's kind at 4, a 32-byte
    // salt at 6, the two scrypt limits at 38 and 46, and the 104 protected bytes at 54.
    uint8_t *b = bytes->data();
    bool encrypted = std::memcmp(b + 2, "Sc", 2) == 0;
    if (!encrypted && (b[2] != 0 || b[3] != 0))
        Fail(CLASS_USAGE, path + ": the key is protected in a way instkit does not know");
    uint8_t *keynum = b + 54;
    if (encrypted) {
        uint64_t opslimit = Le64(b + 38), memlimit = Le64(b + 46);
        // Checked before the password is asked for, since such a key cannot be opened anyway.
        if (memlimit > SCRYPT_MEMORY_LIMIT)
            Fail(CLASS_USAGE, path + ": its password asks for " + std::to_string(memlimit) +
                                  " bytes of memory, more than the 2 GiB instkit gives it");
        std::string password = Password(path, source);
        std::array<uint8_t, KEYNUM_SK_BYTES> stream;
        int rc = crypto_pwhash_scryptsalsa208sha256(
            stream.data(), stream.size(), password.data(), password.size(), b + 6,
            static_cast<unsigned long long>(opslimit), static_cast<size_t>(memlimit));
        sodium_memzero(password.data(), password.size());
        if (rc != 0)
            Fail(CLASS_IO, path + ": the password's key could not be derived (no memory?)");
        // Decryption is an XOR with the derived stream, over key id, key and checksum alike. A
        // wrong password succeeds here too and leaves garbage, which the checksum below catches.
        for (size_t i = 0; i < stream.size(); ++i)
            keynum[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    }
    uint8_t expected[32], chk[2 + 8 + 64];
    // The checksum is a 32-byte BLAKE2b of the algorithm, key id and secret key, 74 bytes in all.
    // It is stored right behind them, at keynum + 72.
    std::memcpy(chk, "Ed", 2);
    std::memcpy(chk + 2, keynum, 8 + 64);
    crypto_generichash(expected, sizeof expected, chk, sizeof chk, nullptr, 0);
    sodium_memzero(chk, sizeof chk);
    // An unencrypted key may carry no checksum: minisign -W writes zeros.
    static const uint8_t zeros[32] = {};
    // Only an unencrypted key may go without: for an encrypted one the checksum is the sole sign
    // of a wrong password.
    bool unchecked = !encrypted && std::memcmp(keynum + 72, zeros, 32) == 0;
    if (!unchecked && sodium_memcmp(expected, keynum + 72, 32) != 0) {
        // By now these bytes may hold the decrypted key, so they are wiped before the error leaves
        // the function.
        sodium_memzero(bytes->data(), bytes->size());
        Fail(CLASS_USAGE,
             path + (encrypted ? ": wrong password" : ": the key is damaged (its checksum)"));
    }
    std::memcpy(key.id.data(), keynum, 8);
    std::memcpy(key.key.data(), keynum + 8, 64);
    sodium_memzero(bytes->data(), bytes->size());
}

void SignFile(const SecretKey &key, const std::string &path, bool replace) {
    InitSodium();
    std::array<uint8_t, 64> hash = Prehash(path);
    uint8_t signature[2 + 8 + 64];
    // "ED" marks a signature of the file's BLAKE2b hash; "Ed" would mean one of the file's own
    // bytes, the kind VerifySignature turns away.
    std::memcpy(signature, "ED", 2);
    std::memcpy(signature + 2, key.id.data(), 8);
    crypto_sign_detached(signature + 10, nullptr, hash.data(), hash.size(), key.key.data());
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The epoch can only move the time back: 1000 replaces a clock of 2000, but 3000 does not.
    // With a fixed epoch the output repeats exactly, as Ed25519 signatures are deterministic.
    if (std::optional<int64_t> epoch = SourceDateEpoch(); epoch && *epoch < now)
        now = *epoch;
    std::string trusted =
        "timestamp:" + std::to_string(now) + "\tfile:" + BaseName(path) + "\thashed";
    // The global signature binds the trusted comment to the signature.
    std::vector<uint8_t> global(signature + 10, signature + 74);
    global.insert(global.end(), trusted.begin(), trusted.end());
    uint8_t globalSignature[64];
    crypto_sign_detached(globalSignature, nullptr, global.data(), global.size(), key.key.data());
    // Four lines, which VerifySignature picks by index. Neither signature covers the first, the
    // untrusted comment.
    WriteBeside(path + ".minisig",
                "untrusted comment: signature from instkit secret key " + KeyIdText(key.id) + "\n" +
                    ToBase64(signature, sizeof signature) + "\ntrusted comment: " + trusted + "\n" +
                    ToBase64(globalSignature, sizeof globalSignature) + "\n",
                replace);
}

// The cheap checks of format, kind and key id come before Prehash, which has to read the whole
// installer.
SignatureFacts VerifySignature(const PublicKey &key, const std::string &path) {
    InitSodium();
    std::string sigPath = path + ".minisig";
    std::vector<std::string> lines = Lines(ReadSmallFile(sigPath, "signature"));
    const std::string prefix = "trusted comment: ";
    std::optional<std::vector<uint8_t>> signature, global;
    if (lines.size() >= 4) {
        signature = FromBase64(lines[1], 2 + 8 + 64);
        global = FromBase64(lines[3], 64);
    }
    // The order matters: both signatures are set only when there are at least four lines, so
    // lines[0] and lines[2] are not touched in a shorter file.
    if (!signature || !global || !lines[0].starts_with("untrusted comment: ") ||
        !lines[2].starts_with(prefix) || lines[2].size() - prefix.size() > COMMENT_LIMIT)
        Fail(CLASS_SIGNATURE, sigPath + " is not a minisign signature");
    const uint8_t *s = signature->data();
    KeyId id;
    std::memcpy(id.data(), s + 2, 8);
    if (std::memcmp(s, "Ed", 2) == 0)
        Fail(CLASS_SIGNATURE, sigPath + " is a legacy signature of the whole file (minisign -l): "
                                        "instkit checks the prehashed kind, which minisign makes "
                                        "by default");
    if (std::memcmp(s, "ED", 2) != 0)
        Fail(CLASS_SIGNATURE, sigPath + " is a signature of a kind instkit does not know");
    // The id is not signed and proves nothing; comparing it gives a clearer message than a failed
    // signature would.
    if (id != key.id)
        Fail(CLASS_SIGNATURE,
             sigPath + " was made by key " + KeyIdText(id) + ", not by key " + KeyIdText(key.id));
    std::array<uint8_t, 64> hash = Prehash(path);
    if (crypto_sign_verify_detached(s + 10, hash.data(), hash.size(), key.key.data()) != 0)
        Fail(CLASS_SIGNATURE,
             path + " is not what key " + KeyIdText(id) + " signed (the signature does not match)");
    // The signed bytes leave out the 17-character prefix, just as SignFile signs `trusted` without
    // it.
    std::string trusted = lines[2].substr(prefix.size());
    std::vector<uint8_t> signedComment(s + 10, s + 74);
    signedComment.insert(signedComment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(),
                                    key.key.data()) != 0)
        Fail(CLASS_SIGNATURE, sigPath + ": the trusted comment was changed after signing");
    // Reached only when both signatures hold, so the caller may show the comment as the key
    // owner's words.
    return {KeyIdText(id), trusted};
}
