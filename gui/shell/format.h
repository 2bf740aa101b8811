#pragma once
// Display texts of the desktop wallet: amounts, ages, hash rates, long hex texts and the node's
// synchronisation sentence, and the reader of amounts the user types. Pure functions, no drawing.
#include <cstdint>
#include <string>
#include <string_view>

#include "gui/shell/status_poller.h"

namespace tovu::gui {

// Coin text of `amount` base units, read as a signed 64-bit value: "-" for a negative value, whole coins
// with a comma before every group of three digits, then "." and the fraction with trailing zeros removed
// while more than `minDecimals` digits remain (no "." when nothing remains).
std::string FormatAmount(uint64_t amount, int minDecimals);

// Reads a typed amount in coins ("1,000.5", "0.00000001", "1."): commas and spaces are ignored, at most
// 11 whole digits and 8 fraction digits. True only for 1 to MAX_MONEY base units; `out` is set only then.
bool ParseAmount(std::string_view text, uint64_t& out);

// "89 s", "89 min", "47 h", "2 days"; a negative age counts as 0.
std::string FormatAge(int64_t seconds);

// "%.0f H/s" below 10000, "%.1f kH/s" below 1000000, else "%.2f MH/s".
std::string FormatHashrate(double hashesPerSecond);

// The first `head` characters, "..." and the last 6 when the text is longer than 2 × head + 1.
std::string ShortenHex(std::string_view text, size_t head);

// What the synchronisation sentence needs of the node status record.
struct SyncFacts {
    bool online = false;
    uint64_t height = 0;
    uint64_t tipTime = 0;
    uint64_t peerCount = 0;
    bool hasSyncFields = false;
    bool synced = false;
    uint64_t peerHeight = 0;
    uint64_t blocksBehind = 0;
};

struct SyncStatus {
    std::string text;
    float progress = 0.0f;  // not clamped; the progress bar clamps it
    bool synced = false;
};

// The node's synchronisation sentence, a progress fraction and the synced flag, from the last status,
// whether the node child process runs and the wall clock in seconds since 1970.
SyncStatus SyncStatusText(const SyncFacts& status, bool nodeRunning, int64_t nowSeconds);
SyncFacts SyncFactsOf(const NodeStatus& status);
// The same from the App's status copy, at the wall clock's current time.
SyncStatus SyncStatusText(const NodeStatus& status, bool nodeRunning);

}  // namespace tovu::gui
