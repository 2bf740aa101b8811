/*
 * Turns wallet numbers into short display texts, and typed amounts back into units. FormatAmount
 * and ParseAmount both rest on kCoin and its eight decimals, so they must change together.
 * SyncStatusText sorts a node's facts into offline, online without sync fields, and online with
 * them, and returns a text with its progress and synced flag; the NodeStatus overload adds only
 * the current time. Nothing is kept between calls.
 */
#include "gui/shell/format.h"

#include <cmath>
#include <cstdio>

#include "core/amount.h"
#include "core/platform/wall_clock.h"

namespace tovu::gui {
namespace {

constexpr uint64_t kCoin = 100000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

std::string GroupThousands(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: 1234567 has six
        // left after the 1 and becomes 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string Printf(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

// The value is read as signed. With minDecimals 2, 123450000000 splits into 1234 and "50000000",
// loses zeros down to two places and gives 1,234.50. A minDecimals above 8 still gives 8 places.
std::string FormatAmount(uint64_t amount, int minDecimals) {
    const bool negative = static_cast<int64_t>(amount) < 0;
    // Unsigned negation gives the magnitude of every negative value, the most negative one included.
    const uint64_t magnitude = negative ? 0 - amount : amount;
    std::string fraction = std::to_string(magnitude % kCoin);
    fraction.insert(0, 8 - fraction.size(), '0');
    const size_t keep = minDecimals < 0 ? 0 : static_cast<size_t>(minDecimals);
    while (fraction.size() > keep && fraction.back() == '0') fraction.pop_back();
    std::string text = negative ? "-" : "";
    text += GroupThousands(magnitude / kCoin);
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

// Leaves out untouched on failure. Signs, exponents and a second dot fail the digit checks, and
// zero is refused. "1,000.5" gives 100050000000.
bool ParseAmount(std::string_view text, uint64_t& out) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ',' && c != ' ') clean.push_back(c);
    if (clean.empty()) return false;
    const size_t dot = clean.find('.');
    const std::string whole = clean.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : clean.substr(dot + 1);
    if (fraction.size() > 8) return false;
    if (!whole.empty() && (whole.size() > 11 || !AllDigits(whole))) return false;
    if (whole.empty() && fraction.empty()) return false;
    if (!AllDigits(fraction)) return false;
    // Padding to eight digits turns the decimals into units, so "5" becomes 50000000. With lengths
    // and digits checked, neither stoull below can throw.
    fraction.append(8 - fraction.size(), '0');
    // At most 11 whole digits keep the product well inside 64 bits.
    const uint64_t wholeValue = whole.empty() ? 0 : std::stoull(whole);
    const uint64_t value = wholeValue * kCoin + std::stoull(fraction);
    if (value == 0 || value > MAX_MONEY) return false;
    out = value;
    return true;
}

// Each unit runs on past its first whole step, so small counts stay precise: 89 s, then 1 min; 89
// min, then 1 h; 47 h, then 2 days, which is why days needs no singular.
std::string FormatAge(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 90) return std::to_string(seconds) + " s";
    if (seconds < 5400) return std::to_string(seconds / 60) + " min";
    if (seconds < 172800) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " days";
}

std::string FormatHashrate(double hashesPerSecond) {
    // A rate that is not a finite positive number would print as "nan" or "-0"; show nothing measured.
    if (!std::isfinite(hashesPerSecond) || hashesPerSecond < 0) hashesPerSecond = 0;
    if (hashesPerSecond >= 1000000) return Printf("%.2f MH/s", hashesPerSecond / 1000000);
    if (hashesPerSecond >= 10000) return Printf("%.1f kH/s", hashesPerSecond / 1000);
    return Printf("%.0f H/s", hashesPerSecond);
}

// With head 10, texts up to 21 characters come back whole, and a 64-character hash keeps its first
// 10 and last 6.
std::string ShortenHex(std::string_view text, size_t head) {
    if (text.size() > 2 * head + 1) {
        std::string out(text.substr(0, head));
        out += "...";
        out += text.substr(text.size() - 6);
        return out;
    }
    return std::string(text);
}

SyncStatus SyncStatusText(const SyncFacts& s, bool nodeRunning, int64_t nowSeconds) {
    SyncStatus r;
    if (!s.online) {
        r.text = nodeRunning ? "Node starting" : "Node offline";
        return r;
    }
    // At height 0 the age of the tip is not looked at; having a peer decides both the flag and the
    // text.
    auto genesis = [&] {
        r.progress = 1.0f;
        r.synced = s.peerCount > 0;
        r.text = s.peerCount > 0 ? "At genesis, waiting for block 1" : "At genesis, no peers yet";
    };
    int64_t age = 0;
    if (!s.hasSyncFields) {
        if (s.height == 0) {
            genesis();
            return r;
        }
        if (s.tipTime == 0) {
            r.progress = 1.0f;
            r.synced = true;
            r.text = "Synced";
            return r;
        }
        age = nowSeconds - static_cast<int64_t>(s.tipTime);
        // A tip under 20 minutes old counts as synced, and so does one ahead of the local clock,
        // whose age is negative.
        if (age < 1200) {
            r.progress = 1.0f;
            r.synced = true;
            r.text = "Synced";
            return r;
        }
        const double h = static_cast<double>(s.height);
        // Counts one missing block for each 120 seconds of tip age: height 900 with a tip 12000
        // seconds old means 100 missing and a progress of 0.9.
        r.progress = static_cast<float>(h / (static_cast<double>(age) / 120.0 + h));
        r.text = s.peerCount > 0 ? "Syncing, tip " + FormatAge(age) + " old"
                                 : "Waiting for peers (tip " + FormatAge(age) + " old)";
        return r;
    }
    // A tip time of 0 leaves age at 0 instead of counting from 1970.
    if (s.tipTime != 0) age = nowSeconds - static_cast<int64_t>(s.tipTime);
    if (s.synced) {
        r.progress = 1.0f;
        r.synced = true;
        r.text = "Synced";
    } else if (s.peerCount > 0) {
        if (s.blocksBehind > 0) {
            r.progress = s.peerHeight == 0
                             ? static_cast<float>(s.height)
                             : static_cast<float>(static_cast<double>(s.height) / static_cast<double>(s.peerHeight));
            r.text = "Behind by " + std::to_string(s.blocksBehind) + " block" + (s.blocksBehind == 1 ? "" : "s") +
                     " (network at " + std::to_string(s.peerHeight) + ")";
        } else {
            // The bar is full here, but r.synced is left unset because the node itself does not
            // report being synced.
            r.progress = 1.0f;
            r.text = "Checking tip with peers";
        }
    } else {
        r.text = s.height > 0 ? "Waiting for peers (tip " + FormatAge(age) + " old)" : "At genesis, no peers yet";
    }
    return r;
}

SyncFacts SyncFactsOf(const NodeStatus& s) {
    SyncFacts f;
    f.online = s.online;
    f.height = s.height;
    f.tipTime = s.tipTime;
    f.peerCount = s.peerCount;
    f.hasSyncFields = s.hasSyncFields;
    f.synced = s.synced;
    f.peerHeight = s.peerHeight;
    f.blocksBehind = s.blocksBehind;
    return f;
}

SyncStatus SyncStatusText(const NodeStatus& status, bool nodeRunning) {
    return SyncStatusText(SyncFactsOf(status), nodeRunning, static_cast<int64_t>(WallClockSeconds()));
}

}  // namespace tovu::gui
