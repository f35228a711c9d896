// The rules of a product's identity (product_identity.h).
#include "product_identity.h"

#include <algorithm>

// Literals compared as views whose length is known where they are written:
// a view made from a plain literal is a call and a strlen at each comparison.
using std::string_view_literals::operator""sv;

namespace {

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool OnlyOf(std::string_view text, std::string_view extra) {
    if (text.empty() || text.size() > PRODUCT_ID_MAX || !IsAlnum(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return IsAlnum(c) || extra.find(c) != std::string_view::npos;
    });
}

// The next run of digits or of letters at the front of `text`, after the
// punctuation that separates runs.
std::string_view NextRun(std::string_view &text) {
    while (!text.empty() && !IsAlnum(text.front()))
        text.remove_prefix(1);
    size_t end = 0;
    while (end < text.size() && IsAlnum(text[end]) && IsDigit(text[end]) == IsDigit(text[0]))
        ++end;
    std::string_view run = text.substr(0, end);
    text.remove_prefix(end);
    return run;
}

} // namespace

bool IsProductId(std::string_view id) {
    return OnlyOf(id, "._-"sv);
}

bool IsProductVersion(std::string_view version) {
    return OnlyOf(version, "._-+~"sv);
}

std::string ProductIdFrom(std::string_view name) {
    std::string id;
    for (char c : name) {
        if (IsAlnum(c))
            id += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        else if (!id.empty() && id.back() != '-')
            id += '-';
    }
    if (id.size() > PRODUCT_ID_MAX)
        id.resize(PRODUCT_ID_MAX);
    while (!id.empty() && id.back() == '-')
        id.pop_back();
    return id.empty() ? "product" : id;
}

int CompareVersions(std::string_view a, std::string_view b) {
    while (true) {
        std::string_view runA = NextRun(a), runB = NextRun(b);
        if (runA.empty() || runB.empty())
            return runA.empty() == runB.empty() ? 0 : runA.empty() ? -1 : 1;
        bool digitsA = IsDigit(runA.front());
        if (digitsA != IsDigit(runB.front()))
            return digitsA ? 1 : -1; // "1.1" is newer than "1.a"
        if (digitsA) {
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
        }
        if (int c = runA.compare(runB))
            return c < 0 ? -1 : 1;
    }
}
