// Admission's decision from a snapshot of the peer table, without sockets: the outbound limits, the inbound
// per-host and slot limits, the choice of the peer that makes room and the lines it gives, and the duplicate test.
#include "node/p2p/admission_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovu {
namespace {

// Times are in milliseconds. An hour before kNow is 6,400,000, which the eviction lines report as
// "idle 3600 s".
constexpr int64_t kNow = 10'000'000;
constexpr int64_t kLongAgo = kNow - 3'600'000;
// A peer showing 99 still counts as synced against this height, and one showing 98 does not.
constexpr uint64_t kLocalHeight = 100;

// Handshaken, synced, connected and last asking an hour ago, no block delivered.
AdmissionPeer In(std::string_view endpoint, std::string_view host) {
    return AdmissionPeer{endpoint, host, true, true, false, true, kLocalHeight, kLongAgo, kLongAgo, 0};
}
// Differs from In only in direction, so a case that swaps one for the other tests the direction
// alone.
AdmissionPeer Out(std::string_view endpoint, std::string_view host) {
    AdmissionPeer peer = In(endpoint, host);
    peer.inbound = false;
    return peer;
}
// The entry stays open. That matters: an evicting peer no longer takes up a slot or counts against
// its host, yet its endpoint still blocks a duplicate until it closes.
AdmissionPeer Evicting(AdmissionPeer peer) {
    peer.evicting = true;
    return peer;
}
// A closed entry counts for nothing, neither toward the limits nor as a duplicate.
AdmissionPeer Closed(AdmissionPeer peer) {
    peer.open = false;
    return peer;
}
AdmissionPeer ShowingHeight(AdmissionPeer peer, uint64_t height) {
    peer.shownHeight = height;
    return peer;
}
AdmissionPeer LastAsking(AdmissionPeer peer, int64_t ms) {
    peer.lastSyncRequestMs = ms;
    return peer;
}
AdmissionPeer ConnectedAt(AdmissionPeer peer, int64_t ms) {
    peer.connectedAtMs = ms;
    return peer;
}

// `maxInbound` inbound slots, maxPeers 16 more, and no peer spared for its age unless asked.
P2POptions Limits(uint64_t maxInbound, uint64_t maxInboundPerIp, uint64_t protectOldest = 0) {
    // Protection by age is off by default here because In gives every peer the same old connection
    // time; with it on, small tables would have no peer left to evict. The case that passes 4
    // protects both of its two peers this way.
    P2POptions options = DefaultP2POptions(maxInbound, maxInboundPerIp);
    options.protectOldestCount = protectOldest;
    return options;
}

// The victim is an index into the table, or -1 for none. Empty texts mean that the decision gives
// no line to log. Admission and victim are separate results: a request can be refused after a
// victim has been chosen.
struct Case {
    const char* name;
    P2POptions options;
    std::vector<AdmissionPeer> table;
    bool admit;
    int64_t victim;
    std::string refusedText;
    std::string evictedText;
};

// One request serves the whole list, so cases differ only in table and options. The texts are
// compared in full, which means that a change of wording in the decision has to be made here too.
void Check(const std::vector<Case>& cases, const AdmissionRequest& request) {
    for (const Case& c : cases) {
        const AdmissionDecision d = DecideAdmission(c.table, request, c.options);
        EXPECT_EQ(d.admit, c.admit) << c.name;
        EXPECT_EQ(d.victim, c.victim) << c.name;
        EXPECT_EQ(d.refusedText, c.refusedText) << c.name;
        EXPECT_EQ(d.evictedText, c.evictedText) << c.name;
    }
}

// The cases follow an inbound request through the host limit, the slots with a possible eviction,
// and the duplicate test. The plain duplicate case allows two connections per host, so that the
// host limit does not refuse it first; its refusal carries no text, unlike those of the limits.
TEST(AdmissionDecisionTest, InboundLimitsEvictionAndDuplicates) {
    const std::string newcomer = "10.0.0.9:4000";
    const std::string evicted = "P2P inbound: slots full (";
    const std::string toAdmit = " to admit " + newcomer;
    // One outbound and one inbound peer fill this total while three inbound slots are still free.
    // Room is made by evicting the inbound peer, and the line still counts inbound slots, hence
    // "1/4".
    P2POptions tightPeers = Limits(4, 1);
    tightPeers.maxPeers = 2;
    // One slot, but room for a second connection from one host.
    P2POptions oneSlot = Limits(1, 1);
    // The last case relies on this: its peer has the newcomer's own endpoint, so the host limit
    // must let the request through to the slots. The peer is chosen as victim, yet its entry is
    // still open, and the duplicate test then refuses the newcomer. That gives victim 0 together
    // with admit false.
    oneSlot.maxInboundPerIp = 2;

    // Idle time is the time since the last sync request, in whole seconds rounded down: 125,900 ms
    // reads as 125 s. That peer goes before the one idle for 5 s. Where all are equally idle but
    // two share a host, the one of the two that connected later goes. Peers connected 1000 ms and
    // 1 ms ago are both too new to evict, so the newcomer is refused.
    const std::vector<Case> cases = {
        {"a free slot", Limits(2, 1), {In("10.0.0.1:1", "10.0.0.1")}, true, -1, "", ""},
        {"a second connection from one host",
         Limits(4, 1),
         {In("10.0.0.9:3000", "10.0.0.9")},
         false,
         -1,
         "P2P inbound: refused " + newcomer + ": 1 connections from that IP already (maxinboundperip=1)",
         ""},
        {"the host limit counts neither evicted nor closed entries",
         Limits(4, 1),
         {Evicting(In("10.0.0.9:3000", "10.0.0.9")), Closed(In("10.0.0.9:3001", "10.0.0.9"))},
         true,
         -1,
         "",
         ""},
        {"the host limit counts only inbound peers",
         Limits(4, 1),
         {Out("10.0.0.9:51212", "10.0.0.9")},
         true,
         -1,
         "",
         ""},
        {"every busy slot held by a newcomer",
         Limits(2, 2),
         {ConnectedAt(In("10.0.0.1:1", "10.0.0.1"), kNow - 1000), ConnectedAt(In("10.0.0.2:1", "10.0.0.2"), kNow - 1)},
         false,
         -1,
         "P2P inbound: refused " + newcomer + ": all 2 inbound slots are busy with protected peers (maxinbound=2)",
         ""},
        {"every busy slot held by one of the longest connected",
         Limits(2, 2, 4),
         {In("10.0.0.1:1", "10.0.0.1"), In("10.0.0.2:1", "10.0.0.2")},
         false,
         -1,
         "P2P inbound: refused " + newcomer + ": all 2 inbound slots are busy with protected peers (maxinbound=2)",
         ""},
        // The victim's index is its place in the table, outbound peers included.
        {"the longest idle makes room, one block below us still synced",
         Limits(2, 2),
         {Out("10.0.0.5:51212", "10.0.0.5"),
          ShowingHeight(LastAsking(In("10.0.0.1:1", "10.0.0.1"), kNow - 125'900), 99),
          LastAsking(In("10.0.0.2:1", "10.0.0.2"), kNow - 5000)},
         true,
         1,
         "",
         evicted + "2/2); evicted 10.0.0.1:1 (synced, idle 125 s)" + toAdmit},
        {"two blocks below us is not synced",
         Limits(1, 1),
         {ShowingHeight(In("10.0.0.1:1", "10.0.0.1"), 98)},
         true,
         0,
         "",
         evicted + "1/1); evicted 10.0.0.1:1 (idle 3600 s)" + toAdmit},
        {"a peer without a handshake is not synced",
         Limits(1, 1),
         {[] {
             // The shown height stays at 100, so the missing handshake alone takes "synced" out of
             // the line.
             AdmissionPeer peer = In("10.0.0.1:1", "10.0.0.1");
             peer.handshaken = false;
             return peer;
         }()},
         true,
         0,
         "",
         evicted + "1/1); evicted 10.0.0.1:1 (idle 3600 s)" + toAdmit},
        {"of two connections from one host, the later goes",
         Limits(3, 3),
         {In("10.0.0.1:1", "10.0.0.1"), ConnectedAt(In("10.0.0.2:1", "10.0.0.2"), kLongAgo + 1),
          ConnectedAt(In("10.0.0.2:2", "10.0.0.2"), kLongAgo + 2)},
         true,
         2,
         "",
         evicted + "3/3); evicted 10.0.0.2:2 (one of 2 connections from its IP)" + toAdmit},
        {"all peers taken though inbound slots are free",
         tightPeers,
         {Out("10.0.0.5:51212", "10.0.0.5"), In("10.0.0.1:1", "10.0.0.1")},
         true,
         1,
         "",
         evicted + "1/4); evicted 10.0.0.1:1 (synced, idle 3600 s)" + toAdmit},
        {"an evicted peer no longer counts", Limits(1, 1), {Evicting(In("10.0.0.1:1", "10.0.0.1"))}, true, -1, "", ""},
        {"a duplicate endpoint", Limits(4, 2), {In(newcomer, "10.0.0.9")}, false, -1, "", ""},
        {"a duplicate of an evicted but open entry",
         Limits(4, 2),
         {Evicting(In(newcomer, "10.0.0.9"))},
         false,
         -1,
         "",
         ""},
        {"a closed entry is no duplicate", Limits(4, 1), {Closed(In(newcomer, "10.0.0.9"))}, true, -1, "", ""},
        {"the duplicate test follows the eviction",
         oneSlot,
         {In(newcomer, "10.0.0.9")},
         false,
         0,
         "",
         evicted + "1/1); evicted " + newcomer + " (synced, idle 3600 s)" + toAdmit},
    };
    Check(cases, {newcomer, "10.0.0.9", true, kLocalHeight, kNow});
}

// An outbound request never makes room for itself in these cases: with all peers taken it is
// refused, even though both are inbound, and no victim or text is given.
TEST(AdmissionDecisionTest, OutboundLimitsAndDuplicatesAreSilent) {
    const std::string dialled = "10.0.0.7:51212";
    std::vector<AdmissionPeer> twelveOut, fiveIn;
    // Twelve open outbound peers reach the default target, and eleven do not. The total under
    // Limits(1, 1) is 17, so the target is what refuses. Sharing one endpoint does no harm, since
    // it differs from the dialled one.
    for (int i = 0; i < 12; ++i) twelveOut.push_back(Out("10.0.1.1:51212", "10.0.1.1"));
    for (int i = 0; i < 5; ++i) fiveIn.push_back(In("10.0.2.1:1", "10.0.2.1"));
    std::vector<AdmissionPeer> elevenOutOneGone = twelveOut;
    // Closed rather than removed, which shows that the target counts open entries and not table
    // rows.
    elevenOutOneGone.back().open = false;
    P2POptions noPeers = Limits(1, 1);
    // With a total of 0 even an empty table is full.
    noPeers.maxPeers = 0;
    P2POptions twoPeers = Limits(1, 1);
    twoPeers.maxPeers = 2;
    P2POptions oneOutbound = Limits(8, 1);
    // Five inbound peers would exceed this target if they counted. The total of 24 leaves room, so
    // admission shows that they do not.
    oneOutbound.outboundTarget = 1;

    const std::vector<Case> cases = {
        {"an empty table", Limits(1, 1), {}, true, -1, "", ""},
        {"an empty table and maxPeers 0", noPeers, {}, false, -1, "", ""},
        {"the outbound target reached", Limits(1, 1), twelveOut, false, -1, "", ""},
        {"one below the target", Limits(1, 1), elevenOutOneGone, true, -1, "", ""},
        {"inbound peers do not count toward the target", oneOutbound, fiveIn, true, -1, "", ""},
        {"all peers taken", twoPeers, {In("10.0.0.1:1", "10.0.0.1"), In("10.0.0.2:1", "10.0.0.2")}, false, -1, "", ""},
        {"inbound limits do not apply", Limits(1, 1), {In("10.0.0.7:3000", "10.0.0.7")}, true, -1, "", ""},
        {"a duplicate endpoint", Limits(1, 1), {Out(dialled, "10.0.0.7")}, false, -1, "", ""},
    };
    Check(cases, {dialled, "10.0.0.7", false, 0, kNow});
}

}  // namespace
}  // namespace tovu
