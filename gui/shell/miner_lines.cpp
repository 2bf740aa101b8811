/*
 * Turns single lines of miner output into running statistics, and a typed payout into a 32-byte
 * commitment. ApplyMinerLine runs two independent readers over the same line, so one line may
 * update several fields, and a line with no known key changes nothing. The only state kept between
 * lines is the MinerStats that the caller passes in.
 */
#include "gui/shell/miner_lines.h"

#include <cstdlib>

#include "client/recipient.h"
#include "core/network_type.h"
#include "gui/shell/text_util.h"

namespace tovu::gui {

namespace {

// The value of "key=" where the key starts the line or follows a blank: up to the next blank or the end.
bool FindValue(const std::string& line, const std::string& key, std::string& value) {
    std::string pattern = key + "=";
    size_t at = 0;
    while ((at = line.find(pattern, at)) != std::string::npos) {
        if (at == 0 || line[at - 1] == ' ') {
            size_t start = at + pattern.size();
            size_t end = line.find(' ', start);
            value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            return true;
        }
        // A hit inside a longer word is passed over: in "xhashes=1 hashes=7" the first match
        // follows an "x", so the search goes on and returns "7".
        at += 1;
    }
    return false;
}

}  // namespace

bool ParseOwnershipCommitment(const std::string& payout, Bytes& commitment) {
    std::string text = Trim(payout);
    if (text.empty()) return false;
    Bytes out;
    // Decoding goes to a local buffer, so `commitment` keeps its old value on failure.
    if (!DecodeRecipient(text, NetworkType::Mainnet, out) || out.size() != 32) return false;
    commitment = std::move(out);
    return true;
}

bool ParseMinerStatsLine(const std::string& line, bool& hasRate, double& rate, bool& hasHashes, uint64_t& hashes) {
    hasRate = false;
    hasHashes = false;
    std::string value;
    if (FindValue(line, "H/s", value) && !value.empty()) {
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        // An unmoved `end` means no number was read; the comparison also turns away NaN.
        if (end != value.c_str() && v >= 0) {
            rate = v;
            hasRate = true;
        }
    }
    if (FindValue(line, "hashes", value) && !value.empty() && value[0] >= '0' && value[0] <= '9') {
        hashes = LeadingDigits(value);
        hasHashes = true;
    }
    return hasRate || hasHashes;
}

int ParseMinerSubmitResult(const std::string& line) {
    size_t at = line.find("submit=");
    if (at == std::string::npos) return 0;
    std::string rest = line.substr(at + 7);
    // The order decides: a result that holds both words counts as accepted.
    if (rest.find("accepted") != std::string::npos) return 1;
    if (rest.find("side-chain") != std::string::npos) return 2;
    return 3;
}

void ApplyMinerLine(MinerStats& stats, const std::string& line) {
    bool hasRate = false, hasHashes = false;
    double rate = 0;
    uint64_t hashes = 0;
    ParseMinerStatsLine(line, hasRate, rate, hasHashes, hashes);
    if (hasRate) {
        stats.rate = rate;
        stats.rateSamples.push_back(static_cast<float>(rate));
        while (stats.rateSamples.size() > kMaxRateSamples) stats.rateSamples.erase(stats.rateSamples.begin());
    }
    // The miner's figure replaces the old count; it is not added to it.
    if (hasHashes) stats.hashes = hashes;
    int submit = ParseMinerSubmitResult(line);
    if (submit == 1) ++stats.accepted;
    if (submit == 2) ++stats.sideChain;
}

}  // namespace tovu::gui
