/*
 * Builds the peer server's options from two inbound limits and replaces unusable timers with
 * defaults.
 */
#include "node/p2p/p2p_options.h"

#include <algorithm>

namespace tovu {

P2POptions DefaultP2POptions(uint64_t maxInbound, uint64_t maxInboundPerIp) {
    P2POptions options;
    options.maxInbound = maxInbound == 0 ? 1 : maxInbound;
    options.maxPeers = options.maxInbound + 16;
    // Uses the corrected maxInbound: arguments 0 and 8 give maxInbound 1, maxPeers 17 and a
    // per-host limit of 1.
    const uint64_t perIp = std::min(maxInboundPerIp, options.maxInbound);
    options.maxInboundPerIp = perIp == 0 ? 1 : perIp;
    return options;
}

void ApplyTimerDefaults(P2POptions& options) {
    const P2POptions defaults;
    // Only timers listed here are corrected; the back-off and probe times keep whatever they hold.
    for (auto field :
         {&P2POptions::frameHeaderTimeoutMs, &P2POptions::frameReceiveTimeoutMs, &P2POptions::tipPollIntervalMs,
          &P2POptions::deadLinkMs, &P2POptions::syncRequestTimeoutMs, &P2POptions::sendTimeoutMs,
          &P2POptions::peerAheadLimitMs, &P2POptions::tipConfirmGraceMs, &P2POptions::behindGraceMs}) {
        if (options.*field <= 0) options.*field = defaults.*field;
    }
}

}  // namespace tovu
