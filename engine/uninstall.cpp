// An uninstall: what the target's manifest lists is removed in one commit,
// as an upgrade removes what a new version lacks (upgrade.cpp): never an
// entry the user changed (kept, and said), never anything the manifest does
// not list, folders only when empty; then the manifest, and the uninstaller
// itself last. A cut leaves the product installed, or removed. Where the
// running uninstaller's file cannot be removed, a copy of it finishes
// (HandOnToCopy).
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_state.h"
#include "product_life.h"
#include "text_escape.h"
#include "text_format.h"

namespace {
std::string full; // the target as the system's lists name it, for the commit's step
} // namespace

int16_t Uninstall(const std::string &target, const std::string &productId, std::string &error) {
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Format(error, "nothing is installed in \"%s\": there is no such folder", target.c_str());
        return RESULT_USAGE;
    }
    Removals removals;
    full = FullPath(target);
    bool handOn = false; // the commit stands; the uninstaller's own file waits aside
    {
        SafeTree tree;
        if (int16_t r = OpenTarget(tree, target, error))
            return r;
        if (int16_t r = PlanUninstall(tree, productId, error))
            return r;
        Log(Formatted("uninstalling %s from %s", productId.c_str(), target.c_str()));
        removals = AddRemovals(tree, "an uninstall removes only what is as it was installed");
        tree.RemoveInCommit(MANIFEST_NAME, false);
        host::EntryInfo info;
        if (tree.Look(UNINSTALLER_NAME, info) && info.kind == host::Kind::File)
            tree.RemoveInCommit(UNINSTALLER_NAME, false); // renamed aside, removed last
        // The system's entries go once the files are, before the manifest
        // moved aside does: a kill between leaves it to the next recovery.
        if (int16_t r =
                CommitTree(tree, error, [] { RemoveSystemEntries(full, TargetManifest()); })) {
            handOn = tree.Fault() == TreeFault::Leftover && tree.FailedName() == UNINSTALLER_NAME;
            if (!handOn)
                return r;
            error.clear();
        }
    }
    // The folder itself, when nothing is left in it (the journal is gone
    // with the tree).
    rmdir(target.c_str());
    std::string done = Formatted("Uninstalled %s from %s: %zu files removed", Caption(),
                                 target.c_str(), removals.removed);
    if (removals.kept)
        done += Formatted(", %zu changed by the user kept", removals.kept);
    ShowFinished(done);
    Log(done);
    if (!engineRun.context->silent) {
        std::printf("%s\n", EscapeControls(done).c_str());
        std::fflush(stdout);
    }
    if (handOn && !HandOnToCopy(target)) {
        Format(error,
               "the product is removed, but the uninstaller's own file cannot be: the "
               "next installation into \"%s\" removes it",
               target.c_str());
        return RESULT_WRITE_FAILED;
    }
    return RESULT_INSTALLED;
}
