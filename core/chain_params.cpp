/*
 * Holds the networks' parameter records as compile-time constants and answers questions about
 * them: whether a record is consistent, whether it meets the launch rules, and what a block at a
 * given height pays. Each record lists what is particular to its network and passes through
 * WithCommonSchedule for the rest. The accessors return references to these constants, which stay
 * valid for the whole run. IsValid and BlockSubsidy apply the same schedule test, and
 * ValidateLaunchParams runs IsValid before the stricter launch rules.
 */
#include "core/chain_params.h"

#include "core/amount.h"
#include "core/deployment.h"
#include "core/pow.h"
#include "core/uint256.h"

namespace tovu {

namespace {
// The limit of every record here except kMainnet, and the yardstick from which IsLaunchedMainnet
// demands a wide distance.
constexpr uint32_t kEasiestBits = 0x207fffff;

// The array of 5 admits four characters and the terminator. "TOVU" gives 0x544f5655. The casts to
// uint8_t keep a negative char from spreading its sign into the higher bytes.
constexpr uint32_t FourCc(const char (&text)[5]) {
    return (uint32_t{static_cast<uint8_t>(text[0])} << 24) | (uint32_t{static_cast<uint8_t>(text[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(text[2])} << 8) | uint32_t{static_cast<uint8_t>(text[3])};
}

// Evaluated only at compile time, so reaching the throw stops the build instead of raising an
// exception.
consteval uint8_t HexNibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    throw "not a lower-case hex digit";
}

// Takes 64 digits, two per byte with the high half first: a text starting "78" puts 0x78 in h[0],
// so the text follows storage order.
consteval Hash256 HashFromHex(const char (&text)[65]) {
    Hash256 h{};
    for (size_t i = 0; i < h.size(); ++i) {
        h[i] = static_cast<uint8_t>((HexNibble(text[2 * i]) << 4) | HexNibble(text[2 * i + 1]));
    }
    return h;
}

// No deployment ever starts on any network.
constexpr Deployment kDeployments[] = {
    {.id = 1, .minVersion = 1, .startHeight = kDeploymentNever, .endHeight = kDeploymentNever},
    {.id = 2, .minVersion = 1, .startHeight = kDeploymentNever, .endHeight = kDeploymentNever},
    {.id = 3, .minVersion = 1, .startHeight = kDeploymentNever, .endHeight = kDeploymentNever},
};
constexpr uint64_t kDeploymentCount = sizeof(kDeployments) / sizeof(kDeployments[0]);

constexpr std::string_view kMainnetGenesisText =
    "Tovu genesis 2026-12-04: every coin locked to an ML-DSA-87 key, every cargo sealed with ML-KEM-1024, all "
    "work by CPUs.";
// The text becomes part of the genesis coinbase, so changing it changes the genesis hash. The
// literals above join without a separator, and the length check catches a space lost or gained
// there.
static_assert(kMainnetGenesisText.size() == 118);

// Every network shares one schedule: 25 coins, falling by 4/5 every 262800 blocks to a floor of one coin,
// blocks every two minutes, a one-hour retarget half-life and the same deployment table.
constexpr ChainParams WithCommonSchedule(ChainParams p) {
    // Amounts are in base units, 100000000 to the coin; the spacing and half-life are in seconds.
    p.initialSubsidy = 2500000000;
    p.minimumSubsidy = 100000000;
    p.subsidyInterval = 262800;
    p.decayNumerator = 4;
    p.decayDenominator = 5;
    p.targetSpacing = 120;
    p.asertHalfLife = 3600;
    p.deployments = kDeployments;
    p.deploymentCount = kDeploymentCount;
    return p;
}

// Each genesis nonce makes its header meet the genesis target under the network's RandomX key text.
constexpr ChainParams kMainnet = WithCommonSchedule({
    .type = NetworkType::Mainnet,
    .wireMagic = FourCc("T71M"),
    .networkId = FourCc("T7M1"),
    .p2pPort = 51212,
    .rpcPort = 51213,
    .hrp = "t7",
    .genesisBits = 0x1e011e54,
    .genesisTime = 1796400133,
    .genesisNonce = 3695370,
    .launchStage = 2,
    .genesisHash = HashFromHex("785263b672787c0bd7dbdd52b246fe59cb09b038c6abdfa5a515819d8a750d97"),
    .powLimitBits = 0x1f00ffff,
    .genesisText = kMainnetGenesisText,
});

// Shares type, ports and address prefix with kMainnet, but not wire magic, network id or genesis.
// ParamsForNetwork never returns this record, so callers ask for it through
// PrelaunchMainnetParams.
constexpr ChainParams kPrelaunchMainnet = WithCommonSchedule({
    .type = NetworkType::Mainnet,
    .wireMagic = FourCc("TOVU"),
    .networkId = FourCc("T7MN"),
    .p2pPort = 51212,
    .rpcPort = 51213,
    .hrp = "t7",
    .genesisBits = kEasiestBits,
    .genesisTime = 1767225600,
    .genesisNonce = 26,
    .launchStage = 1,
    .genesisHash = HashFromHex("4bdbaf2526f327df5aa66785e1ee537faf188a8ae3d0530500f740aac863c501"),
    .powLimitBits = kEasiestBits,
    .genesisText = "",
});

constexpr ChainParams kTestnet = WithCommonSchedule({
    .type = NetworkType::Testnet,
    .wireMagic = FourCc("T7T2"),
    .networkId = FourCc("T7TN"),
    .p2pPort = 52212,
    .rpcPort = 52213,
    .hrp = "tt7",
    .genesisBits = kEasiestBits,
    .genesisTime = 1767225601,
    .genesisNonce = 0,
    .launchStage = 1,
    .genesisHash = HashFromHex("b98b2be64984f2be504fb37e95fc74ec7e6a62461db41b400a9e8445c96ed4bf"),
    .powLimitBits = kEasiestBits,
    .genesisText = "",
});

constexpr ChainParams kRegtest = WithCommonSchedule({
    .type = NetworkType::Regtest,
    .wireMagic = FourCc("T7R2"),
    .networkId = FourCc("T7RG"),
    .p2pPort = 53212,
    .rpcPort = 53213,
    .hrp = "rt7",
    .genesisBits = kEasiestBits,
    .genesisTime = 1767225602,
    .genesisNonce = 4,
    .launchStage = 3,
    .genesisHash = HashFromHex("64a921801d3aef991a833833705edb2ddfaa7393be375702f1d4b89116339780"),
    .powLimitBits = kEasiestBits,
    .genesisText = "",
});

// BlockSubsidy relies on these rules: divisors that are not zero, a fraction below one so that
// payments fall, and a floor no higher than the start.
bool SubsidyScheduleValid(const ChainParams& p) {
    if (p.initialSubsidy > MAX_MONEY) return false;
    if (p.minimumSubsidy < 1 || p.minimumSubsidy > MAX_MONEY) return false;
    if (p.initialSubsidy < p.minimumSubsidy) return false;
    if (p.subsidyInterval == 0 || p.decayDenominator == 0) return false;
    if (p.decayNumerator >= p.decayDenominator) return false;
    uint64_t product;
    // Testing the first product is enough, because later subsidies are never larger. In the common
    // schedule it is 2500000000 * 4 = 10000000000.
    return p.decayNumerator == 0 || !__builtin_mul_overflow(p.initialSubsidy, p.decayNumerator, &product);
}

bool StageMatchesType(const ChainParams& p) {
    switch (p.type) {
        case NetworkType::Mainnet:
            return p.launchStage == 1 || p.launchStage == 2;
        case NetworkType::Testnet:
            return p.launchStage == 1;
        case NetworkType::Regtest:
            return p.launchStage == 3;
    }
    // Reached only by a type value outside the three cases, which is refused.
    return false;
}
}  // namespace

bool ChainParams::IsValid() const {
    if (!StageMatchesType(*this)) return false;
    if (targetSpacing == 0 || asertHalfLife == 0) return false;
    Hash256 genesisTarget, limitTarget;
    if (!CompactToTarget(genesisBits, genesisTarget) || !CompactToTarget(powLimitBits, limitTarget)) return false;
    // A larger target is easier to meet, so this refuses a genesis easier than the network's own
    // limit.
    if (Uint256ToBigInt(genesisTarget) > Uint256ToBigInt(limitTarget)) return false;
    if (!DeploymentIdsValid(deployments, deploymentCount)) return false;
    return SubsidyScheduleValid(*this);
}

const ChainParams& MainnetParams() { return kMainnet; }
const ChainParams& ActiveParams() { return kMainnet; }
const ChainParams& PrelaunchMainnetParams() { return kPrelaunchMainnet; }
const ChainParams& TestnetParams() { return kTestnet; }
const ChainParams& RegtestParams() { return kRegtest; }

const ChainParams& ParamsForNetwork(NetworkType network) {
    switch (network) {
        case NetworkType::Testnet:
            return kTestnet;
        case NetworkType::Regtest:
            return kRegtest;
        default:
            return kMainnet;
    }
}

std::string_view AddressHrp(NetworkType network) {
    switch (network) {
        case NetworkType::Mainnet:
            return kMainnet.hrp;
        case NetworkType::Testnet:
            return kTestnet.hrp;
        case NetworkType::Regtest:
            return kRegtest.hrp;
    }
    // An unknown value gets no prefix here, whereas ParamsForNetwork falls back to the main
    // network.
    return {};
}

bool IsLaunchedMainnet(const ChainParams& p) {
    if (p.type != NetworkType::Mainnet || p.launchStage != 2) return false;
    if (p.genesisBits == kEasiestBits || p.powLimitBits == kEasiestBits) return false;
    Hash256 genesisTarget, limitTarget, easiestTarget;
    if (!CompactToTarget(p.genesisBits, genesisTarget) || !CompactToTarget(p.powLimitBits, limitTarget)) {
        return false;
    }
    CompactToTarget(kEasiestBits, easiestTarget);
    // Compared as big integers so that the division is exact arithmetic on whole targets: at most
    // 1/128 of a target means at least 128 times the expected work.
    const auto g = Uint256ToBigInt(genesisTarget);
    const auto l = Uint256ToBigInt(limitTarget);
    const auto e = Uint256ToBigInt(easiestTarget);
    // The launched chain must start far harder than the test networks' easiest target.
    return g > 0 && l > 0 && g <= l && g <= l / 128 && g <= e / 128;
}

bool ValidateLaunchParams(const ChainParams& p) {
    if (!p.IsValid()) return false;
    if (p.type == NetworkType::Testnet || p.type == NetworkType::Regtest) return true;
    // A main-network record at stage 1 passes IsValid and is turned down here.
    return p.launchStage == 2 && IsLaunchedMainnet(p);
}

uint64_t BlockSubsidy(uint64_t height, const ChainParams& p) {
    // Also rules out a zero interval, which would divide by zero below.
    if (!SubsidyScheduleValid(p)) return 0;
    if (height < p.subsidyInterval) return p.initialSubsidy;
    uint64_t steps = height / p.subsidyInterval;
    uint64_t subsidy = p.initialSubsidy;
    // In the common schedule, height 262800 gives one step and 2000000000, height 525600 two steps
    // and 1600000000. The fifteenth step, at height 3942000, reaches the floor. Stopping there
    // keeps the loop short however large the height is.
    while (subsidy > p.minimumSubsidy && steps > 0) {
        // Multiplies before dividing and drops the remainder at each step. A power formula rounded
        // once could give other amounts, and so other consensus results.
        subsidy = subsidy * p.decayNumerator / p.decayDenominator;
        if (subsidy < p.minimumSubsidy) subsidy = p.minimumSubsidy;
        --steps;
    }
    return subsidy;
}

}  // namespace tovu
