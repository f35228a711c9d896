// Detached signatures of installers in minisign's format, so that people
// check them with the tool they already have (`minisign -V`), and instkit
// checks the signatures that tool makes.
//
// A key is Ed25519 with an 8-byte key id. A signature file holds four lines:
//
//   untrusted comment: TEXT
//   base64("ED" || key id || Ed25519 signature of BLAKE2b-512(file))
//   trusted comment: TEXT
//   base64(Ed25519 signature of (the signature above || the trusted TEXT))
//
// A public key file: a comment line, then base64("Ed" || key id || key). A
// secret key file: a comment line, then base64("Ed" || KDF || "B2" || salt
// (32) || opslimit (8, LE) || memlimit (8, LE) || [key id || secret key (64)
// || checksum (32)]), where KDF is "Sc" when the bracket is XORed with the
// scrypt stream of the password (crypto_pwhash_scryptsalsa208sha256 over the
// salt and limits) and two zero bytes when it is stored as it is; the
// checksum is BLAKE2b-256("Ed" || key id || secret key). Every failure is a
// ToolError naming the file and the cause.
#ifndef TOOLS_SIGNATURE_H
#define TOOLS_SIGNATURE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<uint8_t, 32> key{};
};

// Wiped when it goes.
struct SecretKey {
    KeyId id{};
    std::array<uint8_t, 64> key{};
    SecretKey() = default;
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
    ~SecretKey();
};

// The key id as minisign shows it: uppercase hex, the last byte first, no
// leading zeros.
std::string KeyIdText(const KeyId &id);

// A public key: a key file, or the key itself (the base64 line, as
// `minisign -P` takes it) when no file of that name exists.
PublicKey ReadPublicKey(const std::string &fileOrKey);

// Where the password of an encrypted secret key comes from: `passwordFile`
// (its first line) when given, else INSTKIT_KEY_PASSWORD, else the terminal.
// Never the command line, where other users see it.
struct PasswordSource {
    std::optional<std::string> passwordFile;
};
void ReadSecretKey(const std::string &path, const PasswordSource &password, SecretKey &key);

// Signs `path` into `path`.minisig (written beside it, then renamed; an
// existing one is replaced only with `replace`). The trusted comment is
// minisign's: the time (SOURCE_DATE_EPOCH when set, so that a rebuilt
// installer's signature is the same bytes), the file's name, "hashed".
void SignFile(const SecretKey &key, const std::string &path, bool replace);

// What a good signature says.
struct SignatureFacts {
    std::string keyId;
    std::string trustedComment;
};

// Checks `path`.minisig against `path` and the key; throws unless both the
// signature and the global signature hold.
SignatureFacts VerifySignature(const PublicKey &key, const std::string &path);

#endif
