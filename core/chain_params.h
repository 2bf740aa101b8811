#pragma once
// The constant parameter records of the networks and the subsidy schedule.
#include <cstdint>
#include <string_view>

#include "core/network_type.h"
#include "core/types.h"

namespace tovu {

// A deployment height of all ones: never starts / never ends.
inline constexpr uint64_t kDeploymentNever = 0xffffffffffffffff;

struct Deployment {
    uint16_t id = 0;
    uint32_t minVersion = 0;
    // kDeploymentNever: never starts / never ends.
    uint64_t startHeight = 0;
    uint64_t endHeight = 0;
};

// Plain constant data, copied by value. Four-character codes hold their first character in the most
// significant byte.
struct ChainParams {
    NetworkType type = NetworkType::Mainnet;
    uint32_t wireMagic = 0;
    uint32_t networkId = 0;
    uint16_t p2pPort = 0;
    uint16_t rpcPort = 0;
    std::string_view hrp;
    uint32_t genesisBits = 0;
    uint64_t genesisTime = 0;
    uint64_t genesisNonce = 0;
    // 1 pre-launch main network or test network, 2 launched main network, 3 regression-test network.
    uint8_t launchStage = 0;
    uint64_t initialSubsidy = 0;
    uint64_t minimumSubsidy = 0;
    uint64_t subsidyInterval = 0;
    uint64_t decayNumerator = 0;
    uint64_t decayDenominator = 0;
    Hash256 genesisHash{};
    uint64_t targetSpacing = 0;
    uint32_t powLimitBits = 0;
    uint64_t asertHalfLife = 0;
    // May be null when deploymentCount is 0.
    const Deployment* deployments = nullptr;
    uint64_t deploymentCount = 0;
    // Empty except on the launched main network.
    std::string_view genesisText;

    // Internal consistency: stage, spacing, decodable targets, deployment ids, subsidy schedule.
    bool IsValid() const;
    // The state of a deployment for a version-1 block at `height`; see DeploymentState in core/deployment.h.
    uint8_t DeploymentState(uint16_t id, uint64_t height) const;
};

// The launched main network.
const ChainParams& MainnetParams();
// What the node runs on: the launched main network.
const ChainParams& ActiveParams();
const ChainParams& PrelaunchMainnetParams();
const ChainParams& TestnetParams();
const ChainParams& RegtestParams();
// Test network for 1, regression-test network for 2, the launched main network for anything else.
const ChainParams& ParamsForNetwork(NetworkType network);
// Address prefix of the network; empty for an unknown value.
std::string_view AddressHrp(NetworkType network);

// The launch rules only: a main-network stage-2 record whose targets are far from the easy test value.
bool IsLaunchedMainnet(const ChainParams& params);
// IsValid, and for a main-network record also stage 2 and IsLaunchedMainnet.
bool ValidateLaunchParams(const ChainParams& params);

// Base units paid to the block at `height`; 0 when the record's schedule is invalid.
uint64_t BlockSubsidy(uint64_t height, const ChainParams& params);

}  // namespace tovu
