/*
 * Verifies the built-in network records, the checks that decide whether a record is usable, and
 * the block subsidy computed from one. Three checks are told apart: IsValid for internal
 * consistency, ValidateLaunchParams for readiness to launch, and IsLaunchedMainnet for the main
 * network with real difficulty. Most failure tests copy a good record, change one aspect and look
 * at the verdicts, so the shared records stay untouched.
 */
#include "core/chain_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace tovu {
namespace {

// The prelaunch record shares its type, ports and address prefix with the main network. Its wire
// magic and network id differ, which keeps the two distinguishable.
TEST(ChainParamsRecords, CarryTheirNetworkIdentities) {
    struct Case {
        const ChainParams* params;
        NetworkType type;
        uint32_t wireMagic;
        uint32_t networkId;
        uint16_t p2pPort;
        uint16_t rpcPort;
        const char* hrp;
        uint8_t launchStage;
        uint32_t powLimitBits;
    } cases[] = {
        {&MainnetParams(), NetworkType::Mainnet, 0x5437314d, 0x54374d31, 51212, 51213, "t7", 2, 0x1f00ffff},
        {&PrelaunchMainnetParams(), NetworkType::Mainnet, 0x544f5655, 0x54374d4e, 51212, 51213, "t7", 1, 0x207fffff},
        {&TestnetParams(), NetworkType::Testnet, 0x54375432, 0x5437544e, 52212, 52213, "tt7", 1, 0x207fffff},
        {&RegtestParams(), NetworkType::Regtest, 0x54375232, 0x54375247, 53212, 53213, "rt7", 3, 0x207fffff},
    };
    for (const Case& c : cases) {
        const ChainParams& p = *c.params;
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.wireMagic, c.wireMagic);
        EXPECT_EQ(p.networkId, c.networkId);
        EXPECT_EQ(p.p2pPort, c.p2pPort);
        EXPECT_EQ(p.rpcPort, c.rpcPort);
        EXPECT_EQ(p.hrp, c.hrp);
        EXPECT_EQ(p.launchStage, c.launchStage);
        EXPECT_EQ(p.powLimitBits, c.powLimitBits);
        EXPECT_EQ(p.targetSpacing, 120u);
        EXPECT_EQ(p.asertHalfLife, 3600u);
        ASSERT_EQ(p.deploymentCount, 3u);
        for (uint64_t i = 0; i < p.deploymentCount; ++i) {
            // The ids run from 1 to 3 in table order.
            EXPECT_EQ(p.deployments[i].id, i + 1);
            EXPECT_EQ(p.deployments[i].minVersion, 1u);
            EXPECT_EQ(p.deployments[i].startHeight, std::numeric_limits<uint64_t>::max());
            EXPECT_EQ(p.deployments[i].endHeight, std::numeric_limits<uint64_t>::max());
        }
    }
    EXPECT_EQ(MainnetParams().genesisText.size(), 118u);
    EXPECT_TRUE(PrelaunchMainnetParams().genesisText.empty());
    // Addresses are compared, not contents: the active parameters must be the main network record
    // itself and not a copy of it.
    EXPECT_EQ(&ActiveParams(), &MainnetParams());
}

TEST(ChainParamsRecords, SelectorsFallBackToTheMainNetwork) {
    EXPECT_EQ(&ParamsForNetwork(NetworkType::Mainnet), &MainnetParams());
    EXPECT_EQ(&ParamsForNetwork(NetworkType::Testnet), &TestnetParams());
    EXPECT_EQ(&ParamsForNetwork(NetworkType::Regtest), &RegtestParams());
    // Values outside the enum select the main network record, so callers get a usable reference
    // for any input.
    EXPECT_EQ(&ParamsForNetwork(static_cast<NetworkType>(3)), &MainnetParams());
    EXPECT_EQ(&ParamsForNetwork(static_cast<NetworkType>(255)), &MainnetParams());
    EXPECT_EQ(AddressHrp(NetworkType::Mainnet), "t7");
    EXPECT_EQ(AddressHrp(NetworkType::Testnet), "tt7");
    EXPECT_EQ(AddressHrp(NetworkType::Regtest), "rt7");
    // Unlike ParamsForNetwork, the prefix lookup has no fallback. An unknown network gives an
    // empty prefix, so it cannot pass for a main network address.
    EXPECT_EQ(AddressHrp(static_cast<NetworkType>(3)), "");
}

// All four records are internally consistent, including the prelaunch one, so its refusal comes
// from the launch rules and not from a malformed field.
TEST(LaunchChecks, OnlyThePrelaunchRecordFails) {
    EXPECT_TRUE(ValidateLaunchParams(MainnetParams()));
    EXPECT_FALSE(ValidateLaunchParams(PrelaunchMainnetParams()));
    EXPECT_TRUE(ValidateLaunchParams(TestnetParams()));
    EXPECT_TRUE(ValidateLaunchParams(RegtestParams()));
    EXPECT_TRUE(IsLaunchedMainnet(MainnetParams()));
    EXPECT_FALSE(IsLaunchedMainnet(PrelaunchMainnetParams()));
    for (const ChainParams* p : {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()}) {
        EXPECT_TRUE(p->IsValid());
    }
}

TEST(LaunchChecks, ConsistencyRulesRefuseBrokenRecords) {
    // The tables are static so that the lambdas can point at them without capturing. This one
    // needs three entries because its case keeps the record's deploymentCount of 3.
    static constexpr Deployment kDuplicate[] = {{1, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}};
    static constexpr Deployment kIdZero[] = {{0, 1, 0, 0}};
    static constexpr Deployment kIdFour[] = {{4, 1, 0, 0}};
    // The two verdicts are listed separately because a record can be valid yet not launchable, as
    // when the main network genesis target equals the limit. Stages are tied to the network type:
    // the main network refuses 3, the test network 2 and regtest 1, although each of these is
    // accepted for some other type.
    struct Case {
        const char* name;
        const ChainParams& base;
        std::function<void(ChainParams&)> change;
        bool valid;
        bool launch;
    } cases[] = {
        {"main stage 3", MainnetParams(), [](ChainParams& p) { p.launchStage = 3; }, false, false},
        {"test stage 2", TestnetParams(), [](ChainParams& p) { p.launchStage = 2; }, false, false},
        {"regtest stage 1", RegtestParams(), [](ChainParams& p) { p.launchStage = 1; }, false, false},
        {"unknown type", RegtestParams(), [](ChainParams& p) { p.type = static_cast<NetworkType>(3); }, false, false},
        {"spacing 0", RegtestParams(), [](ChainParams& p) { p.targetSpacing = 0; }, false, false},
        {"half-life 0", RegtestParams(), [](ChainParams& p) { p.asertHalfLife = 0; }, false, false},
        {"bad genesis bits", RegtestParams(), [](ChainParams& p) { p.genesisBits = 0x04000000; }, false, false},
        {"bad limit bits", RegtestParams(), [](ChainParams& p) { p.powLimitBits = 0x00800000; }, false, false},
        {"genesis above limit", MainnetParams(), [](ChainParams& p) { p.genesisBits = 0x1f010000; }, false, false},
        {"genesis equals limit", MainnetParams(), [](ChainParams& p) { p.genesisBits = p.powLimitBits; }, true, false},
        {"duplicate ids", RegtestParams(), [](ChainParams& p) { p.deployments = kDuplicate; }, false, false},
        {"id 0", RegtestParams(),
         [](ChainParams& p) {
             p.deployments = kIdZero;
             // The count must shrink along with the table, or a check would read past its single
             // entry.
             p.deploymentCount = 1;
         },
         false, false},
        {"id 4", RegtestParams(),
         [](ChainParams& p) {
             p.deployments = kIdFour;
             p.deploymentCount = 1;
         },
         false, false},
        {"no table, count 0", RegtestParams(),
         [](ChainParams& p) {
             // A null table is acceptable only with a count of 0; the case that keeps the count of
             // 3 is refused.
             p.deployments = nullptr;
             p.deploymentCount = 0;
         },
         true, true},
        {"no table, count 3", RegtestParams(), [](ChainParams& p) { p.deployments = nullptr; }, false, false},
        {"initial above MAX_MONEY", RegtestParams(), [](ChainParams& p) { p.initialSubsidy = 2100000000000001; }, false,
         false},
        {"product overflows", RegtestParams(),
         [](ChainParams& p) {
             // This amount is one below the value refused by the previous case, so the limit on
             // the initial subsidy is not what fails here. Multiplied by 10000 it gives 2.1 *
             // 10^19, above the 64-bit maximum of about 1.84 * 10^19.
             p.initialSubsidy = 2100000000000000;
             p.minimumSubsidy = 1;
             p.decayNumerator = 10000;
             p.decayDenominator = 10001;
         },
         false, false},
    };
    for (const Case& c : cases) {
        // A copy per case keeps one change from leaking into the next, or into the record that
        // other tests use.
        ChainParams p = c.base;
        c.change(p);
        EXPECT_EQ(p.IsValid(), c.valid) << c.name;
        EXPECT_EQ(ValidateLaunchParams(p), c.launch) << c.name;
    }
}

// On a launched main network the genesis target may be at most 1/128 of the proof-of-work limit.
// Each case breaks one condition of an otherwise accepted record, including its stage and its
// type.
TEST(LaunchChecks, LaunchedMainnetMustBeFarFromTheEasyTarget) {
    struct Case {
        const char* name;
        std::function<void(ChainParams&)> change;
    } cases[] = {
        {"easy limit", [](ChainParams& p) { p.powLimitBits = 0x207fffff; }},
        {"easy genesis", [](ChainParams& p) { p.genesisBits = 0x207fffff; }},
        {"genesis equals limit", [](ChainParams& p) { p.genesisBits = p.powLimitBits; }},
        {"genesis above limit / 128", [](ChainParams& p) { p.genesisBits = 0x1e020000; }},
        {"stage 1", [](ChainParams& p) { p.launchStage = 1; }},
        {"test network", [](ChainParams& p) { p.type = NetworkType::Testnet; }},
    };
    for (const Case& c : cases) {
        ChainParams p = MainnetParams();
        c.change(p);
        EXPECT_FALSE(IsLaunchedMainnet(p)) << c.name;
    }
    ChainParams atTheBound = MainnetParams();
    // In compact form 0x1f00ffff is 0xffff * 256^28. Dividing by 128 gives 0x1fffe * 256^27, which
    // is written 0x1e01fffe. The refused 0x1e020000 above is only two mantissa units larger.
    atTheBound.genesisBits = 0x1e01fffe;  // exactly limit / 128
    EXPECT_TRUE(IsLaunchedMainnet(atTheBound));
}

// The subsidy falls to 4/5 every 262800 blocks, rounded down at each step: 268435456 becomes
// 214748364, and that becomes 171798691. After 109951161 the next step would give 87960928, so the
// minimum of 100000000 takes over and stays.
TEST(Subsidy, FollowsTheScheduleToItsFloor) {
    const uint64_t expected[] = {2500000000, 2000000000, 1600000000, 1280000000, 1024000000, 819200000,
                                 655360000,  524288000,  419430400,  335544320,  268435456,  214748364,
                                 171798691,  137438952,  109951161,  100000000,  100000000};
    const ChainParams& p = MainnetParams();
    for (uint64_t k = 0; k < std::size(expected); ++k) {
        // The first and last heights of each interval are both checked, which catches a boundary
        // that is off by one.
        EXPECT_EQ(BlockSubsidy(k * 262800, p), expected[k]) << k;
        EXPECT_EQ(BlockSubsidy(k * 262800 + 262799, p), expected[k]) << k;
    }
    EXPECT_EQ(BlockSubsidy(3941999, p), 109951161u);
    // The floor starts at 15 * 262800 = 3942000.
    EXPECT_EQ(BlockSubsidy(3942000, p), 100000000u);
    // The largest height lies some 7 * 10^13 intervals in, so the calculation has to stop once the
    // floor is reached instead of stepping through each interval.
    EXPECT_EQ(BlockSubsidy(std::numeric_limits<uint64_t>::max(), p), 100000000u);
    EXPECT_EQ(BlockSubsidy(525600, RegtestParams()), 1600000000u);
}

// An inconsistent schedule must yield 0 at every height tried, even at 0, where no decay applies
// yet. The cases with a zero interval or denominator also show that the schedule is checked before
// it is used to divide.
TEST(Subsidy, InvalidSchedulesPayNothing) {
    struct Case {
        const char* name;
        std::function<void(ChainParams&)> change;
    } cases[] = {
        {"numerator equals denominator", [](ChainParams& p) { p.decayNumerator = p.decayDenominator; }},
        {"interval 0", [](ChainParams& p) { p.subsidyInterval = 0; }},
        {"denominator 0", [](ChainParams& p) { p.decayDenominator = 0; }},
        {"minimum 0", [](ChainParams& p) { p.minimumSubsidy = 0; }},
        {"initial below minimum", [](ChainParams& p) { p.initialSubsidy = p.minimumSubsidy - 1; }},
    };
    for (const Case& c : cases) {
        ChainParams p = RegtestParams();
        c.change(p);
        EXPECT_FALSE(p.IsValid()) << c.name;
        for (uint64_t height : {0ULL, 262800ULL, 100000000ULL}) EXPECT_EQ(BlockSubsidy(height, p), 0u) << c.name;
    }
}

// A numerator of 0 is valid, unlike one equal to the denominator. The first reduction gives 0,
// which the minimum lifts to 100000000, so the full subsidy lasts exactly one interval.
TEST(Subsidy, ZeroNumeratorDropsStraightToTheFloor) {
    ChainParams p = RegtestParams();
    p.decayNumerator = 0;
    EXPECT_TRUE(p.IsValid());
    EXPECT_EQ(BlockSubsidy(262799, p), 2500000000u);
    EXPECT_EQ(BlockSubsidy(262800, p), 100000000u);
}

}  // namespace
}  // namespace tovu
