/*
 * Renders a transaction and its parts as compact JSON. TransactionToJson assembles the object from
 * pieces formed by the other functions: the input and output arrays and the cargo descriptor
 * arrive as finished JSON and are inserted unescaped. Member order is the order of the builder
 * calls, so moving a call changes the interface. No state is kept between calls.
 */
#include "node/rpc/transaction_json.h"

#include <algorithm>

#include "core/address.h"
#include "core/cargo_fee.h"
#include "core/hash.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

namespace {

constexpr size_t kCommitmentBytes = 32;

std::string InputsJson(const Transaction& tx, uint64_t index) {
    std::string array = "[";
    // A coinbase's inputs carry no spend; they are never shown, whatever the block holds there.
    if (index != 0) {
        for (const TxInput& input : tx.inputs) {
            // The array text starts as "[" with size 1, so the comma is skipped for the first
            // element and written before each later one.
            if (array.size() > 1) array += ',';
            JsonObjectBuilder object;
            object.PlainText("txid", FormatHash256Hex(input.prevTxid)).Number("vout", input.prevIndex);
            array += object.Finish();
        }
    }
    array += ']';
    return array;
}

std::string OutputsJson(NetworkType network, const Transaction& tx) {
    std::string array = "[";
    for (size_t n = 0; n < tx.outputs.size(); ++n) {
        if (array.size() > 1) array += ',';
        JsonObjectBuilder object;
        object.Number("n", n)
            .Number("value", tx.outputs[n].value)
            .Value("address", ScriptAddressJson(network, tx.outputs[n].script));
        array += object.Finish();
    }
    array += ']';
    return array;
}

}  // namespace

std::string ScriptAddressJson(NetworkType network, ByteSpan script) {
    // This test guards the copy below, which writes as many bytes as the script holds into a
    // fixed-size commitment.
    if (script.size() != kCommitmentBytes) return "null";
    OwnershipCommitment commitment{};
    std::copy(script.begin(), script.end(), commitment.begin());
    const std::string address = EncodeAddress(network, commitment);
    // An empty encoding becomes a bare null, so a client does not receive "" as an address.
    if (address.empty()) return "null";
    std::string quoted = "\"";
    quoted += JsonEscape(address);
    quoted += '"';
    return quoted;
}

std::string CargoToJson(const Transaction& tx) {
    const EncryptedNote& note = tx.cargo;
    JsonObjectBuilder object;
    object.Bool("present", HasCargo(tx))
        .Number("format", note.format)
        .Number("ciphertextsize", note.ciphertext.size())
        .Number("kemsize", note.kemCiphertext.size());
    return object.Finish();
}

std::string TransactionToJson(NetworkType network, const Transaction& tx, uint64_t index) {
    JsonObjectBuilder object;
    // Hex digits need no escape, hence PlainText for the txid.
    object.PlainText("txid", FormatHash256Hex(ComputeTxid(tx)))
        .Number("index", index)
        .Bool("coinbase", index == 0)
        .Number("size", SerializeTransaction(tx).size())
        .Number("fee", tx.fee)
        .Value("vin", InputsJson(tx, index))
        .Value("vout", OutputsJson(network, tx))
        .Value("cargo", CargoToJson(tx));
    return object.Finish();
}

}  // namespace tovu
