// The entry of extract_shipped.so: the extractor built with the carried
// launcher's flags, and the platform layer beside it.
#include "extractor_calls.h"

extern "C" __attribute__((visibility("default"))) const ExtractorCalls *ShippedExtractorCalls() {
    static const ExtractorCalls calls = EXTRACTOR_CALLS;
    return &calls;
}
