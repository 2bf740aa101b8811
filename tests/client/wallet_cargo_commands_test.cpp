#include "client/wallet_cargo_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "client/wallet_command_line.h"
#include "client/wallet_node_calls.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "tests/client/wallet_program_support.h"
#include "tests/support/dir_listing.h"
#include "tests/support/fake_node.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_open.h"
#include "wallet/cargo_payload.h"
#include "wallet/cargo_seal.h"
#include "wallet/encrypted_note.h"
#include "wallet/wallet_spend.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::FakeNode;
using test::kPassword;
using test::RunWalletWithPassword;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Only the cargo surcharge varies between tests. The standard rate of 2 per byte is where the
// factor 2 in the expected base fees comes from.
std::string FeeInfo(uint64_t rate) {
    return R"({"result":{"base_fee_rates":{"slow":1,"standard":2,"fast":4,"unit":"base_units_per_serialized_byte"},)"
           R"("cargo_surcharge_per_byte":)" +
           std::to_string(rate) + R"(,"cargo_fee_basis":"encrypted_payload_bytes"}})";
}

class CargoCommandTest : public test::WalletFileTest {
  protected:
    // A node that lists `coins`, answers getfeeinfo with `feeInfo` (empty: closes) and accepts every send.
    std::unique_ptr<FakeNode> Node(std::vector<WalletOutput> coins, std::string feeInfo) {
        // The handler outlives this call, so it owns its coins and fee text. It picks the answer
        // by the method name found in the request, and an unknown method gets an empty one.
        return std::make_unique<FakeNode>([coins = std::move(coins), feeInfo](const std::string& body) {
            if (Has(body, "listwalletunspent")) return test::UnspentReplyBody(5, coins);
            if (Has(body, "getfeeinfo")) return feeInfo.empty() ? std::string() : feeInfo;
            if (Has(body, "sendrawtransaction")) return test::AcceptedReplyBody(body);
            return std::string();
        });
    }
    std::string WriteFile(const std::string& name, const std::string& contents) {
        const std::string file = dir.Sub(name);
        // The temporary stream closes at the end of the statement, so the program finds the
        // complete file. Binary mode keeps the bytes as given.
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    // A cargo send to the wallet itself, sealed to its own cargo key.
    std::vector<std::string> SendArgs(uint16_t port, const std::vector<std::string>& files) const {
        // One test replaces the cargo key by its position, args[6], so an option inserted ahead of
        // it would break that test.
        std::vector<std::string> args = Args("send", port);
        args.insert(args.end(), {"--recipient=" + BytesToHex(own), "--amount=1000", "--expert",
                                 "--cargo-key=" + FormatCargoKey(kemPublicKey)});
        for (const std::string& f : files) args.push_back("--cargo=" + f);
        return args;
    }
    // Opens the file afresh, independent of the program run, to look at results with the wallet's
    // own keys. The checks are EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    Wallet Unlocked() const {
        Wallet wallet;
        EXPECT_TRUE(wallet.Open(path));
        EXPECT_TRUE(wallet.Unlock(TextBytes(kPassword)));
        return wallet;
    }
    // The sealed size of a payload of `payloadBytes` bytes, the byte count the surcharge applies to.
    uint64_t EncryptedBytesFor(uint64_t payloadBytes) const {
        EncryptedNote note;
        std::string error;
        // Only the length matters for the sealed size, so the payload is filler.
        EXPECT_TRUE(EncryptCargo(Bytes(payloadBytes, 1), kemPublicKey, note, error));
        return NoteFeeBytes(note);
    }
    std::string Warning() const { return std::string(ExpertWarningText()); }
};

TEST_F(CargoCommandTest, SendWithoutANodeFeePolicyCarriesTheCargoAtTheAutomaticFee) {
    // An error object from getfeeinfo counts as a node without a cargo policy: the surcharge is 0
    // and the send goes on. An unreadable answer, in a later test, stops it.
    auto node = Node({Coin(1000000, 1)}, R"({"error":"method-not-found"})");
    const std::string hello = WriteFile("hello.txt", "hi there");
    // A path ending in a backslash has no name of its own.
    const std::string trailing = WriteFile("folder\\", "x");
    const test::ProgramRun run = RunWalletWithPassword(SendArgs(node->Port(), {hello, trailing}), kPassword);
    ASSERT_EQ(run.code, 0) << run.err;

    // The files keep the order of the command line, and the nameless one is stored as cargo.bin.
    const std::vector<CargoFile> files = {{"hello.txt", Bytes{'h', 'i', ' ', 't', 'h', 'e', 'r', 'e'}},
                                          {"cargo.bin", Bytes{'x'}}};
    EXPECT_EQ(run.err, Warning() + "cargo_bytes=" + std::to_string(CargoPayloadSize(files)) + "\n");
    const std::vector<std::string> bodies = node->Requests();
    // The order is fixed: list the coins, ask for the fee policy, send. The indexes below rely on
    // it.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1], R"({"method":"getfeeinfo"})");
    const Transaction tx = test::SentTransaction(bodies[2]);
    const uint64_t size = SerializeTransaction(tx).size();
    // The size is that of the finished transaction with its sealed cargo. At 2 per byte, one of
    // 3000 bytes would pay 6000.
    EXPECT_EQ(tx.fee, 2 * size);
    EXPECT_EQ(run.out, "status=accepted\ntxid=" + HexEncode(ComputeTxid(tx)) + "\nbase_fee=" + std::to_string(tx.fee) +
                           "\ncargo_surcharge=0\ntotal_fee=" + std::to_string(tx.fee) +
                           "\ncargo_encrypted_bytes=" + std::to_string(NoteFeeBytes(tx.cargo)) +
                           "\ncargo_surcharge_per_byte=0\nfee_mode=auto\ncargo_fee_source=node_without_getfeeinfo\n");

    std::vector<CargoFile> opened;
    // Opening the sent cargo with the wallet itself proves that it was sealed to the right key and
    // survived the trip unchanged.
    EXPECT_EQ(OpenCargo(Unlocked(), tx, opened), CargoOpenResult::Opened);
    EXPECT_EQ(opened, files);
    ASSERT_EQ(StoredHistory().size(), 1u);
}

TEST_F(CargoCommandTest, AnExplicitFeeIsTheTotalAndMustCoverTheSurcharge) {
    const std::string file = WriteFile("note.txt", std::string(100, 'n'));
    const uint64_t encrypted = EncryptedBytesFor(CargoPayloadSize({{"note.txt", Bytes(100, 'n')}}));
    // The node asks 10 per sealed byte, so the smallest explicit fee it accepts is ten times the
    // sealed size, not the payload size.
    const uint64_t surcharge = 10 * encrypted;
    auto node = Node({Coin(1000000, 1)}, FeeInfo(10));
    const Bytes before = FileBytes();

    std::vector<std::string> args = SendArgs(node->Port(), {file});
    // One unit short of the surcharge must be refused, which fixes the boundary from below.
    args.push_back("--fee=" + std::to_string(surcharge - 1));
    const test::ProgramRun low = RunWalletWithPassword(args, kPassword);
    EXPECT_EQ(low.code, 1);
    EXPECT_EQ(low.out, "");
    const std::string s = std::to_string(surcharge);
    EXPECT_TRUE(low.err.ends_with("--fee=" + std::to_string(surcharge - 1) +
                                  " is below the node's required cargo surcharge of " + s + " base units (10 " +
                                  "per encrypted byte x " + std::to_string(encrypted) +
                                  " encrypted bytes). Use at least --fee=" + s +
                                  ", or omit --fee to use the automatic fee (standard base fee + cargo surcharge).\n"))
        << low.err;
    // The coins and the fee policy were asked for, but nothing was sent.
    EXPECT_EQ(node->Requests().size(), 2u);
    EXPECT_EQ(FileBytes(), before);

    // The fee is the last argument, so back() replaces it. An explicit fee is split as total minus
    // surcharge; here the two are equal and the base fee comes out as 0.
    args.back() = "--fee=" + s;
    const test::ProgramRun exact = RunWalletWithPassword(args, kPassword);
    ASSERT_EQ(exact.code, 0) << exact.err;
    // The same node served both runs and its list keeps growing, so the send is the last entry.
    const Transaction tx = test::SentTransaction(node->Requests().back());
    EXPECT_EQ(tx.fee, surcharge);
    EXPECT_TRUE(Has(exact.out, "\nbase_fee=0\ncargo_surcharge=" + s + "\ntotal_fee=" + s +
                                   "\ncargo_encrypted_bytes=" + std::to_string(encrypted) +
                                   "\ncargo_surcharge_per_byte=10\nfee_mode=explicit\ncargo_fee_source=node\n"))
        << exact.out;
}

TEST_F(CargoCommandTest, TheAutomaticFeeIsTheSizeFeePlusTheSurcharge) {
    const std::string file = WriteFile("n.txt", "cargo");
    auto node = Node({Coin(1000000, 1)}, FeeInfo(10));
    const test::ProgramRun run = RunWalletWithPassword(SendArgs(node->Port(), {file}), kPassword);
    ASSERT_EQ(run.code, 0) << run.err;
    const Transaction tx = test::SentTransaction(node->Requests().back());
    // The two parts count different bytes: the base fee covers the whole transaction, the
    // surcharge only the sealed cargo. With 3000 and 2000 bytes they would be 6000 and 20000,
    // together 26000.
    const uint64_t base = 2 * SerializeTransaction(tx).size();
    const uint64_t surcharge = 10 * NoteFeeBytes(tx.cargo);
    EXPECT_EQ(tx.fee, base + surcharge);
    EXPECT_TRUE(Has(run.out, "\nbase_fee=" + std::to_string(base) + "\ncargo_surcharge=" + std::to_string(surcharge) +
                                 "\ntotal_fee=" + std::to_string(base + surcharge) + "\n"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "\nfee_mode=auto\ncargo_fee_source=node\n"));
}

// When the surcharge needs one more coin, the spend grows and its size fee no longer matches: nothing is sent.
TEST_F(CargoCommandTest, ASurchargeThatNeedsAnotherCoinCannotSettle) {
    const std::string file = WriteFile("n.txt", "cargo");
    EncryptedNote note;
    std::string error;
    CargoPayload payload;
    ASSERT_TRUE(PackCargo({{"n.txt", Bytes{'c', 'a', 'r', 'g', 'o'}}}, payload, error));
    ASSERT_TRUE(EncryptCargo(payload, kemPublicKey, note, error));
    Transaction probe;
    FeeQuote quote;
    // A trial spend with one ample coin and no surcharge tells what the size fee is for this
    // cargo.
    ASSERT_TRUE(BuildSpendWithAutoFee(Unlocked(), {Coin(1000000, 1)}, own, 1000, kStandardFeePriority, note, probe,
                                      quote, MainnetParams()));
    // The first coin covers the amount and the size fee with 100 to spare, too little for a
    // surcharge of 10 per sealed byte. The second coin is then needed, and its input makes the
    // transaction larger than the one the fee was worked out for.
    auto node = Node({Coin(1000 + quote.fee + 100, 1), Coin(1000000, 2)}, FeeInfo(10));
    const Bytes before = FileBytes();
    const test::ProgramRun run = RunWalletWithPassword(SendArgs(node->Port(), {file}), kPassword);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("could not settle the cargo fee\n")) << run.err;
    // The send stops after the coin list and the fee policy.
    EXPECT_EQ(node->Requests().size(), 2u);
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(CargoCommandTest, CargoThatCannotBeLoadedOrPricedStopsTheSend) {
    const std::string small = WriteFile("small.txt", "s");
    const std::string over = WriteFile("over.bin", std::string(513, 'o'));
    // A file of 512 bytes passes the limit for one file but not the one for the payload, which
    // also holds 4 magic bytes, a file count, a name length, the name and a two-byte size. That
    // makes 8 + 8 + 512 = 528 for full.bin.
    const std::string full = WriteFile("full.bin", std::string(512, 'f'));
    // The largest content that fits under a one-letter name: 8 + 1 + 503 = 512.
    const std::string fits = WriteFile("a", std::string(503, 'a'));
    const std::string missing = dir.Sub("missing.txt");
    fs::create_directory(dir.Sub("folder"));
    const uint64_t fullSize = CargoPayloadSize({{"full.bin", Bytes(512, 'f')}});
    const std::string smallBytes = "cargo_bytes=" + std::to_string(CargoPayloadSize({{"small.txt", Bytes{'s'}}}));
    // The expected texts also fix the order of the checks. Files are read before the key is looked
    // at, and the cargo_bytes line appears only once the key has passed, so it precedes the fee
    // policy errors but not the key error. The largest 64-bit rate overflows when multiplied by
    // the sealed size and must be reported, not wrapped to a small fee.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string key;  // empty: the wallet's own
        std::string feeInfo;
        std::string err;  // after the warning; empty: the send goes through
    } cases[] = {
        {"missing file before a bad key", {small, missing}, "t71kzz", FeeInfo(1), "cannot read cargo file " + missing},
        {"a folder", {dir.Sub("folder")}, "", FeeInfo(1), "cannot read cargo file " + dir.Sub("folder")},
        {"513 bytes", {over}, "", FeeInfo(1), "cargo file " + over + " is over 512 bytes"},
        {"512 bytes do not pack",
         {full},
         "",
         FeeInfo(1),
         "cargo is " + std::to_string(fullSize) + " bytes; the limit is 512"},
        {"bad key", {small}, "t71k00", FeeInfo(1), "invalid cargo key"},
        {"fee policy unreadable",
         {small},
         "",
         "",
         smallBytes + "\ncould not read the node's cargo fee policy (getfeeinfo); is the node running?"},
        {"surcharge beyond 64 bits",
         {small},
         "",
         FeeInfo(18446744073709551615ull),
         smallBytes + "\ncargo fee policy out of range"},
        {"503 bytes under a one-letter name fill the payload", {fits}, "", FeeInfo(1), ""},
    };
    for (const Case& c : cases) {
        auto node = Node({Coin(1000000, 1)}, c.feeInfo);
        std::vector<std::string> args = SendArgs(node->Port(), c.files);
        // Position 6 is the --cargo-key option that SendArgs added.
        if (!c.key.empty()) args[6] = "--cargo-key=" + c.key;
        const Bytes before = FileBytes();
        const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
        if (c.err.empty()) {
            EXPECT_EQ(run.code, 0) << c.name << run.err;
            EXPECT_EQ(run.err, Warning() + "cargo_bytes=512\n") << c.name;
            continue;
        }
        EXPECT_EQ(run.code, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, Warning() + c.err + "\n") << c.name;
        EXPECT_EQ(FileBytes(), before) << c.name;
        // The node may have been asked for coins or fees before the failure, but a transaction
        // must never have reached it.
        for (const std::string& body : node->Requests()) EXPECT_FALSE(Has(body, "sendrawtransaction")) << c.name;
    }
}

// Cargo sealed to the wallet, raw payload bytes included, so that the names are whatever a sender chose.
Transaction CargoTransaction(ByteSpan kemPublicKey, const Bytes& payload, uint8_t tag) {
    Transaction tx;
    // The tag goes into the input and the output, so transactions with different tags differ in
    // content and do not share an id.
    tx.inputs.push_back(TxInput{Hash256{tag}, 0, 0xffffffff});
    tx.outputs.push_back(TxOutput{1, Bytes(32, tag)});
    std::string error;
    EXPECT_TRUE(EncryptCargo(payload, kemPublicKey, tx.cargo, error)) << error;
    return tx;
}

// One file per entry, packed by hand: the packer would clean the names, a hostile sender would not.
Bytes RawPayload(const std::vector<std::pair<std::string, std::string>>& entries) {
    // The layout is 4 magic bytes and a file count, then for each file a name length, the name, a
    // two-byte content size and the content. The entry b.txt holding "no" gives 4 + 1 + 1 + 5 + 2
    // + 2 = 15 bytes.
    Bytes payload(kCargoMagic, kCargoMagic + 4);
    payload.push_back(static_cast<uint8_t>(entries.size()));
    for (const auto& [name, contents] : entries) {
        payload.push_back(static_cast<uint8_t>(name.size()));
        payload.insert(payload.end(), name.begin(), name.end());
        // The low byte of the size comes first: 300 is stored as 0x2c, 0x01. Count and name length
        // have one byte each, so entries here must stay under 256 of either.
        payload.push_back(static_cast<uint8_t>(contents.size()));
        payload.push_back(static_cast<uint8_t>(contents.size() >> 8));
        payload.insert(payload.end(), contents.begin(), contents.end());
    }
    return payload;
}

// Provides three kinds of transaction for the scan: cargo this wallet can open, cargo sealed to
// another key, and a plain payment to the wallet.
class UnloadCommandTest : public CargoCommandTest {
  protected:
    void SetUp() override {
        // The base set-up comes first because the lines below take the wallet's key and commitment
        // from the fixture.
        CargoCommandTest::SetUp();
        // Used as it stands, the second name would climb from the cargo's folder up to the
        // directory that holds the wallet file.
        mine = CargoTransaction(kemPublicKey, RawPayload({{"a.txt", "hello"}, {"../../escape.txt", "x"}}), 1);
        // The key pair is a temporary that nobody keeps, so this wallet has no way to open the
        // cargo.
        foreign = CargoTransaction(MlKem1024KeyPair().publicKey, RawPayload({{"b.txt", "no"}}), 2);
        plain.outputs.push_back(TxOutput{5, own});
    }
    std::vector<std::string> UnloadArgs(uint16_t port) const {
        std::vector<std::string> args = Args("unload", port);
        args.insert(args.end(), {"--out=" + out, "--expert"});
        return args;
    }
    // The folder name the program is expected to choose: the height, a dash and the first 12 hex
    // digits of the txid.
    std::string Folder(uint64_t height, const Transaction& tx) const {
        return out + "/" + std::to_string(height) + "-" + HexEncode(ComputeTxid(tx)).substr(0, 12);
    }

    Transaction mine;
    Transaction foreign;
    Transaction plain;
    // `dir` belongs to a base class and is therefore already built when this initializer runs.
    std::string out = dir.Sub("out");
};

TEST_F(UnloadCommandTest, WritesEachOpenedCargoIntoItsOwnFolderAndNothingOutside) {
    // The first number is the chain's tip, the second the height to go on from. After page one the
    // scan continues at 16, since the tip is 20; page two gives 21, which lies beyond the tip and
    // ends the scan.
    const std::vector<std::string> pages = {
        test::ScanReplyBody(20, 16, {{mine, 7, {}}, {foreign, 9, {}}}),
        test::ScanReplyBody(20, 21, {{plain, 18, {}}}),
    };
    const Bytes before = FileBytes();
    {
        FakeNode node(test::ScriptedReplies(pages));
        const test::ProgramRun run = RunWalletWithPassword(UnloadArgs(node.Port()), kPassword);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, Warning());
        // All three transactions count as scanned and two carry cargo, but only one opens. Cargo
        // for another key is counted and passed over, so the exit code stays 0.
        EXPECT_EQ(run.out, "cargo txid=" + HexEncode(ComputeTxid(mine)) +
                               " height=7 files=2 folder=" + Folder(7, mine) +
                               "\ntransactions_scanned=3 cargos_found=2 cargos_opened=1 files_written=2\n");
        // The second request starts at the height the first page named.
        EXPECT_EQ(node.Requests(), (std::vector<std::string>{MakeScanWalletTransactionsRequest(own, 0, 16),
                                                             MakeScanWalletTransactionsRequest(own, 16, 16)}));
        EXPECT_EQ(test::DirectoryNames(Folder(7, mine)), (std::vector<std::string>{"a.txt", "escape.txt"}));
    }

    // A link planted where a cargo file will land must not carry the write out of the folder, and the file it
    // keeps out is not lost without a word: the unload ends there, after the files before it.
    const std::string outside = dir.Sub("outside.txt");
    fs::remove(Folder(7, mine) + "/escape.txt");
    // The link's target does not exist, so a write that followed the link would create it and be
    // caught below.
    fs::create_symlink(outside, Folder(7, mine) + "/escape.txt");
    FakeNode node(test::ScriptedReplies(pages));
    const test::ProgramRun run = RunWalletWithPassword(UnloadArgs(node.Port()), kPassword);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, Warning() + "could not write " + Folder(7, mine) + "/escape.txt: it is a symbolic link\n");
    // A cargo's line is printed only when all its files are written, so nothing appears here
    // although a.txt went through.
    EXPECT_EQ(run.out, "");
    // The unload stops inside the first page and does not ask for the second.
    EXPECT_EQ(node.Requests(), (std::vector<std::string>{MakeScanWalletTransactionsRequest(own, 0, 16)}));

    EXPECT_FALSE(fs::exists(outside));
    // is_symlink looks at the link itself, where exists would follow it to the missing target. The
    // link must be neither replaced nor removed.
    EXPECT_TRUE(fs::is_symlink(Folder(7, mine) + "/escape.txt"));
    // This directory is where ../../escape.txt would have landed, so the listing shows that the
    // name lost its path.
    EXPECT_EQ(test::DirectoryNames(dir.Path()), (std::vector<std::string>{"out", "w.t7w"}));
    EXPECT_EQ(test::DirectoryNames(out), (std::vector<std::string>{fs::path(Folder(7, mine)).filename().string()}));
    EXPECT_EQ(test::DirectoryNames(Folder(7, mine)), (std::vector<std::string>{"a.txt", "escape.txt"}));
    std::ifstream written(Folder(7, mine) + "/a.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hello");
    // Unloading, whether it succeeds or fails, does not change the wallet file.
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(UnloadCommandTest, OneChosenTransactionAtItsHeight) {
    // The id is given in upper case to show that the comparison ignores case, while the output
    // prints it in lower case.
    std::string upper = HexEncode(ComputeTxid(mine));
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Both transactions sit at height 7, yet only the chosen one is counted as scanned. The page
    // is scripted twice, once for each run.
    const std::string page = test::ScanReplyBody(20, 8, {{plain, 7, {}}, {mine, 7, {}}});
    FakeNode node(test::ScriptedReplies({page, page}));
    std::vector<std::string> args = UnloadArgs(node.Port());
    args.insert(args.end(), {"--height=7", "--txid=" + upper});
    const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "cargo txid=" + HexEncode(ComputeTxid(mine)) + " height=7 files=2 folder=" + Folder(7, mine) +
                           "\ntransactions_scanned=1 cargos_found=1 cargos_opened=1 files_written=2\n");
    // A chosen height is asked for alone: start at 7, one block.
    EXPECT_EQ(node.Requests(), (std::vector<std::string>{MakeScanWalletTransactionsRequest(own, 7, 1)}));

    // The id is the last argument. The other cargo's id is a proper one but is absent from the
    // page, so the search ends with its own message and not as a failed scan.
    args[args.size() - 1] = "--txid=" + HexEncode(ComputeTxid(foreign));
    const test::ProgramRun absent = RunWalletWithPassword(args, kPassword);
    EXPECT_EQ(absent.code, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err, Warning() + "transaction not found at that height\n");
}

TEST_F(UnloadCommandTest, ScanFailuresAndUnusableFoldersStopTheUnload) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::string height;  // empty: the whole chain
    } cases[] = {
        {"no progress", {test::ScanReplyBody(20, 0, {})}, ""},
        {"error object", {R"({"error":"invalid-ownership-commitment"})"}, ""},
        {"node gone on the second page", {test::ScanReplyBody(20, 16, {})}, ""},
        {"height above the tip", {test::ScanReplyBody(20, 21, {})}, "50"},
    };
    for (const Case& c : cases) {
        FakeNode node(test::ScriptedReplies(c.replies));
        std::vector<std::string> args = UnloadArgs(node.Port());
        // The made-up id has the full 64 digits, so the scan is what fails and not the option.
        if (!c.height.empty()) args.insert(args.end(), {"--height=" + c.height, "--txid=" + std::string(64, 'a')});
        const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
        EXPECT_EQ(run.code, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, Warning() + "chain scan failed (is tovud running?)\n") << c.name;
    }

    // The second cargo's folder is taken by a file: the first stays written, and no summary follows.
    const Transaction second = CargoTransaction(kemPublicKey, RawPayload({{"c.txt", "c"}}), 3);
    fs::create_directories(out);
    // A regular file with the folder's name makes creating the folder impossible.
    std::ofstream(Folder(8, second)) << "in the way";
    // The tip is 9 and the next height 10, so this one page is the whole chain.
    FakeNode node(test::ScriptedReplies({test::ScanReplyBody(9, 10, {{mine, 7, {}}, {second, 8, {}}})}));
    const test::ProgramRun run = RunWalletWithPassword(UnloadArgs(node.Port()), kPassword);
    EXPECT_EQ(run.code, 1);
    // The first cargo's line was printed when its files were done and stays; only the closing
    // summary is missing.
    EXPECT_EQ(run.out,
              "cargo txid=" + HexEncode(ComputeTxid(mine)) + " height=7 files=2 folder=" + Folder(7, mine) + "\n");
    EXPECT_EQ(run.err, Warning() + "could not create " + Folder(8, second) + "\n");
    EXPECT_EQ(test::DirectoryNames(Folder(7, mine)), (std::vector<std::string>{"a.txt", "escape.txt"}));
}

}  // namespace
}  // namespace tovu
