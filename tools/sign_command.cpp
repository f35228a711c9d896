// sign: a detached minisign signature of an installer; and the signing that
// build --sign and verify --key share.
#include <cstdio>

#include "cli_options.h"
#include "commands.h"
#include "installer_reader.h"
#include "signature.h"
#include "tool_error.h"

namespace {

const char SIGN_HELP[] =
    "usage: instkit sign --key SECRET [--password-file FILE] [-f] INSTALLER\n"
    "Writes INSTALLER.minisig, a signature in minisign's format of the installer's\n"
    "first volume, whose script pins every other volume's bytes.\n"
    "  --key SECRET           a minisign secret key, encrypted or not\n"
    "  --password-file FILE   its password on the first line (else\n"
    "                         INSTKIT_KEY_PASSWORD, else the terminal)\n"
    "  -f, --force            replace an existing INSTALLER.minisig\n";

} // namespace

// A signature covers the first volume's bytes alone, so further volumes count as signed only
// through the digests in the script. An installer of one volume passes whatever its script's
// version.
void RefuseUnpinnedVolumes(const Installer &in) {
    if (in.volumes.size() > 1 && !in.script.streamsSha256)
        Fail(CLASS_SIGNATURE, in.path + "'s script (version " + std::to_string(in.script.version) +
                                  ") does not pin its further volumes: a signature of the "
                                  "first would not cover them (build it again)");
}

// The installer is opened and judged before the key is read, so nobody types a password for an
// installer that is then refused. The key lives in this frame, and its destructor wipes it when
// the function is left.
void SignInstaller(const std::string &installer, const std::string &secretKey,
                   const PasswordSource &password, bool replace) {
    RefuseUnpinnedVolumes(OpenInstaller(installer, "", Check::Script));
    SecretKey key;
    ReadSecretKey(secretKey, password, key);
    SignFile(key, installer, replace);
}

int SignCommand(const Args &args) {
    ParsedOptions o =
        ParseOptions(args, {{"key", 0, true}, {"password-file", 0, true}, {"force", 'f', false}});
    // Answered before the checks below, so that --help works without an INSTALLER or a key.
    if (o.help) {
        std::fputs(SIGN_HELP, stdout);
        return EXIT_OK;
    }
    if (o.arguments.size() != 1)
        Fail(CLASS_USAGE, "expected one INSTALLER (see --help)");
    if (!o.Has("key"))
        Fail(CLASS_USAGE, "--key SECRET is needed (see --help)");
    // The two checks above make arguments[0] and the dereferenced key option valid here;
    // password-file may be absent, and Password then turns to its other sources.
    SignInstaller(o.arguments[0], *o.Get("key"), {o.Get("password-file")}, o.Has("force"));
    return EXIT_OK;
}
