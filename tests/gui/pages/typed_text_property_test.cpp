// Random typed text through the readers of user input: whatever they accept must stay within their limits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/amount.h"
#include "gui/pages/console_syntax.h"
#include "gui/shell/format.h"

namespace tovu::gui {
namespace {

std::string RandomText(std::mt19937& rng, const std::string& alphabet, size_t maxLength) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(length(rng), ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

TEST(TypedText, AcceptedAmountsAreInRangeAndReadBackFromTheirDisplay) {
    std::mt19937 rng(20261226);
    const std::string alphabet = "0123456789.,  -+e\t\xff";
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomText(rng, alphabet, 24);
        uint64_t value = 0;
        if (!ParseAmount(text, value)) continue;
        ASSERT_GE(value, 1u) << text;
        ASSERT_LE(value, MAX_MONEY) << text;
        uint64_t back = 0;
        ASSERT_TRUE(ParseAmount(FormatAmount(value, 0), back)) << text;
        ASSERT_EQ(back, value) << text;
    }
}

TEST(TypedText, ConsoleRequestsAreOneObjectWithBalancedStrings) {
    std::mt19937 rng(7);
    const std::string alphabet = "ab_1= \"\\{}-:,\t";
    for (int i = 0; i < 20000; ++i) {
        const std::string line = RandomText(rng, alphabet, 30);
        std::string request, error;
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '{') continue;  // raw JSON is sent as typed
        if (!ConsoleLineToJson(line, request, error)) continue;
        // A built request: every quote outside an escape opens or closes a string, and they pair up.
        size_t quotes = 0;
        for (size_t k = 0; k < request.size(); ++k) {
            if (request[k] == '\\') {
                ++k;
                continue;
            }
            if (request[k] == '"') ++quotes;
        }
        ASSERT_EQ(quotes % 2, 0u) << line << " -> " << request;
        ASSERT_EQ(request.back(), '}') << line;
    }
}

}  // namespace
}  // namespace tovu::gui
