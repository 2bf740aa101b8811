#include "node/rpc/peer_methods.h"

#include <vector>

#include "node/p2p/network_endpoint.h"
#include "node/p2p/sync_status.h"
#include "node/p2p/upnp_manager.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

namespace {

// Shown for a peer that announced no version text, as nodes up to 1.0.2 did.
constexpr std::string_view kOldPeerSubver = "<=1.0.2";

}  // namespace

std::string HandleGetPeerInfo(const NodeContext& node) {
    const std::vector<PeerSyncInfo> peers =
        node.network.peerSyncInfo ? node.network.peerSyncInfo() : std::vector<PeerSyncInfo>{};
    std::string array = "[";
    for (const PeerSyncInfo& peer : peers) {
        // Read afresh for each peer, so a long list follows the download as it goes.
        const uint64_t headersTotal = node.network.syncProgress ? node.network.syncProgress().headersTotal : 0;
        if (array.size() > 1) array += ',';
        JsonObjectBuilder object;
        object.Text("addr", peer.addr)
            .Bool("inbound", peer.inbound)
            .Bool("handshaken", peer.handshaken)
            .Number("startheight", peer.startHeight)
            .Number("height", peer.height)
            .Value("lastrecv", std::to_string(peer.lastRecvSeconds))
            .Text("syncstage", peer.syncStage)
            .Number("headersverified", peer.headersHeight)
            .Number("headerstotal", headersTotal)
            .Text("subver", peer.subver.empty() ? kOldPeerSubver : std::string_view(peer.subver));
        array += object.Finish();
    }
    array += ']';
    return MakeResultReply(array);
}

std::string HandleAddNode(const NodeContext& node, const RequestParams& params) {
    std::string text;
    if (!params.GetString("node", text)) return MakeErrorReply("missing-node");
    NetworkEndpoint endpoint;
    if (!NetworkEndpoint::Parse(text, endpoint)) return MakeErrorReply("invalid-node");
    if (node.network.addManualPeer) node.network.addManualPeer(endpoint);
    const bool connected = node.network.connect && node.network.connect(endpoint);
    JsonObjectBuilder object;
    object.Text("node", endpoint.ToString()).Bool("connected", connected);
    return MakeResultReply(object.Finish());
}

std::string HandleSetUpnp(const NodeContext& node, const RequestParams& params) {
    if (node.upnp == nullptr) return MakeErrorReply("upnp-not-available");
    // A byte search of the whole text, head included, rather than a member lookup: clients that write the switch
    // as "enable": true with one space are read the same, and nothing else turns mapping on.
    const std::string_view text = params.Text();
    const bool enable = text.find("\"enable\":true") != std::string_view::npos ||
                        text.find("\"enable\": true") != std::string_view::npos;
    node.upnp->SetEnabled(enable);
    const bool supported = UPnPManager::IsSupported();
    const std::string status = node.upnp->Status();
    JsonObjectBuilder object;
    object.Bool("enabled", enable).Bool("supported", supported).Text("status", status);
    return MakeResultReply(object.Finish());
}

}  // namespace tovu
