// Whether a Windows installer carries an Authenticode signature, and whether
// the digest it signed is still the file's. Who signed it, and whether that
// signer's certificate and signature hold, is `osslsigncode verify`'s to say.
#ifndef TOOLS_PE_SIGNATURE_H
#define TOOLS_PE_SIGNATURE_H

#include <cstdint>
#include <span>
#include <string>

enum class SignatureState {
    None,      // no certificate table
    Intact,    // the signed SHA-256 is the file's, and the signed content's own
    Unchecked, // a digest of an older kind (SHA-1, ...), left to osslsigncode verify
    Damaged,   // it is not, or the signature cannot be read
};

struct PeSignatureCheck {
    SignatureState state = SignatureState::None;
    std::string digest; // "SHA-256", ...; empty when none was read
    std::string detail; // for Damaged: what does not match, or what is unreadable
};

// The open first volume `fd` of `size` bytes, read in bounded pieces (a PE
// file; anything else is None). Throws the I/O error when it cannot be read.
PeSignatureCheck CheckPeSignature(int fd, uint64_t size);

// The line of `instkit info` and `verify`: "none", "Authenticode, SHA-256,
// the file's digest matches it (...)", "Authenticode, SHA-1, not checked
// here (...)" or "Authenticode, damaged: DETAIL".
std::string SignatureText(const PeSignatureCheck &check);

#endif
