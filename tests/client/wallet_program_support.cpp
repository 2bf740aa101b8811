/*
 * Runs the wallet program inside the test process and writes the node replies it is tested
 * against. A password run opens a pipe, adds its option and goes on through the plain run, which
 * collects the exit code and both streams. The reply builders use the members and order that the
 * wallet's parsers read.
 */
#include "tests/client/wallet_program_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client/rpc/hex_text.h"
#include "client/wallet_program.h"
#include "core/hash.h"

namespace tovu::test {

ProgramRun RunWallet(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"tovu-wallet"};
    // The pointers borrow from args, which stays alive until the program returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    ProgramRun run;
    run.code = RunWalletProgram(static_cast<int>(argv.size()), argv.data(), WalletConsole{out, err});
    run.out = out.str();
    run.err = err.str();
    return run;
}

ProgramRun RunWalletWithPassword(std::vector<std::string> args, const std::string& password) {
    // The option names this pipe's descriptor, so the pipe must live until the run is over.
    PasswordPipe pipe(password);
    args.push_back(pipe.Option());
    return RunWallet(args);
}

std::string RpcPortOption(uint16_t port) { return "--rpc-port=" + std::to_string(port); }

namespace {
const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string UnspentReplyBody(uint64_t tipHeight, const std::vector<WalletOutput>& outputs) {
    std::string text = "{\"result\":{\"height\":" + std::to_string(tipHeight) + ",\"outputs\":[";
    for (size_t i = 0; i < outputs.size(); ++i) {
        const WalletOutput& o = outputs[i];
        if (i > 0) text += ',';
        text += "{\"txid\":\"" + BytesToHex(o.txid) + "\",\"vout\":" + std::to_string(o.vout) +
                ",\"value\":" + std::to_string(o.value) +
                ",\"originatingheight\":" + std::to_string(o.originatingHeight) + ",\"coinbase\":" + Bool(o.coinbase) +
                ",\"confirmed\":" + Bool(o.confirmed) + ",\"spendable\":" + Bool(o.spendable) + "}";
    }
    return text + "]}}";
}

std::string AcceptedReplyBody(const std::string& requestBody) {
    // The reply is derived from the transaction actually sent, so its txid and size match the
    // wallet's own.
    const Transaction tx = SentTransaction(requestBody);
    return "{\"result\":{\"status\":\"accepted\",\"txid\":\"" + BytesToHex(ComputeTxid(tx)) +
           "\",\"size\":" + std::to_string(SerializeTransaction(tx).size()) + "}}";
}

}  // namespace tovu::test
