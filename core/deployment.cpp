/*
 * Checks a deployment table as a whole, then tells from the matching row whether that deployment
 * is in force at a height and block version.
 */
#include "core/deployment.h"

namespace tovu {

namespace {
constexpr uint32_t kParamsBlockVersion = 1;
}  // namespace

bool DeploymentIdsValid(const Deployment* table, uint64_t count) {
    if (count == 0) return true;
    if (table == nullptr) return false;
    // Indexed by id, leaving slot 0 unused. The range test below comes first, so an id above 3
    // never reaches the array.
    bool seen[4] = {};
    for (uint64_t i = 0; i < count; ++i) {
        const uint16_t id = table[i].id;
        if (id < 1 || id > 3 || seen[id]) return false;
        seen[id] = true;
    }
    return true;
}

uint8_t DeploymentState(const Deployment* table, uint64_t count, uint16_t id, uint64_t height, uint32_t version) {
    if (table == nullptr || count == 0 || !DeploymentIdsValid(table, count)) return kDeploymentInvalid;
    const Deployment* row = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        if (table[i].id == id) row = &table[i];
    }
    if (row == nullptr) return kDeploymentInvalid;
    if (row->startHeight == kDeploymentNever || version < row->minVersion || height < row->startHeight) {
        return kDeploymentInactive;
    }
    // The end height is exclusive: with start 100 and end 200, heights 100 to 199 are active.
    if (row->endHeight != kDeploymentNever && height >= row->endHeight) return kDeploymentInactive;
    return kDeploymentActive;
}

uint8_t ChainParams::DeploymentState(uint16_t id, uint64_t height) const {
    return tovu::DeploymentState(deployments, deploymentCount, id, height, kParamsBlockVersion);
}

}  // namespace tovu
