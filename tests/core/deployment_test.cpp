/*
 * Checks the answer a deployment table gives for an id, a height and a block version: active,
 * inactive or invalid. The first test hands small tables straight to the lookup; the others go
 * through ChainParams, which supplies its own table and version. A row is open from startHeight up
 * to but not including endHeight. The table as a whole has to be well formed before a row in it
 * counts.
 */
#include "core/deployment.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "core/chain_params.h"

namespace tovu {
namespace {

constexpr uint64_t kMaxHeight = kDeploymentNever;

TEST(DeploymentState, AnswersByTableHeightAndVersion) {
    // At kMaxHeight the height equals kDeploymentNever, which tests both special meanings. Row 2
    // is still active there although the height is not below endHeight, and row 3 is still
    // inactive although the height has reached startHeight.
    static constexpr Deployment kWindow[] = {
        {.id = 1, .minVersion = 1, .startHeight = 100, .endHeight = 200},
        {.id = 2, .minVersion = 2, .startHeight = 0, .endHeight = kDeploymentNever},
        {.id = 3, .minVersion = 1, .startHeight = kDeploymentNever, .endHeight = kDeploymentNever},
    };
    // The repeated id 1 makes the table invalid for ids 1, 2 and 3 alike, so the lookup cannot
    // stop at the first match.
    static constexpr Deployment kDuplicate[] = {{1, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}};
    // Row 1 alone would be active at height 500; the bad id in the row behind it must still turn
    // the answer to invalid.
    static constexpr Deployment kIdZero[] = {{1, 1, 0, kDeploymentNever}, {0, 1, 0, kDeploymentNever}};
    static constexpr Deployment kIdFour[] = {{1, 1, 0, kDeploymentNever}, {4, 1, 0, kDeploymentNever}};
    static constexpr Deployment kOnlyTwo[] = {{2, 1, 0, kDeploymentNever}};
    struct Case {
        const char* what;
        const Deployment* table;
        uint64_t count;
        uint16_t id;
        uint64_t height;
        uint32_t version;
        uint8_t state;
    } cases[] = {
        {"before the start", kWindow, 3, 1, 99, 1, kDeploymentInactive},
        {"at height 0 before the start", kWindow, 3, 1, 0, 1, kDeploymentInactive},
        {"at the start", kWindow, 3, 1, 100, 1, kDeploymentActive},
        {"just before the end", kWindow, 3, 1, 199, 1, kDeploymentActive},
        {"at the end", kWindow, 3, 1, 200, 1, kDeploymentInactive},
        {"far after the end", kWindow, 3, 1, kMaxHeight, 1, kDeploymentInactive},
        {"version below the minimum", kWindow, 3, 2, 500, 1, kDeploymentInactive},
        {"version at the minimum", kWindow, 3, 2, 500, 2, kDeploymentActive},
        {"no end at the highest height", kWindow, 3, 2, kMaxHeight, 2, kDeploymentActive},
        {"never starts", kWindow, 3, 3, kMaxHeight, 1, kDeploymentInactive},
        {"id not in the table", kOnlyTwo, 1, 1, 500, 1, kDeploymentInvalid},
        {"id 0 asked", kWindow, 3, 0, 500, 1, kDeploymentInvalid},
        {"duplicate rows, id 1", kDuplicate, 3, 1, 500, 1, kDeploymentInvalid},
        {"duplicate rows, other id", kDuplicate, 3, 2, 500, 1, kDeploymentInvalid},
        {"duplicate rows, absent id", kDuplicate, 3, 3, 500, 1, kDeploymentInvalid},
        {"a row with id 0 behind the asked one", kIdZero, 2, 1, 500, 1, kDeploymentInvalid},
        {"a row with id 4 behind the asked one", kIdFour, 2, 1, 500, 1, kDeploymentInvalid},
        {"null table", nullptr, 3, 1, 500, 1, kDeploymentInvalid},
        {"empty table", kWindow, 0, 1, 500, 1, kDeploymentInvalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeploymentState(c.table, c.count, c.id, c.height, c.version), c.state) << c.what;
    }
}

TEST(DeploymentState, NothingIsActiveOnAnyNetwork) {
    for (const ChainParams* p : {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()}) {
        for (uint16_t id : {1, 2, 3}) {
            for (uint64_t height : {uint64_t{0}, uint64_t{1}, uint64_t{1000000}, kMaxHeight}) {
                // Inactive, not invalid, also shows that each network's table is well formed and
                // has a row for this id.
                EXPECT_EQ(p->DeploymentState(id, height), kDeploymentInactive) << p->hrp << " id " << id;
            }
        }
        EXPECT_EQ(p->DeploymentState(4, 0), kDeploymentInvalid) << p->hrp;
    }
}

TEST(DeploymentState, ParamsAskForAVersionOneBlock) {
    // Both rows are open at height 10. Row 1 stays inactive because ChainParams passes version 1
    // and the row asks for 2; row 2 differs only in its minimum and is active.
    static constexpr Deployment kNeedsVersionTwo[] = {{1, 2, 0, kDeploymentNever}, {2, 1, 0, kDeploymentNever}};
    ChainParams p = RegtestParams();
    p.deployments = kNeedsVersionTwo;
    p.deploymentCount = std::size(kNeedsVersionTwo);
    EXPECT_EQ(p.DeploymentState(1, 10), kDeploymentInactive);
    EXPECT_EQ(p.DeploymentState(2, 10), kDeploymentActive);
}

}  // namespace
}  // namespace tovu
