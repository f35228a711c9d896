// SOURCE_DATE_EPOCH read once (see source_date.h).
#include "source_date.h"

#include <cstdlib>
#include <string>

#include "tool_error.h"

std::optional<int64_t> SourceDateEpoch() {
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    // An empty value counts as unset, so the loop below meets at least one character.
    if (!text || !*text)
        return std::nullopt;
    int64_t seconds = 0;
    for (const char *p = text; *p; ++p) {
        // Tested before the multiplication, since signed overflow is undefined:
        // 9223372036854775807 still passes, while a last digit of 8 fails, 922337203685477580
        // being above (INT64_MAX - 8) / 10. Signs and spaces fail too.
        if (*p < '0' || *p > '9' || seconds > (INT64_MAX - (*p - '0')) / 10)
            Fail(CLASS_USAGE, std::string("SOURCE_DATE_EPOCH=\"") + text +
                                  "\" is not a number of seconds since 1970");
        seconds = seconds * 10 + (*p - '0');
    }
    return seconds;
}
