// cargo.read: the decrypted cargo of one transaction to this wallet, given as hex or fetched from the node, always
// marked untrusted.
#include "agent/ipc/agent_ipc_server.h"
#include "agent/ipc/cargo_lookup.h"
#include "agent/ipc/ipc_reply.h"
#include "core/ascii_text.h"
#include "core/hash.h"

namespace tovu {
namespace {

// The plaintext as a JSON string: quote and backslash escaped, LF, CR and tab as \n, \r and \t.
std::string Utf8TextJson(const Bytes& bytes) {
    // Returns the inside of the string, and the caller adds the quotes. The three bytes a, quote
    // and LF become five characters. Bytes of 0x80 and above pass unchanged, which keeps
    // multi-byte UTF-8 intact.
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        const char c = static_cast<char>(b);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Gets the transaction in one of two ways, from hex in the request or through the lookup hook, and
// then takes one path: the store decrypts and the reply is built. The parameters are optional in
// part, so unknown keys are refused one by one instead of with HasExactlyKeys.
std::string AgentSafeIpcServer::CargoRead(const IpcEnvelope& request) {
    const std::string& id = request.id;
    const IpcJsonValue& params = request.params;
    for (const auto& [key, value] : params.members) {
        if (key != "txid" && key != "blockhash" && key != "height" && key != "tx")
            return MakeErrorResponse(id, "schema_error", "unexpected params");
    }
    const IpcJsonValue* txid = params.Find("txid");
    const IpcJsonValue* blockHash = params.Find("blockhash");
    const IpcJsonValue* height = params.Find("height");
    const IpcJsonValue* txHex = params.Find("tx");
    Transaction tx;
    if (txHex != nullptr) {
        if (txid != nullptr || blockHash != nullptr || height != nullptr || !txHex->IsString())
            return MakeErrorResponse(id, "schema_error", "tx cannot be combined with txid/blockhash/height");
        switch (ParseCanonicalTransactionHex(txHex->text, tx)) {
            case TransactionHexStatus::Ok:
                break;
            case TransactionHexStatus::BadHex:
                return MakeErrorResponse(id, "malformed_payload", "invalid tx hex");
            default:
                return MakeErrorResponse(id, "malformed_payload", "invalid transaction");
        }
    } else {
        // The comparison of the two null tests is true when both blockhash and height are missing
        // and when both are given, so exactly one of them gets through.
        if (txid == nullptr || !txid->IsString() || txid->text.size() != 64 ||
            (blockHash == nullptr) == (height == nullptr)) {
            return MakeErrorResponse(id, "schema_error", "expected txid plus blockhash or height, or tx");
        }
        CargoLookup lookup;
        // Lower case is needed for the comparison with HexEncode's output further down; without
        // it, a txid given in capitals would not match.
        lookup.txid = AsciiLower(txid->text);
        if (blockHash != nullptr) {
            // The parsed value is thrown away: the parse just proves that the text is a 32-byte
            // hash, and the text itself goes into the lookup.
            Hash256 ignored{};
            if (!blockHash->IsString() || !ParseHex32(blockHash->text, ignored))
                return MakeErrorResponse(id, "schema_error", "invalid blockhash");
            lookup.blockHash = blockHash->text;
        } else {
            if (!height->AsUnsigned(lookup.height)) return MakeErrorResponse(id, "schema_error", "invalid height");
            lookup.byHeight = true;
        }
        if (!cargoLookupHook) return MakeErrorResponse(id, "node_unavailable", "node lookup unavailable");
        std::string error;
        // The txid is computed again from the transaction received, so a node that returns a
        // different one gets the same "not_found" as a failed lookup. The hook's own error text is
        // not passed on to the client.
        if (!cargoLookupHook(lookup, tx, error) || HexEncode(ComputeTxid(tx)) != lookup.txid)
            return MakeErrorResponse(id, "not_found", "transaction not found");
    }
    CargoReadResult result;
    const CargoReadStatus status = store_->ReadCargo(request.token, tx, result);
    if (status != CargoReadStatus::Ok) {
        const std::string_view text = CargoReadStatusText(status);
        // The plaintext is wiped on failure as well, since the store may have written to it before
        // it gave up.
        WipeBytes(result.plaintext);
        // The status text serves as both the error code and the message.
        return MakeErrorResponse(id, text, text);
    }
    std::string body = R"({"txid":")" + Hash32ToHex(result.txid) + R"(","size":)" + std::to_string(result.size) +
                       R"(,"format":)" + std::to_string(result.format) + R"(,"plaintext_hex":")" +
                       HexEncode(result.plaintext) + R"(","utf8":)" + (result.utf8 ? "true" : "false");
    // The hex form is in every successful reply; the text form is added just for plaintext marked
    // as UTF-8, as other bytes could not stand in a JSON string.
    if (result.utf8) body += R"(,"utf8_text":")" + Utf8TextJson(result.plaintext) + "\"";
    body += R"(,"untrusted":true})";
    // The body is built from the plaintext, so the wipe has to come after the last use above.
    WipeBytes(result.plaintext);
    return MakeOkResponse(id, true, body);
}

}  // namespace tovu
