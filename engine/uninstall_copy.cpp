// A running program's file is removed like any other here: the uninstall's
// commit removes the uninstaller itself, and no copy has anything to finish.
#include "engine_state.h"
#include "product_life.h"

bool HandOnToCopy(const std::string &) {
    return false;
}

int16_t FinishUninstall(const std::string &, const std::string &handles, std::string &error) {
    error = "/FINISH=" + handles + ": an uninstaller's copy finishes only on Windows";
    return RESULT_USAGE;
}
