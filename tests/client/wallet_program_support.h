#pragma once
// Running the command-line wallet in process for tests: argument lists in, exit code and both streams out, the
// password through an inherited pipe as --password-fd hands it over; and the node's compact replies that the
// fake node answers with.
#include <cstdint>
#include <string>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"

namespace tovu::test {

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

// A pipe whose read end holds `password` and a line feed, its write end already closed.
class PasswordPipe {
  public:
    explicit PasswordPipe(const std::string& password);
    ~PasswordPipe();
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;

    int ReadEnd() const { return readEnd_; }
    std::string Option() const { return "--password-fd=" + std::to_string(readEnd_); }
    // What is still unread in the pipe: the whole password line when nobody asked for it.
    std::string Unread();

  private:
    int readEnd_ = -1;
};

// tovu-wallet with `args` after the program name.
ProgramRun RunWallet(const std::vector<std::string>& args);
// The same with a password pipe appended as --password-fd.
ProgramRun RunWalletWithPassword(std::vector<std::string> args, const std::string& password);

std::string RpcPortOption(uint16_t port);

// listwalletunspent's result for the outputs (confirmed flag, height, coinbase and spendable as given).
std::string UnspentReplyBody(uint64_t tipHeight, const std::vector<WalletOutput>& outputs);

struct ScannedTx {
    Transaction tx;
    uint64_t height = 0;
    Hash256 blockHash{};
};
// scanwallettransactions' result with the transactions in order.
std::string ScanReplyBody(uint64_t tipHeight, uint64_t nextHeight, const std::vector<ScannedTx>& transactions);

// The transaction in a sendrawtransaction request body; fails the calling test when there is none.
Transaction SentTransaction(const std::string& body);

// sendrawtransaction's result for the transaction in a request body.
std::string AcceptedReplyBody(const std::string& requestBody);

}  // namespace tovu::test
