// The payment methods: prepare a proposal, then authorize, submit or cancel it, each with its own capability.
#include "agent/ipc/agent_ipc_server.h"
#include "agent/ipc/ipc_reply.h"
#include "core/address.h"
#include "core/amount.h"
#include "core/hash.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_payload.h"
#include "wallet/cargo_seal.h"

namespace tovu {
namespace {

constexpr uint64_t kMaxProposalTtlSeconds = 86400;
constexpr size_t kMaxPasswordParamBytes = 1024;

// Starts with a comma, so it can only be appended to an object that already has a field.
std::string FeeResultJson(const ProposalFees& fees) {
    return R"(,"base_fee":)" + std::to_string(fees.baseFee) + R"(,"cargo_surcharge":)" +
           std::to_string(fees.cargoSurcharge) + R"(,"total_fee":)" + std::to_string(fees.totalFee) +
           R"(,"cargo_encrypted_bytes":)" + std::to_string(fees.cargoEncryptedBytes) +
           R"(,"cargo_surcharge_per_byte":)" + std::to_string(fees.cargoSurchargePerByte) + R"(,"has_cargo":)" +
           (fees.hasCargo ? "true" : "false");
}

// "slow", "standard" and "fast" alone; "custom" only with a rate of at least 1.
bool ParseFeePriority(const IpcJsonValue& level, const IpcJsonValue* rate, FeePriority& out) {
    if (!level.IsString()) return false;
    FeePriority priority = kStandardFeePriority;
    if (level.text == "slow" || level.text == "standard" || level.text == "fast") {
        // A rate beside a named level is refused rather than ignored.
        if (rate != nullptr) return false;
        // The named levels stand for rates 1, 2 and 4, so "custom" with a fee_rate of 4 carries
        // the same rate as "fast" under another level.
        priority = level.text == "slow"       ? FeePriority{kFeeLevelSlow, 1}
                   : level.text == "standard" ? FeePriority{kFeeLevelStandard, 2}
                                              : FeePriority{kFeeLevelFast, 4};
    } else if (level.text == "custom") {
        uint64_t r = 0;
        if (rate == nullptr || !rate->AsUnsigned(r) || r < 1) return false;
        priority = FeePriority{kFeeLevelCustom, r};
    } else {
        return false;
    }
    out = priority;
    return true;
}

}  // namespace

// Goes through the parameter shape, the recipient and numbers, the wallet's outputs, the cargo
// with its surcharge and the fee, and returns at the first failure. The store is called only after
// all of these, so an early return leaves no proposal behind.
std::string AgentSafeIpcServer::TxPrepare(const IpcEnvelope& request) {
    const std::string& id = request.id;
    const IpcJsonValue& params = request.params;
    const IpcJsonValue* cargo = params.Find("cargo");
    const IpcJsonValue* cargoHex = params.Find("cargo_hex");
    const IpcJsonValue* cargoKey = params.Find("cargo_key");
    const bool withCargo = cargo != nullptr || cargoHex != nullptr;
    // The cargo comes as text or as hex, not both, and a key alone has nothing to seal. Cargo
    // without a key passes here and gets its own message further down.
    if ((cargoKey != nullptr && !withCargo) || (cargo != nullptr && cargoHex != nullptr))
        return MakeErrorResponse(id, "schema_error", "invalid params");

    // Holds the parameters without the cargo keys, so the key sets below need no variants with
    // cargo. An unknown key stays in and makes all three tests fail.
    IpcJsonValue rest;
    rest.type = IpcJsonType::Object;
    for (const auto& member : params.members) {
        if (member.first != "cargo" && member.first != "cargo_hex" && member.first != "cargo_key")
            rest.members.push_back(member);
    }
    enum class FeeForm { Explicit, Priority, Custom } form;
    // The three sets exclude each other: "fee" together with "fee_priority" matches none of them.
    // A match also proves that the listed keys exist, which is why later Find results are
    // dereferenced without a null test.
    if (rest.HasExactlyKeys({"recipient", "amount", "fee", "ttl"})) {
        form = FeeForm::Explicit;
    } else if (rest.HasExactlyKeys({"recipient", "amount", "fee_priority", "ttl"})) {
        form = FeeForm::Priority;
    } else if (rest.HasExactlyKeys({"recipient", "amount", "fee_priority", "fee_rate", "ttl"})) {
        form = FeeForm::Custom;
    } else {
        return MakeErrorResponse(id, "schema_error", "invalid params");
    }

    const IpcJsonValue& recipientText = *rest.Find("recipient");
    uint64_t amount = 0;
    uint64_t ttl = 0;
    OwnershipCommitment recipient{};
    // Each number is parsed before its range is tested, and the address must decode for this
    // agent's network. The lifetime runs from 1 to 86400 seconds.
    if (!recipientText.IsString() || !rest.Find("amount")->AsUnsigned(amount) || !rest.Find("ttl")->AsUnsigned(ttl) ||
        amount > MAX_MONEY || ttl < 1 || ttl > kMaxProposalTtlSeconds ||
        !DecodeAddressCommitment(recipientText.text, network_, recipient)) {
        return MakeErrorResponse(id, "schema_error", "invalid params");
    }
    const Bytes recipientBytes(recipient.begin(), recipient.end());

    std::vector<WalletOutput> outputs;
    // A hook that is not set gets the same reply as one that fails.
    if (!listOutputsHook_ || !listOutputsHook_(outputs))
        return MakeErrorResponse(id, "internal_error", "wallet outputs unavailable");

    EncryptedNote note;
    uint64_t surchargePerByte = 0;
    // Sent to the client only with cargo, and by then the cargo branch has replaced this value.
    std::string feeSource = "none";
    if (withCargo) {
        Bytes payload;
        if (cargo != nullptr) {
            if (!cargo->IsString()) return MakeErrorResponse(id, "schema_error", "invalid params");
            // The limit counts bytes, not characters: 300 characters of two bytes each make 600
            // and are refused.
            if (cargo->text.size() > kCargoMaxPayloadBytes)
                return MakeErrorResponse(id, "schema_error", "cargo exceeds 512 bytes");
            payload.assign(cargo->text.begin(), cargo->text.end());
        } else {
            if (!cargoHex->IsString() || cargoHex->text.size() % 2 != 0)
                return MakeErrorResponse(id, "schema_error", "invalid params");
            // Two digits make one byte, so 512 bytes are 1024 digits. Tested before decoding so
            // that an oversized text is not decoded at all.
            if (cargoHex->text.size() > 2 * kCargoMaxPayloadBytes)
                return MakeErrorResponse(id, "schema_error", "cargo exceeds 512 bytes");
            if (!HexDecode(cargoHex->text, payload))
                return MakeErrorResponse(id, "schema_error", "invalid params");
        }
        // The plain cargo is in `payload` by now, so both refusals below wipe it before they
        // return.
        if (cargoKey == nullptr || !cargoKey->IsString()) {
            WipeBytes(payload);
            return MakeErrorResponse(id, "schema_error", "cargo_key required");
        }
        Bytes key;
        if (!ParseCargoKey(cargoKey->text, key)) {
            WipeBytes(payload);
            return MakeErrorResponse(id, "schema_error", "invalid cargo key");
        }
        std::string error;
        // The result is kept and tested after the wipes, so that a failed encryption clears the
        // plain cargo and the key too.
        const bool sealed = EncryptCargo(payload, key, note, error);
        WipeBytes(payload);
        WipeBytes(key);
        if (!sealed) return MakeErrorResponse(id, "schema_error", "cargo encryption failed");
        if (!feeInfoHook) {
            feeSource = "unavailable";
        } else {
            const NodeFeeInfo info = feeInfoHook();
            // A node that lacks the method, like a missing hook, lets the proposal go on with a
            // surcharge of 0 and says so in the fee source. When the node gives no usable answer
            // the request is refused, because the surcharge it would demand is unknown.
            if (info.ok) {
                feeSource = "node";
                surchargePerByte = info.surchargePerByte;
            } else if (info.methodMissing) {
                feeSource = "node_without_getfeeinfo";
            } else {
                return MakeErrorResponse(id, "node_unavailable", "node fee policy unavailable");
            }
        }
    }

    uint64_t fee = 0;
    FeePriority priority = kStandardFeePriority;
    if (form == FeeForm::Explicit) {
        // The fee is looked at after the cargo, so a request with a bad cargo key and a bad fee is
        // answered for the key.
        if (!rest.Find("fee")->AsUnsigned(fee) || fee > MAX_MONEY)
            return MakeErrorResponse(id, "schema_error", "invalid params");
    } else if (!ParseFeePriority(*rest.Find("fee_priority"), rest.Find("fee_rate"), priority)) {
        // Reached by "custom" without a fee_rate, since the rate is then null, and by "slow" with
        // one.
        return MakeErrorResponse(id, "schema_error", "invalid params");
    }

    ProposalRecord record;
    ProposalFees fees;
    bool prepared = false;
    if (form == FeeForm::Explicit) {
        prepared = withCargo
                       ? store_->PrepareCargoFixedFee(request.token, outputs, recipientBytes, amount, fee, note,
                                                      surchargePerByte, ttl, record, fees)
                       : store_->PrepareFixedFee(request.token, outputs, recipientBytes, amount, fee, ttl, record);
    } else {
        prepared = withCargo
                       ? store_->PrepareCargoAutoFee(request.token, outputs, recipientBytes, amount, priority, note,
                                                     surchargePerByte, ttl, record, fees)
                       : store_->PrepareAutoFee(request.token, outputs, recipientBytes, amount, priority, ttl, record);
    }
    // Whatever made the store refuse, the client sees this one reply.
    if (!prepared) return MakeErrorResponse(id, "policy_denied", "prepare denied");
    if (!withCargo) {
        // The calls without cargo give back no fee breakdown, so it is filled from the record: a
        // fee of 500 is shown as base_fee 500 and total_fee 500.
        fees = ProposalFees{};
        fees.baseFee = record.summary.fee;
        fees.totalFee = record.summary.fee;
    }
    const ProposalSummary& s = record.summary;
    std::string body = R"({"proposal_id":")" + Hash32ToHex(s.proposalId) + R"(","status":"prepared")";
    // With a priority the store works out the fee, so the client is told the fee, the rate and the
    // size. A fixed fee without cargo appears only as base_fee and total_fee.
    if (form != FeeForm::Explicit) {
        body += R"(,"fee":)" + std::to_string(s.fee) + R"(,"fee_rate":)" + std::to_string(s.feeRate) +
                R"(,"serialized_size":)" + std::to_string(s.serializedSize);
    } else if (withCargo) {
        body += R"(,"fee":)" + std::to_string(s.fee);
    }
    body += FeeResultJson(fees);
    if (withCargo) body += R"(,"cargo_fee_source":")" + feeSource + "\"";
    return MakeOkResponse(id, true, body + "}");
}

// Serves three methods told apart by the capability; one that is neither authorize nor submit is
// handled as cancel. The state read at the start decides whether the store is asked to change
// anything.
std::string AgentSafeIpcServer::HandleProposalAction(const IpcEnvelope& request, uint32_t capability) {
    const std::string& id = request.id;
    const bool authorize = capability == kCapabilityAuthorize;
    const bool submit = capability == kCapabilitySubmit;
    const bool keysOk = authorize ? request.params.HasExactlyKeys({"proposal_id", "password"})
                                  : request.params.HasExactlyKeys({"proposal_id"});
    Hash256 proposalId{};
    // The key check has to come first, as it proves that proposal_id is present and Find is not
    // null.
    if (!keysOk || !request.params.Find("proposal_id")->IsString() ||
        !ParseHex32(request.params.Find("proposal_id")->text, proposalId)) {
        return MakeErrorResponse(id, "schema_error", "invalid params");
    }
    ProposalRecord record;
    switch (store_->ProposalStatus(request.token, capability, proposalId, record)) {
        case ProposalLookup::Found:
            break;
        case ProposalLookup::Unauthorized:
            return MakeErrorResponse(id, "unauthorized", "request denied");
        case ProposalLookup::CapabilityDenied:
            return MakeErrorResponse(id, "capability_denied", "capability denied");
        case ProposalLookup::NotFound:
            return MakeErrorResponse(id, "not_found", "proposal not found");
        default:
            return MakeErrorResponse(id, "internal_error", "proposal lookup failed");
    }
    const ProposalState state = record.state;
    // Comes before the state checks of the single actions, so all three report "expired" and not
    // "invalid_state".
    if (state == ProposalState::Expired) return MakeErrorResponse(id, "expired", "proposal expired");
    const std::string hexId = Hash32ToHex(proposalId);

    if (authorize) {
        // The state is tested before the password, so a proposal that is not prepared gets this
        // reply whatever the password is.
        if (state != ProposalState::Prepared) return MakeErrorResponse(id, "invalid_state", "proposal is not prepared");
        const IpcJsonValue& password = *request.params.Find("password");
        if (!password.IsString() || password.text.size() > kMaxPasswordParamBytes)
            return MakeErrorResponse(id, "schema_error", "invalid params");
        // The store works on this copy, which is wiped right after the call, before the result is
        // looked at.
        Bytes copy(password.text.begin(), password.text.end());
        Transaction signedTx;
        const bool ok = store_->AuthorizeProposal(request.token, proposalId, copy, signedTx, *params_);
        WipeBytes(copy);
        // A wrong password is not told apart from other failures.
        if (!ok) return MakeErrorResponse(id, "unauthorized", "authorization failed");
        return MakeOkResponse(
            id, true, R"({"proposal_id":")" + hexId + R"(","txid":")" + Hash32ToHex(ComputeTxid(signedTx)) + R"("})");
    }
    if (submit) {
        // The transaction may already have reached the node, so a further submit does not
        // broadcast it again and only repeats that the outcome is open.
        if (state == ProposalState::SubmissionUncertain)
            return MakeErrorResponse(id, "submission_uncertain", "submission outcome is uncertain");
        if (state != ProposalState::Authorized)
            return MakeErrorResponse(id, "invalid_state", "proposal is not authorized");
        if (store_->SubmitProposal(request.token, proposalId, broadcastHook_))
            return MakeOkResponse(id, true, R"({"proposal_id":")" + hexId + R"(","status":"submitted"})");
        // A false result does not say whether the transaction may have gone out, so the state is
        // read once more. If that lookup fails too, the reply is submission_failed.
        ProposalRecord after;
        if (store_->ProposalStatus(request.token, kCapabilitySubmit, proposalId, after) == ProposalLookup::Found &&
            after.state == ProposalState::SubmissionUncertain) {
            return MakeErrorResponse(id, "submission_uncertain", "submission outcome is uncertain");
        }
        return MakeErrorResponse(id, "submission_failed", "submission failed");
    }
    // A cancelled proposal is let through, so repeating a cancel goes to the store again instead
    // of being refused for its state.
    if (state != ProposalState::Prepared && state != ProposalState::Authorized && state != ProposalState::Cancelled)
        return MakeErrorResponse(id, "invalid_state", "proposal cannot be cancelled");
    if (!store_->CancelProposal(request.token, proposalId))
        return MakeErrorResponse(id, "internal_error", "cancellation failed");
    return MakeOkResponse(id, true, R"({"status":"cancelled"})");
}

}  // namespace tovu
