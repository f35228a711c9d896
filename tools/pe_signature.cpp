// Authenticode (see pe_signature.h): the certificate table that the security
// directory points to holds one PKCS#7 SignedData. Its signed content
// (SpcIndirectDataContent) records a digest of the file without the
// checksum, the security directory entry and the table itself; its signer's
// messageDigest attribute records a digest of that content.
#include "pe_signature.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

#include "pe_image.h"
#include "sha256.h"
#include "tool_error.h"

namespace {

// One DER element: its tag, its contents, and the whole element.
struct Der {
    uint8_t tag = 0;
    std::span<const uint8_t> contents, whole;
};

// The element at the start of `data`, advancing it past; nullopt when it is
// cut short or not DER (no indefinite lengths, at most four length bytes).
std::optional<Der> Next(std::span<const uint8_t> &data) {
    if (data.size() < 2 || (data[0] & 0x1F) == 0x1F)
        return std::nullopt;
    size_t length = data[1], head = 2;
    if (length & 0x80) {
        const size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || data.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = length << 8 | data[2 + i];
        head += bytes;
    }
    if (data.size() - head < length)
        return std::nullopt;
    Der element{data[0], data.subspan(head, length), data.first(head + length)};
    data = data.subspan(head + length);
    return element;
}

// The next element, which must have `tag`.
std::optional<Der> Expect(std::span<const uint8_t> &data, uint8_t tag) {
    std::optional<Der> element = Next(data);
    if (!element || element->tag != tag)
        return std::nullopt;
    return element;
}

constexpr uint8_t SEQUENCE = 0x30, SET = 0x31, OID = 0x06, OCTETS = 0x04, EXPLICIT0 = 0xA0;

bool IsOid(const Der &element, std::span<const uint8_t> oid) {
    return element.tag == OID && element.contents.size() == oid.size() &&
           std::memcmp(element.contents.data(), oid.data(), oid.size()) == 0;
}

constexpr uint8_t SIGNED_DATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t MESSAGE_DIGEST[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};

// Authenticode signs a SHA-256 digest unless its signer chose an older kind;
// those are named, and left to osslsigncode verify.
constexpr uint8_t SHA256_OID[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
struct OtherDigest {
    const char *name;
    std::vector<uint8_t> oid;
};
const OtherDigest OTHER_DIGESTS[] = {
    {"SHA-1", {0x2B, 0x0E, 0x03, 0x02, 0x1A}},
    {"SHA-384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
    {"SHA-512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
};

// `size` bytes of the file at `at`, or fewer where it ends.
std::vector<uint8_t> ReadAt(int fd, uint64_t at, size_t size) {
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < size) {
        ssize_t r = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) {
            CheckInterrupt();
            continue;
        }
        if (r < 0)
            Fail(CLASS_IO, std::string("cannot read the installer: ") + std::strerror(errno));
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    bytes.resize(got);
    return bytes;
}

// The SHA-256 of the file's ranges [start, end), in order, read in pieces.
Sha256Digest FileDigest(int fd, std::initializer_list<std::pair<uint64_t, uint64_t>> ranges) {
    Sha256Context context;
    for (auto [at, end] : ranges)
        while (at < end) {
            std::vector<uint8_t> piece = ReadAt(fd, at, std::min<uint64_t>(end - at, 1 << 20));
            if (piece.empty())
                break;
            context.Update(piece.data(), piece.size());
            at += piece.size();
        }
    return context.Finish();
}

bool Same(const Sha256Digest &a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Headers lie in the file's first pages; a certificate table is a few KB.
constexpr size_t HEAD_BYTES = 64 << 10;
constexpr uint32_t TABLE_LIMIT = 1 << 20;

PeSignatureCheck Damaged(std::string detail, std::string digest = "") {
    return {SignatureState::Damaged, std::move(digest), std::move(detail)};
}

// The signer's messageDigest attribute, in the SignerInfo set behind the
// certificates; empty when there is none.
std::span<const uint8_t> SignerMessageDigest(std::span<const uint8_t> rest) {
    std::optional<Der> element;
    while ((element = Next(rest)) && element->tag != SET) {
    }
    if (!element)
        return {};
    std::span<const uint8_t> signers = element->contents;
    std::optional<Der> signer = Expect(signers, SEQUENCE);
    if (!signer)
        return {};
    std::span<const uint8_t> fields = signer->contents;
    while ((element = Next(fields)) && element->tag != EXPLICIT0) {
    }
    if (!element)
        return {};
    std::span<const uint8_t> attributes = element->contents;
    while (std::optional<Der> attribute = Expect(attributes, SEQUENCE)) {
        std::span<const uint8_t> inside = attribute->contents;
        std::optional<Der> type = Expect(inside, OID);
        std::optional<Der> values = Expect(inside, SET);
        if (!type || !values || !IsOid(*type, MESSAGE_DIGEST))
            continue;
        std::span<const uint8_t> value = values->contents;
        std::optional<Der> digest = Expect(value, OCTETS);
        return digest ? digest->contents : std::span<const uint8_t>();
    }
    return {};
}

} // namespace

PeSignatureCheck CheckPeSignature(int fd, uint64_t fileSize) {
    const std::vector<uint8_t> head = ReadAt(fd, 0, HEAD_BYTES);
    std::optional<PeHeaders> headers = ReadPeHeaders(head);
    if (!headers)
        return {};
    const PeDirectory table = ReadPeDirectory(head, *headers, PE_DIRECTORY_SECURITY);
    if (table.address == 0 && table.size == 0)
        return {};
    const uint64_t entryAt = headers->directoriesAt + PE_DIRECTORY_SECURITY * 8;
    if (table.size < 8 || uint64_t(table.address) + table.size > fileSize ||
        table.address < entryAt + 8)
        return Damaged("its certificate table lies outside the file");
    if (uint64_t(table.address) + table.size != fileSize)
        return Damaged(std::to_string(fileSize - table.address - table.size) +
                       " bytes follow the certificate table, which the signature does not cover");
    if (table.size > TABLE_LIMIT)
        return Damaged("its certificate table passes " + std::to_string(TABLE_LIMIT) + " bytes");
    const std::vector<uint8_t> certificateBytes = ReadAt(fd, table.address, table.size);
    if (certificateBytes.size() != table.size)
        return Damaged("its certificate table is cut short");
    std::span<const uint8_t> certificate(certificateBytes);
    const uint32_t length = certificate[0] | certificate[1] << 8 | certificate[2] << 16 |
                            uint32_t(certificate[3]) << 24;
    if (length < 8 || length > table.size || certificate[6] != 2 || certificate[7] != 0)
        return Damaged("its certificate table holds no PKCS#7 signature");

    // ContentInfo { signedData, [0] SignedData { version, algorithms,
    // ContentInfo { type, [0] SpcIndirectDataContent }, ... } }.
    std::span<const uint8_t> data = certificate.subspan(8, length - 8);
    std::optional<Der> info = Expect(data, SEQUENCE);
    std::span<const uint8_t> in = info ? info->contents : std::span<const uint8_t>();
    std::optional<Der> type = Expect(in, OID), wrapped = Expect(in, EXPLICIT0);
    std::span<const uint8_t> wrap = wrapped ? wrapped->contents : std::span<const uint8_t>();
    std::optional<Der> signedData = Expect(wrap, SEQUENCE);
    std::span<const uint8_t> fields =
        signedData ? signedData->contents : std::span<const uint8_t>();
    std::optional<Der> version = Next(fields), algorithms = Expect(fields, SET),
                       content = Expect(fields, SEQUENCE);
    std::span<const uint8_t> c = content ? content->contents : std::span<const uint8_t>();
    std::optional<Der> contentType = Expect(c, OID), contentWrap = Expect(c, EXPLICIT0);
    std::span<const uint8_t> cw = contentWrap ? contentWrap->contents : std::span<const uint8_t>();
    std::optional<Der> indirect = Expect(cw, SEQUENCE);
    std::span<const uint8_t> ind = indirect ? indirect->contents : std::span<const uint8_t>();
    std::optional<Der> attribute = Expect(ind, SEQUENCE), digestInfo = Expect(ind, SEQUENCE);
    std::span<const uint8_t> di = digestInfo ? digestInfo->contents : std::span<const uint8_t>();
    std::optional<Der> algorithm = Expect(di, SEQUENCE), recorded = Expect(di, OCTETS);
    std::span<const uint8_t> al = algorithm ? algorithm->contents : std::span<const uint8_t>();
    std::optional<Der> algorithmOid = Expect(al, OID);
    if (!type || !IsOid(*type, SIGNED_DATA) || !version || !algorithms || !contentType ||
        !attribute || !recorded || !algorithmOid)
        return Damaged("its PKCS#7 signature cannot be read");
    if (!IsOid(*algorithmOid, SHA256_OID)) {
        for (const OtherDigest &other : OTHER_DIGESTS)
            if (IsOid(*algorithmOid, other.oid))
                return {SignatureState::Unchecked, other.name, ""};
        return Damaged("it signs a digest of a kind Authenticode does not use");
    }

    // The file without the checksum, the directory entry and the table.
    const Sha256Digest file = FileDigest(fd, {{0, headers->checksumAt},
                                              {headers->checksumAt + 4, entryAt},
                                              {entryAt + 8, table.address}});
    if (!Same(file, recorded->contents))
        return Damaged("the file's SHA-256 digest is not the one it signed: the file changed after "
                       "signing",
                       "SHA-256");
    // The signer vouches for the content through its messageDigest: a
    // content changed after signing (a forged digest) no longer matches it.
    std::span<const uint8_t> signerDigest = SignerMessageDigest(fields);
    if (!Same(Sha256(indirect->contents.data(), indirect->contents.size()), signerDigest))
        return Damaged("the signed content's digest is not the one its signer recorded", "SHA-256");
    return {SignatureState::Intact, "SHA-256", ""};
}

std::string SignatureText(const PeSignatureCheck &check) {
    switch (check.state) {
    case SignatureState::None:
        return "none";
    case SignatureState::Intact:
        return "Authenticode, " + check.digest +
               ", the file's digest matches it (its signer and certificate chain: osslsigncode "
               "verify)";
    case SignatureState::Unchecked:
        return "Authenticode, " + check.digest +
               ", not checked here (only SHA-256 is; osslsigncode verify checks it)";
    case SignatureState::Damaged:
        break;
    }
    return "Authenticode, damaged: " + check.detail;
}
