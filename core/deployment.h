#pragma once
// Activation of consensus deployments by height and block version.
#include <cstdint>

#include "core/chain_params.h"

namespace tovu {

// Results of DeploymentState.
inline constexpr uint8_t kDeploymentInvalid = 0;  // no usable table, or no row for the id
inline constexpr uint8_t kDeploymentInactive = 1;
inline constexpr uint8_t kDeploymentActive = 2;

// Merge mining is gated by this deployment.
inline constexpr uint16_t kMergeMiningDeployment = 1;

// Every row's id is 1, 2 or 3 and no id repeats. An empty table passes; rows behind a null pointer do not.
bool DeploymentIdsValid(const Deployment* table, uint64_t count);

// The state of deployment `id` at `height` for a block of `version`. A table that fails DeploymentIdsValid is
// invalid for every id, so one bad row cannot hide behind a lookup that stops early.
uint8_t DeploymentState(const Deployment* table, uint64_t count, uint16_t id, uint64_t height, uint32_t version);

}  // namespace tovu
