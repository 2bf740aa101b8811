#pragma once
// The node's peer-to-peer endpoint: listening sockets with one accept thread each, admission of inbound and
// outbound connections under the limits of P2POptions, one thread per connected peer that reads, dispatches and
// answers that peer's framed messages, and the state the synchronisation, relay and address code works on.
//
// Lock order (left may be held while right is taken; nothing else nests):
//   startStopMutex -> stateMutex;  stateMutex -> peersMutex -> peerThreadsMutex -> logMutex (admission);
//   probeMutex -> stateMutex;  a peer's sendMutex -> stateMutex;  peersMutex -> a peer's subverMutex;
//   the chain mutex -> the verification pool's mutexes (its record's, its queue's, its dataset's) -> the shared
//   hasher's. A peer's txMutex and the waiting-blocks mutex are taken alone.
// The chain mutex is taken with no server mutex held, and no server mutex is taken while it is held. The socket
// registry's mutex is innermost.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/block.h"
#include "core/transaction.h"
#include "core/types.h"
#include "node/chain/verification_pool.h"
#include "node/p2p/admission_decision.h"
#include "node/p2p/block_accepted_callback.h"
#include "node/p2p/hash_list_payloads.h"
#include "node/p2p/inventory_checks.h"
#include "node/p2p/network_endpoint.h"
#include "node/p2p/p2p_options.h"
#include "node/p2p/sync_status.h"

namespace tovu {

class ChainState;
class ChainStore;
class Mempool;

// One of the two rate-limited inbound messages: refusals and evictions.
struct RateLimitedLogSlot {
    // 0 before the first line.
    int64_t lastPrintedMs = 0;
    // Lines not printed since the last printed one.
    int64_t suppressed = 0;
};

// The rate-limited log's decision at `nowMs`: false (and the line counted as suppressed) within `windowMs` of the
// last printed line; otherwise true with the line to print, which names the suppressed count and the seconds
// since the last printed line when there were any, and the slot restarted.
bool RateLimitedLine(RateLimitedLogSlot& slot, const std::string& text, int64_t nowMs, int32_t windowMs,
                     std::string& line);

class P2PServer {
  public:
    // A headers batch whose proof of work the verification pool is still checking. Its leading headers join the
    // download list as they pass, so that their blocks are fetched while the rest are hashed; the rest of the
    // batch's handling waits until it is decided.
    struct PendingHeaderBatch {
        PendingHeaderBatch() = default;
        PendingHeaderBatch(const PendingHeaderBatch&) = delete;
        PendingHeaderBatch& operator=(const PendingHeaderBatch&) = delete;
        // A batch nobody follows any more (finished, abandoned, or its peer gone) is not hashed any further.
        ~PendingHeaderBatch() {
            if (run) run->Cancel();
        }

        std::shared_ptr<HeaderCheckRun> run;
        std::vector<Hash256> hashes;
        // Per header: its block is to be fetched (it is not indexed).
        std::vector<uint8_t> fetch;
        // Leading headers already looked at for the download list.
        size_t queued = 0;
        bool linked = false;
        uint64_t base = 0;
        bool more = false;
        // The local height when the batch arrived.
        uint64_t localHeight = 0;
        // Its headers, all held already, go on from the hash we asked from towards the next locator hash above it,
        // which the peer's chain does not hold: its chain leaves ours in that gap, higher up.
        bool walksLocatorGap = false;
    };

    // One connection, shared by the peer table, its thread and any thread working on it. Times are steady-clock
    // readings; atomic fields are read from other threads without a lock, the rest belong to the peer's thread
    // unless a lock is named.
    struct Peer {
        // -1 before admission sets it and after it is closed; exchanged so that exactly one party closes it.
        std::atomic<int32_t> socket{-1};
        // Keeps frames whole and in order; relays wait for it at most 2 seconds.
        std::timed_mutex sendMutex;
        int32_t sendTimeoutMs = 0;
        // The remote endpoint's canonical text: the peer's name in logs and its duplicate key.
        std::string endpoint;
        // Outbound only: the canonical text of the socket's local address.
        std::string localEndpoint;
        // Outbound only: the text the connection was dialled by. It differs from `endpoint` for a manual peer
        // registered by host name, whose back-off and self entries are kept under both texts.
        std::string dialledAs;
        std::string host;
        bool inbound = false;

        // Handshake.
        std::atomic<bool> handshaken{false};
        std::atomic<bool> helloSent{false};
        std::atomic<bool> evicting{false};
        std::atomic<bool> receivedMessage{false};
        std::atomic<bool> selfConnection{false};
        int64_t connectedAtMs = 0;
        std::atomic<int64_t> lastSyncRequestMs{0};
        std::atomic<int64_t> lastBlockMs{0};
        std::atomic<uint64_t> locatorHeight{0};

        // Block download.
        bool invExpected = false;
        std::vector<Hash256> sentLocator;
        Hash256 sentStop{};
        std::vector<Hash256> downloadList;
        uint64_t downloadCursor = 0;
        bool invMore = false;
        bool blockSinceInv = false;
        // The hashes of the outstanding getdata, in request order; while its answer is accepted, also those of
        // the getdata sent ahead.
        std::vector<Hash256> inFlight;
        // Blocks asked for before the download was reset, the rest of a split answer and the getdata sent ahead:
        // still to come, in request order, and not wanted.
        std::vector<Hash256> abandonedInFlight;
        Hash256 lastInvEnd{};
        int32_t invRepeatUsed = 0;
        bool headersExpected = false;
        // The locator and stop hash of the last getheaders sent.
        BlockLocator sentHeadersLocator;
        std::unique_ptr<PendingHeaderBatch> pendingHeaders;
        // The linked batches of the current header cycle, for the fast mode they may earn.
        HeaderRun headerRun;
        // A checked batch said more follow: the getheaders after `headersDueFrom` goes out once nothing is in
        // flight.
        bool headersDue = false;
        Hash256 headersDueFrom{};
        // A batch of headers we all hold said more follow: the next tip poll goes on after its last header.
        Hash256 tipPollFrom{};

        // Relay memory, guarded by txMutex.
        std::mutex txMutex;
        RecentHashList txAnnouncedByPeer;
        RecentHashList txRequested;
        RecentHashList txAnnouncedToPeer;
        std::deque<Hash256> blocksSentToPeer;

        // Liveness and header synchronisation.
        std::atomic<int64_t> lastReceiveMs{0};
        int64_t lastTipPollNs = 0;
        int64_t lastRequestNs = 0;
        int64_t aheadSinceNs = 0;
        bool aheadTimerOn = false;
        uint64_t aheadLocalHeight = 0;
        std::atomic<uint64_t> helloHeight{0};
        std::atomic<uint64_t> bestHeight{0};
        std::atomic<bool> bestHeightKnown{false};
        std::atomic<int64_t> bestHeightMs{0};
        Hash256 lastHeaderHash{};
        uint64_t lastHeaderHeight = 0;
        std::atomic<bool> headerSyncActive{false};
        std::atomic<bool> downloading{false};
        std::atomic<uint64_t> newestHeaderHeight{0};

        // Sub-version and addresses.
        std::atomic<bool> subverSent{false};
        std::mutex subverMutex;
        // Stored once, guarded by subverMutex.
        std::string subver;
        // Last accepted addr message; 0 = none.
        int64_t lastAddrMs = 0;
        std::atomic<bool> getaddrSent{false};
    };
    using PeerPtr = std::shared_ptr<Peer>;

    struct PeerThreadEntry {
        std::thread thread;
        // Set by the thread as its very last step.
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // Nothing is started. Timers of `options` that are 0 or negative take their defaults.
    P2PServer(ChainStore& store, ChainState& chain, std::mutex& chainMutex, BlockAcceptedCallback onBlockAccepted,
              Mempool& mempool, P2POptions options);
    // Stops the server.
    ~P2PServer();
    P2PServer(const P2PServer&) = delete;
    P2PServer& operator=(const P2PServer&) = delete;

    // Listens on `port` (IPv4, and IPv6 when that opens) and starts the accept threads and, with probeBack, the
    // probe-back worker. False when already running or the IPv4 listener cannot be opened; `listenError` (when
    // given) then holds the errno of the failed step, 0 when it was running already.
    bool Start(uint16_t port, int* listenError = nullptr);
    // Closes the listeners, ends every peer connection and joins every thread. Safe when not running and twice.
    void Stop();

    // Endpoint texts of the peers with an open socket, handshaken or not, in admission order.
    std::vector<std::string> ConnectedPeerNames();
    // A peer with an open socket has exactly this endpoint text.
    bool IsConnectedTo(const std::string& endpointText);
    // An inbound peer with an open socket has exactly this host text.
    bool HasInboundFromHost(const NetworkEndpoint& endpoint);

    // Admits a connected socket as a peer and starts its thread. False when refused (limits, duplicate,
    // self-connection, not running); the socket has then been closed. `dialledAs` is the text an outbound
    // connection was dialled by, when that is not the endpoint's own text.
    bool AddPeer(int socket, const NetworkEndpoint& endpoint, bool inbound, const std::string& dialledAs = {});
    // The index of the inbound candidate to evict, or -1 when every one is protected.
    static int32_t RankEvictionCandidates(const std::vector<EvictionCandidate>& candidates, int64_t nowMs,
                                          const P2POptions& options);
    // Closes the peer's socket once and takes it out of the peer table. Never throws.
    void RemovePeer(const PeerPtr& peer) noexcept;

    // Registers a persistent peer (and a tried address); it is dialled by Connect and by every maintenance tick
    // until connected. An empty host or port 0 is ignored.
    void AddManualPeer(const NetworkEndpoint& endpoint);
    // Dials the endpoint now: true when a peer of one of its first eight addresses is connected, already or
    // newly. Blocks up to 3 seconds per address tried.
    bool Connect(const NetworkEndpoint& endpoint);
    // The 10-second tick: dials the manual peers that are not connected, then known addresses up to
    // min(outboundTarget, 4) outbound peers, at most four per tick. Returns the number of new outbound peers.
    uint64_t Maintain();
    // Peers with an open socket that we dialled.
    uint64_t OutboundPeerCount();

    // One record per peer with an open socket, in table order.
    std::vector<PeerSyncInfo> GetPeerSyncInfo();
    // The node-wide status; prints the mining gate line when the gate opened or closed since the last call.
    SyncStatus GetSyncStatus();
    SyncProgress GetSyncProgress();
    // With it the mining gate stays closed while no peer confirms our tip.
    void SetMiningGateNeedsPeers(bool needsPeers);
    // `height` is within 10 blocks of the highest height any peer announced or any header batch reached.
    bool IsNearTip(uint64_t height);

    // One frame to the peer under its send mutex; `timedLock` (relays) gives up after 2 seconds of waiting for
    // it. A failed send shuts the socket down, which ends the peer's receive loop.
    bool SendMessage(const PeerPtr& peer, std::string_view command, ByteSpan payload, bool timedLock);

    // After the RPC server accepted a submitted block (without the chain mutex held): the block goes to every
    // handshaken peer that has not been sent it lately, as RelayBlock sends it.
    void RelayBlockFromRpc(const Block& block);
    // After the mempool admitted a transaction from the RPC server: its txid is announced to every handshaken
    // peer that has not been told of it lately.
    void RelayTransactionFromRpc(const Transaction& tx);

  private:
    friend struct P2PServerTestAccess;

    // Lifecycle and threads.
    void AcceptLoop(int listenSocket);
    void PeerThread(PeerPtr peer, std::shared_ptr<std::atomic<bool>> finished);
    // Caller holds stateMutex, peersMutex and peerThreadsMutex.
    void ReapFinishedPeerThreads();
    void LogRateLimited(RateLimitedLogSlot& slot, const std::string& text);
    bool IsRunning();
    // Closes both listening sockets; caller holds stateMutex.
    void CloseListenSockets();

    // Admission.
    // A new inbound connection from `endpointText` is one of our outbound connections coming back: that one is
    // shut down and its texts (DialledTexts) returned in `selfTexts`. Caller holds peersMutex.
    bool DetectSelfConnection(const std::string& endpointText, std::vector<std::string>& selfTexts);
    // Remembers the texts of a connection to ourselves and names the first; takes manualMutex alone.
    void NoteSelfEndpoint(const std::vector<std::string>& selfTexts);
    // The peer's endpoint text, then the text it was dialled by when that differs.
    static std::vector<std::string> DialledTexts(const Peer& peer);

    // Receive loop, dispatch and handshake.
    void ReceiveLoop(const PeerPtr& peer);
    enum class FrameWait { Data, CheckedAlive, EndConnection, Lost };
    // Waits up to one 1000 ms slice for a handshaken peer's next frame; a silent slice ends with the liveness
    // check, whose verdict is CheckedAlive or EndConnection.
    FrameWait WaitForFrame(const PeerPtr& peer);
    bool SendHello(const PeerPtr& peer);
    bool HandleMessage(const PeerPtr& peer, std::string_view command, ByteSpan payload);
    bool HandleHello(const PeerPtr& peer, ByteSpan payload);
    void CompleteOutboundHandshake(const PeerPtr& peer);
    bool HandleSubver(const PeerPtr& peer, ByteSpan payload);
    bool HandleGetAddr(const PeerPtr& peer, ByteSpan payload);
    bool HandleAddr(const PeerPtr& peer, ByteSpan payload);
    bool SendAddr(const PeerPtr& peer);

    // Header synchronisation and peer liveness.
    bool CheckPeerLiveness(const PeerPtr& peer);
    // False when the peer has stayed above our height, with our height unmoved, for longer than the limit.
    bool CheckPeerAhead(const PeerPtr& peer, int64_t nowNs);
    // Our locator from the active chain with `stop`, and its payload; takes the chain mutex.
    bool WriteOurLocator(const Hash256& stop, BlockLocator& locator, Bytes& payload);
    bool SendGetHeaders(const PeerPtr& peer, const Hash256& stop);
    void NoteSyncCycleStart();
    bool HandleGetHeaders(const PeerPtr& peer, ByteSpan payload);
    bool SendHeaders(const PeerPtr& peer, const BlockLocator& locator);
    bool HandleHeaders(const PeerPtr& peer, ByteSpan payload);
    // Queues the leading headers of the pending batch that passed, first waiting for a getdata's worth of them
    // when `mayWait`; finishes the batch once it is decided, and sends a due getheaders once nothing is in
    // flight and no more than half the record's capacity of passed headers awaits download, so that none leaves
    // the record before its block is checked. False ends the connection (a header failed, or the send did).
    bool AdvanceHeaders(const PeerPtr& peer, bool mayWait);
    // What a decided batch leaves: the peer's best height and header progress, and either the getheaders that
    // continues it or the end of the header cycle.
    void FinishHeaderBatch(const PeerPtr& peer, const PendingHeaderBatch& batch);
    // Whether a batch of headers we all hold, from `parent` at height `base` up to `top`, goes on from a hash of
    // the getheaders we sent (`sent`) and stays below the next locator hash above `base`. Needs the chain mutex.
    bool WalksLocatorGap(const BlockLocator& sent, const Hash256& parent, uint64_t base, uint64_t top);
    // A header of the peer's batch under check failed: the peer is refused, as it would have been on arrival.
    static bool HeaderBatchRefused(const Peer& peer);
    // A getheaders is due and goes out once nothing is in flight: the record keeps room for the blocks of the
    // peer's passed headers still listed for download.
    bool HeadersRequestDue(const Peer& peer) const;
    void NoteLocatorHeight(const PeerPtr& peer, const BlockLocator& locator);
    void NoteSyncRequestIfBehind(const PeerPtr& peer);
    bool IsPeerBehind(const PeerPtr& peer);
    void NotePeerHasBlock(const PeerPtr& peer, const Hash256& hash);
    // The peer's chain was shown to end at `height`: its hello height counts no higher from now on.
    void LowerHelloHeight(const PeerPtr& peer, uint64_t height);
    // bestHelloHeight_ from the peers with an open socket that are handshaken; caller holds peersMutex_.
    void RecomputeBestHelloHeight();
    // The local tip height, read under the chain mutex.
    uint64_t LocalHeight();

    // Block download and serving.
    bool SendGetBlocks(const PeerPtr& peer, const Hash256& stop);
    bool HandleGetBlocks(const PeerPtr& peer, ByteSpan payload);
    bool SendInv(const PeerPtr& peer, const BlockLocator& locator);
    bool HandleInv(const PeerPtr& peer, ByteSpan payload);
    bool RequestBlocks(const PeerPtr& peer);
    // Moves the download cursor on, adding the listed hashes not indexed to `batch` until it is full; takes the
    // chain mutex.
    void FillDownloadBatch(Peer& peer, std::vector<Hash256>& batch);
    // The batch joins the hashes in flight and the getdata goes out; a failed send leaves no request behind.
    bool SendGetData(const PeerPtr& peer, const std::vector<Hash256>& batch);
    // While the blocks of the getdata in flight are accepted, the next getdata goes out, so that its round trip
    // overlaps their acceptance. Nothing is sent when no passed header or listed block is left to fetch, or when
    // a getheaders is due, which waits for nothing to be in flight. False only when the send failed.
    bool RequestBlocksAhead(const PeerPtr& peer);
    // Blocks asked for before the download was reset: read and dropped in request order.
    bool DropAbandonedBlocks(const PeerPtr& peer, const std::vector<Block>& blocks);
    bool HandleGetData(const PeerPtr& peer, ByteSpan payload);
    bool SendBlocks(const PeerPtr& peer, const std::vector<Hash256>& hashes);
    bool HandleBlocks(const PeerPtr& peer, ByteSpan payload);
    void BufferWaitingBlock(const Block& block);
    void ConnectWaitingChildren(const Hash256& parent);
    // What the block-accepted callback made of one block, read under the same hold of the chain mutex.
    struct BlockAcceptance {
        AcceptBlockResult result = AcceptBlockResult::Invalid;
        // The block's hash is the tip hash afterwards.
        bool becameTip = false;
        uint64_t tipHeight = 0;
    };
    // Runs the callback under the chain mutex; false when there is no callback. `serialized` is the block's
    // serialisation as received, or empty.
    bool AcceptReceivedBlock(const Block& block, ByteSpan serialized, const Hash256& hash, BlockAcceptance& out);
    // A block from this peer connected: progress, the peer's facts, relay of a new tip and the waiting children.
    void NotePeerBlockConnected(const PeerPtr& peer, const Block& block, const Hash256& hash,
                                const BlockAcceptance& acceptance);
    // A block from this peer has no indexed parent: synchronisation starts again from a fresh locator unless a
    // request is already outstanding.
    void RestartSyncFromLocator(const PeerPtr& peer);

    // Block and transaction relay.
    // Handshaken peers with an open socket other than `source`, copied under the peer-table mutex.
    std::vector<PeerPtr> RelayTargets(const PeerPtr& source);
    // The block goes to the targets; then the transactions a reorganisation put back into the pool are
    // announced to every handshaken peer. Called with the chain mutex released, after the block's acceptance.
    void RelayBlock(const Block& block, const PeerPtr& source);
    bool SendBlockToPeer(const PeerPtr& peer, const Block& block);
    bool HandleBlock(const PeerPtr& peer, ByteSpan payload);
    void RelayTransaction(const Transaction& tx, const PeerPtr& source);
    bool SendTxInvToPeer(const PeerPtr& peer, const Hash256& txid);
    bool HandleTxInv(const PeerPtr& peer, ByteSpan payload);
    bool HandleGetTx(const PeerPtr& peer, ByteSpan payload);
    bool SendTransactions(const PeerPtr& peer, const std::vector<Hash256>& txids);
    bool HandleTx(const PeerPtr& peer, ByteSpan payload);

    // Address book and dialling.
    bool IsAcceptableAddress(const NetworkEndpoint& endpoint) const;
    // Appends unless present, dropping the oldest entry of a full list (1024); caller holds the list's mutex.
    static void AppendAddress(std::vector<NetworkEndpoint>& list, const NetworkEndpoint& endpoint);
    void AddKnownAddress(const NetworkEndpoint& endpoint);
    // Caller holds addressMutex.
    void AddTriedAddress(const NetworkEndpoint& endpoint);
    void NoteTriedAddress(const NetworkEndpoint& endpoint);
    // Tried addresses, then known ones, each oldest first.
    std::vector<NetworkEndpoint> AddressesForDialling();
    // At most one addr message per peer is taken every 10 seconds.
    bool CheckAddrRate(const PeerPtr& peer);
    void NotePreHandshakeDrop(const PeerPtr& peer);
    bool IsBackoffExpired(const std::string& endpointText);
    bool Dial(const NetworkEndpoint& endpoint, bool& connectedNew);
    // Dial's work on the resolver's answer: the first eight addresses, in order.
    bool DialAddresses(const std::vector<ResolvedAddress>& addresses, const std::string& dialledAs, bool& connectedNew);

    // Probe-back.
    void QueueProbeBack(const PeerPtr& peer);
    void ProbeBackWorker();
    // A node at {host, port} answered our hello with a hello of our network and genesis.
    bool ProbeBack(const std::string& host, uint16_t port);
    // probePort, or the listening port when it is 0.
    uint16_t ProbePort() const;

    // Sync progress lines, at most one of each kind every 10 seconds and only while behind.
    void NoteHeaderProgress(uint64_t height);
    void NoteBlockProgress(uint64_t height);
    // A header cycle ended: after progress lines, the final count, so the log does not stop part way.
    void NoteHeaderSyncComplete();

    // The steady clock as the address book, dialling, probe-back and the sync status read it.
    int64_t NowNs() const;
    int64_t NowMs() const { return NowNs() / 1000000; }

    ChainStore& store_;
    ChainState& chain_;
    // The chain state's verification pool, whose record of passed headers the block checks share; a chain state
    // without one gets a single-worker pool of the server's own, which the block checks do not see.
    std::unique_ptr<VerificationPool> ownPool_;
    VerificationPool* pool_ = nullptr;
    std::atomic<uint64_t> bestHeaderHeight_{0};
    std::atomic<uint64_t> syncCycleStartHeight_{0};
    std::atomic<bool> syncCycleStarted_{false};
    std::atomic<int64_t> lastHeaderLogMs_{0};
    // A header progress line was printed since the last completion line.
    std::atomic<bool> headerProgressLogged_{false};
    std::atomic<int64_t> lastBlockLogMs_{0};
    std::atomic<uint64_t> lastBlockLogHeight_{0};
    // Highest hello height among the connected peers; written only under peersMutex_, so that a peer leaving
    // and another one's hello cannot undo each other's update.
    std::atomic<uint64_t> bestHelloHeight_{0};
    std::mutex& chainMutex_;
    BlockAcceptedCallback onBlockAccepted_;
    Mempool& mempool_;
    P2POptions options_;
    // The chain's constants, read by every frame check and hello.
    uint32_t wireMagic_ = 0;
    uint32_t networkId_ = 0;
    Hash256 genesisHash_{};

    int listenSocket4_ = -1;
    int listenSocket6_ = -1;
    std::mutex peersMutex_;
    std::vector<PeerPtr> peers_;
    std::mutex peerThreadsMutex_;
    std::vector<PeerThreadEntry> peerThreads_;
    std::mutex stateMutex_;
    std::mutex startStopMutex_;
    bool running_ = false;

    std::mutex addressMutex_;
    std::vector<NetworkEndpoint> triedAddresses_;
    std::vector<NetworkEndpoint> knownAddresses_;
    std::mutex manualMutex_;
    std::vector<NetworkEndpoint> manualPeers_;
    // Endpoint text -> steady nanoseconds before which maintenance does not dial it again.
    std::map<std::string, int64_t> dialAttempts_;
    // Endpoint texts found to be this node itself.
    std::vector<std::string> selfEndpoints_;

    // Sync status and mining gate.
    std::mutex syncStatusMutex_;
    bool miningGateNeedsPeers_ = false;
    bool hadPeers_ = false;
    int64_t lastPeersNs_ = 0;
    int64_t behindSinceNs_ = 0;
    bool behindTimerOn_ = false;
    bool lastGateOpen_ = true;
    int64_t lastTipConfirmMs_ = 0;

    std::mutex logMutex_;
    RateLimitedLogSlot refusedLog_;
    RateLimitedLogSlot evictedLog_;

    struct Backoff {
        uint32_t failures = 0;
        int64_t retryAtMs = 0;
    };
    std::mutex backoffMutex_;
    std::map<std::string, Backoff> backoff_;

    // Blocks whose parent is not yet indexed, at most 128.
    std::mutex waitingBlocksMutex_;
    std::map<Hash256, Block> waitingBlocks_;

    std::thread acceptThread4_;
    std::thread probeThread_;
    std::mutex probeMutex_;
    std::condition_variable probeWake_;
    std::deque<std::string> probeQueue_;
    std::unordered_map<std::string, int64_t> probeMemory_;
    int64_t lastProbeMs_ = 0;
    uint16_t listenPort_ = 0;
    std::thread acceptThread6_;

    // When not 0, what NowNs returns: tests step through the back-off, spacing and gate timers with it.
    std::atomic<int64_t> fixedNowNs_{0};
};

}  // namespace tovu
