/*
 * Makes the spellings users type from registered display names, and finds items and parameters
 * from what was typed. Folded gives the form in which ItemBySpelling and NearestName compare,
 * while FindParam and FindParamByOption want an exact match. Items and parameters are numbered
 * from 1, which leaves 0 free for "not found". NearestName tries edit distance first and prefixes
 * second, and DidYouMean wraps its answer as the tail of an error message.
 */
#include "standin/ParamNames.h"

#include <algorithm>
#include <cctype>

namespace Quivara::Standin {
namespace {

// The cast matters: std::tolower is undefined for the negative values a plain char can hold.
char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A name as it is compared: lower case, "-" for "_" and " ".
std::string Folded(std::string_view name) {
    std::string s;
    for (char c : name) s += c == '_' || c == ' ' ? '-' : LowerChar(c);
    return s;
}

// Edits from `a` to `b`: letters added, dropped or changed, and neighbours swapped.
std::size_t Edits(const std::string& a, const std::string& b) {
    // d[i][j] is the edits between the first i letters of `a` and the first j of `b`. The extra
    // row and column stand for the empty prefix, so empty names need no case of their own.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Counts two swapped neighbours as one edit: "wvae" against "wave" gets d[1][1] + 1 =
            // 1 here, where two changed letters would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string ParamKeyword(std::string_view displayName, char joiner) {
    std::string name;
    int depth = 0;
    for (char c : displayName) {
        // Depth rises before the test and falls after it, so both brackets are left out with the
        // remark. A "(" that is not closed drops the rest of the name.
        if (c == '(') ++depth;
        if (depth == 0) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                name += LowerChar(c);
            } else if (!name.empty() && name.back() != joiner) {
                // A run of other characters gives one joiner, and none at the start. The one left
                // by the space before a remark ("antialiasing-") is trimmed after the loop.
                name += joiner;
            }
        }
        if (c == ')' && depth > 0) --depth;
    }
    while (!name.empty() && name.back() == joiner) name.pop_back();
    return name;
}

std::string ParamTitle(std::string_view displayName) {
    std::string title;
    int depth = 0;
    for (char c : displayName) {
        if (c == '(') ++depth;
        // A space is kept only after a non-space, so the two around a dropped remark become one:
        // "A (b) C" gives "A C".
        if (depth == 0 && !(c == ' ' && (title.empty() || title.back() == ' '))) title += c;
        if (c == ')' && depth > 0) --depth;
    }
    while (!title.empty() && title.back() == ' ') title.pop_back();
    return title;
}

std::string ItemSpelling(std::string_view item) {
    std::string s;
    for (char c : item) s += c == ' ' ? '-' : LowerChar(c);
    return s;
}

std::vector<std::int32_t> ChoiceItems(const RegisteredParam& param) {
    std::vector<std::int32_t> items;
    const auto list = param.ItemList();
    for (std::size_t k = 0; k < list.size(); ++k) {
        // Separators are skipped but still use up a number: "A", "(-", "B" gives 1 and 3, the
        // values the host knows the items by.
        if (!IsSeparator(list[k])) items.push_back(static_cast<std::int32_t>(k + 1));
    }
    return items;
}

std::vector<std::string> ChoiceSpellings(const RegisteredParam& param) {
    std::vector<std::string> spellings;
    for (const std::string& item : param.ItemList()) {
        if (!IsSeparator(item)) spellings.push_back(ItemSpelling(item));
    }
    return spellings;
}

std::int32_t ItemBySpelling(const RegisteredParam& param, std::string_view spelling) {
    const std::string wanted = Folded(spelling);
    const auto list = param.ItemList();
    for (std::size_t k = 0; k < list.size(); ++k) {
        // The separator test keeps a typed "(-" from matching an item that selects nothing.
        if (!IsSeparator(list[k]) && Folded(list[k]) == wanted) return static_cast<std::int32_t>(k + 1);
    }
    return 0;
}

int FindParam(const std::vector<RegisteredParam>& params, std::string_view displayName) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].Name == displayName) return static_cast<int>(i + 1);
    }
    return 0;
}

int FindParamByOption(const std::vector<RegisteredParam>& params, std::string_view option) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (OptionName(params[i].Name) == option) return static_cast<int>(i + 1);
    }
    return 0;
}

std::string NearestName(std::string_view typed, const std::vector<std::string>& known) {
    const std::string t = Folded(typed);
    // Without this, a one-letter name would count as one edit away from nothing typed.
    if (t.empty()) return {};
    std::string best;
    std::size_t bestEdits = 0;
    for (const std::string& name : known) {
        const std::string k = Folded(name);
        if (k == t) return name;  // only case or joiners differ
        // One slip in a short name, two in a word, three in a longer name.
        const std::size_t longer = std::max(t.size(), k.size());
        const std::size_t allowed = longer <= 4 ? 1 : longer <= 8 ? 2 : 3;
        const std::size_t edits = Edits(t, k);
        // Strictly fewer edits are needed to replace the best, so of equally near names the first
        // in `known` wins.
        if (edits <= allowed && (best.empty() || edits < bestEdits)) {
            best = name;
            bestEdits = edits;
        }
    }
    // Fewer than three letters are too few to complete. "anti" gets past here: it is eight edits
    // from "antialiasing", over the limit of three, yet begins it.
    if (!best.empty() || t.size() < 3) return best;
    // A name cut short: the one it begins, if only one.
    for (const std::string& name : known) {
        if (Folded(name).starts_with(t)) {
            // A second match makes the prefix ambiguous: "wave" begins both "wave-type" and
            // "wave-height", so neither is suggested.
            if (!best.empty()) return {};
            best = name;
        }
    }
    return best;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& known, std::string_view prefix) {
    const std::string name = NearestName(typed, known);
    return name.empty() ? std::string() : "; did you mean " + std::string(prefix) + name + "?";
}

}  // namespace Quivara::Standin
