// The pages drawn and driven on a real App in a headless Dear ImGui context, with a program folder of their own.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>

#include "client/recipient.h"
#include "client/rpc/hex_text.h"
#include "core/hash.h"
#include "gui/pages/console_syntax.h"
#include "gui/pages/page_jobs.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/payment.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/platform_files.h"
#include "tests/gui/headless_app.h"
#include "tests/support/fake_node.h"
#include "tests/support/wallet_node_exchange.h"
#include "wallet/cargo_key.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

const std::string kPassword = "correct horse battery";

class Pages : public HeadlessApp {
  protected:
    // One frame that draws `page` from the given status copy (the App's own frame would replace it).
    template <class F>
    void PageFrame(const NodeStatus& status, F page) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(1100, 800));
        ImGui::Begin("page");
        app->status = status;
        page();
        ImGui::End();
        ImGui::Render();
    }
    // The text one page draws from the given status copy.
    template <class F>
    std::string PageText(const NodeStatus& status, F page) {
        std::string text;
        PageFrame(status, [&] {
            ImGui::LogToBuffer();
            page();
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return text;
    }
    // Frames of the App itself until `done` holds or ten seconds pass: a job that derives the wallet key can take
    // seconds on a loaded machine.
    template <class F>
    bool FramesUntil(F done) {
        return gui::FramesUntil(*app, done, std::chrono::seconds(10), std::chrono::milliseconds(5));
    }
    std::string CreateWallet(const std::string& name) {
        Wallet w;
        EXPECT_TRUE(
            w.Create(dir.Sub(name), ByteSpan(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size())));
        return dir.Sub(name);
    }
    // The node holds one spendable coin of 5 for the wallet; the recipient is typed as 64 hex digits.
    void OfferOneCoin(test::FakeNode& node) {
        node.Answer("listwalletunspent", R"({"result":{"height":200,"outputs":[{"txid":")" + std::string(64, '1') +
                                             R"(","vout":0,"value":500000000,"originatingheight":1,)"
                                             R"("coinbase":false,"confirmed":true,"spendable":true}]}})");
        app->rpcPort = node.Port();
        CopyToBuffer(app->sendRecipient, std::string(64, 'a'));
    }
    // Asks for a review of `amount` coins and gives the password; whether the review is then on show.
    bool ReviewPayment(const char* amount) {
        CopyToBuffer(app->sendAmount, amount);
        RequestPaymentReview(*app);
        app->passwordCallback(kPassword);
        return FramesUntil([&] { return app->reviewReady; });
    }
    // Reviews a payment of 1 and confirms it; the node's answer is lost, so the window keeps it. Its txid.
    Hash256 PayWithoutAnAnswer() {
        EXPECT_TRUE(ReviewPayment("1")) << app->sendError;
        ConfirmPayment(*app);
        EXPECT_TRUE(FramesUntil([&] { return app->keptPayment.has_value(); }));
        return app->keptPayment ? app->keptPayment->txid : Hash256{};
    }
    // Closes the window and opens a new one on the wallet at `path`.
    void Reopen(const std::string& path) {
        app.reset();
        app = MakeHeadlessApp(dir.Path().string(), {});
        app->OpenWalletFile(path);
    }
    bool ToastWith(const std::string& text) const {
        for (const Toast& t : app->toasts)
            if (t.text == text) return true;
        return false;
    }
};

NodeStatus SampleStatus(bool online) {
    NodeStatus s;
    s.online = online;
    s.height = 150;
    s.tipHash = std::string(64, 'c');
    s.tipTime = online ? 1 : 0;
    s.peerCount = 2;
    s.peerAddresses = {"10.0.0.1:51212", "[::1]:51212"};
    s.balanceValid = online;
    s.confirmedBalance = 12'345'00000000;
    s.spendableBalance = 1;
    s.historyValid = online;
    for (uint8_t d = 1; d <= 3; ++d) {
        for (bool coinbase : {false, true}) {
            ScanHistoryEntry e;
            e.txid[0] = d;
            e.txid[1] = coinbase;
            e.height = 100 + d;
            e.direction = d;
            e.amount = 5'00000000;
            e.fee = d == 1 ? 0 : 1000;
            e.coinbase = coinbase;
            e.hasCargo = d != 2;
            s.history.push_back(e);
        }
    }
    return s;
}

TEST_F(Pages, EveryPageDrawsOnlineAndOfflineWithAndWithoutAWallet) {
    for (int withWallet = 0; withWallet < 2; ++withWallet) {
        if (withWallet) app->OpenWalletFile(CreateWallet("my.t7w"));
        for (bool online : {false, true}) {
            const NodeStatus status = SampleStatus(online);
            PageFrame(status, [&] { app->DrawWalletSetup(); });
            PageFrame(status, [&] { app->DrawOverview(); });
            PageFrame(status, [&] { app->DrawReceive(); });
            app->includeMined = true;
            PageFrame(status, [&] { app->DrawReceive(); });
            PageFrame(status, [&] { app->DrawHistory(); });
            PageFrame(status, [&] { app->DrawSend(); });
            PageFrame(status, [&] { app->DrawCargo(); });
            PageFrame(status, [&] { app->DrawMining(); });
            PageFrame(status, [&] { app->DrawNetwork(); });
            PageFrame(status, [&] { app->DrawConsole(); });
            PageFrame(status, [&] { app->DrawAiPort(); });
            PageFrame(status, [&] { app->DrawAbout(); });
        }
    }
    // Through the App's own frame as well, on every page.
    for (int page = 0; page < kPageCount; ++page) {
        app->page = page;
        Frame();
    }
}

TEST_F(Pages, OpeningAWalletFileSetsItsTextsAndNamesItInTheSettings) {
    const std::string path = CreateWallet("my.t7w");
    app->OpenWalletFile(path);
    ASSERT_TRUE(app->wallet);
    EXPECT_EQ(app->walletPath, path);
    EXPECT_EQ(app->commitmentHex, OwnershipCommitmentHex(*app->wallet));
    EXPECT_EQ(app->addressText.rfind("t71", 0), 0u);
    EXPECT_EQ(app->cargoKeyText, FormatCargoKey(app->wallet->KemPublicKey()));
    std::ifstream conf(dir.Sub("gui.conf"));
    std::string text((std::istreambuf_iterator<char>(conf)), {});
    EXPECT_NE(text.find("my.t7w"), std::string::npos);

    const auto opened = app->wallet;
    std::ofstream(dir.Sub("junk.t7w")) << "not a wallet";
    app->OpenWalletFile(dir.Sub("junk.t7w"));
    EXPECT_EQ(app->wallet, opened);
    EXPECT_EQ(app->walletPath, path);
    EXPECT_TRUE(ToastWith("Could not open wallet file " + dir.Sub("junk.t7w")));
}

TEST_F(Pages, CargoKeyIsSavedAsItsTextAndOneLineFeed) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    std::ofstream(dir.Sub("my-cargo-key.txt")) << "older and longer content that must go";
    SaveCargoKeyFile(*app);
    std::ifstream in(dir.Sub("my-cargo-key.txt"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, app->cargoKeyText + "\n");
    EXPECT_TRUE(ToastWith("Saved " + dir.Sub("my-cargo-key.txt")));

    app->programFolder = dir.Sub("missing/folder");
    SaveCargoKeyFile(*app);
    EXPECT_TRUE(ToastWith("Could not write " + dir.Sub("missing/folder/my-cargo-key.txt")));
}

TEST_F(Pages, CargoFilesAreCheckedAgainstTheLimitAndADropShowsTheCargoPage) {
    std::ofstream(dir.Sub("big.bin")) << std::string(600, 'x');
    std::ofstream(dir.Sub("empty.txt"));
    std::ofstream(dir.Sub("fill.bin")) << std::string(480, 'y');
    app->page = 0;
    app->OnFileDropped(dir.Sub("big.bin"));
    EXPECT_EQ(app->page, 4);
    EXPECT_TRUE(app->cargoFiles.empty());
    EXPECT_TRUE(ToastWith("That file is too big for cargo (512 bytes in total) or cannot be read."));

    app->reviewReady = true;
    app->reviewPassword = "kept";
    app->AddCargoFile(dir.Sub("empty.txt"));
    ASSERT_EQ(app->cargoFiles.size(), 1u);
    EXPECT_EQ(app->cargoFiles[0].name, "empty.txt");
    EXPECT_FALSE(app->reviewReady);  // a change of the cargo discards the review and its password
    EXPECT_TRUE(app->reviewPassword.empty());

    app->AddCargoFile(dir.Sub("fill.bin"));  // 5 + (9 + 3) + (8 + 480 + 3) = 508
    ASSERT_EQ(app->cargoFiles.size(), 2u);
    CopyToBuffer(app->cargoNote, "hi");
    app->AddCargoFile(dir.Sub("empty.txt"));
    EXPECT_EQ(app->cargoFiles.size(), 2u);
    EXPECT_TRUE(ToastWith("empty.txt does not fit: cargo would be 533 of 512 bytes."));
}

TEST_F(Pages, ConsoleRunsLocalWordsAndSendsTheRestToTheNode) {
    test::FakeNode node;
    node.Answer("getblockcount", R"({"result":{"height":7,"x":[]}})");
    app->rpcPort = node.Port();
    app->consoleLines.clear();
    app->RunConsole("help");
    EXPECT_EQ(app->consoleLines.size(), 1 + ConsoleHelpLines().size());
    EXPECT_EQ(app->consoleLines[0], "> help");
    app->RunConsole("clear");
    EXPECT_TRUE(app->consoleLines.empty());
    EXPECT_EQ(app->consoleHistory.size(), 2u);
    app->RunConsole("   ");
    EXPECT_EQ(app->consoleLines.back(), "error: empty command");

    app->RunConsole("getblockcount verbose=true");
    ASSERT_TRUE(FramesUntil([&] { return app->consoleLines.size() >= 4 && app->jobs.empty(); }));
    EXPECT_EQ(node.Requests().back(), R"({"method":"getblockcount","verbose":true})");
    const std::vector<std::string> tail(app->consoleLines.end() - 6, app->consoleLines.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"{", "  \"result\": {", "    \"height\": 7,", "    \"x\": []", "  }", "}"}));
    EXPECT_TRUE(app->consoleScrollToEnd);

    app->rpcPort = test::ClosedLoopbackPort();
    app->RunConsole("getblockcount");
    ASSERT_TRUE(FramesUntil([&] { return app->jobs.empty(); }));
    EXPECT_EQ(app->consoleLines.back(), "error: no answer from 127.0.0.1:" + std::to_string(app->rpcPort));
}

TEST_F(Pages, AddedPeerIsSavedOnlyWhenTheNodeTookIt) {
    test::FakeNode node;
    app->rpcPort = node.Port();
    app->p2pPort = 51212;
    app->confPath = dir.Sub("tovu.conf");
    std::ofstream(app->confPath) << "rpcport=1\n";
    app->saveAddnodeToConf = true;
    auto conf = [&] {
        std::ifstream in(app->confPath);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };

    CopyToBuffer(app->peerInput, "1.2.3.4");  // a node without addnode
    AddPeerFromInput(*app);
    EXPECT_EQ(app->peerInput[0], '\0');
    ASSERT_TRUE(FramesUntil([&] { return !app->addPeerMessage.empty(); }));
    EXPECT_EQ(app->addPeerMessage, "This node is too old for Add peer; add it to tovu.conf instead.");
    EXPECT_EQ(conf(), "rpcport=1\n");
    EXPECT_EQ(node.Requests().back(), R"({"method":"addnode","node":"1.2.3.4:51212"})");

    node.Answer("addnode", R"({"result":{"connected":true}})");
    app->addPeerMessage.clear();
    CopyToBuffer(app->peerInput, "[::1]:9");
    AddPeerFromInput(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->addPeerMessage.empty(); }));
    EXPECT_EQ(app->addPeerMessage, "Connected to [::1]:9. (saved to tovu.conf)");
    EXPECT_NE(conf().find("addnode=[::1]:9"), std::string::npos);
    EXPECT_NE(std::find(app->confPeers.begin(), app->confPeers.end(), "[::1]:9"), app->confPeers.end());
}

TEST_F(Pages, UnloadJobReportsThroughItsCompletion) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    test::FakeNode node;
    node.Answer("scanwallettransactions", R"({"result":{"tipheight":3,"tiphash":")" + std::string(64, 'f') +
                                              R"(","nextheight":4,"transactions":[]}})");
    app->rpcPort = node.Port();
    const std::string folder = JoinPath(app->programFolder, "cargo-unloaded");
    UnloadPasswordCallback(*app, folder, false, 0, Hash256{}, kPassword);
    ASSERT_TRUE(FramesUntil([&] { return app->unloadResultShown; }));
    EXPECT_EQ(app->unloadResult.folder, folder);
    EXPECT_EQ(app->unloadResult.examined, 0u);
    EXPECT_TRUE(ToastWith("No cargo addressed to this wallet yet."));
    EXPECT_TRUE(app->wallet->IsLocked());

    UnloadPasswordCallback(*app, folder, true, 2, Hash256{}, "wrong password");
    ASSERT_TRUE(FramesUntil([&] { return ToastWith("Wrong wallet password."); }));
}

TEST_F(Pages, PaymentIsReviewedWithThePasswordThenSentOnConfirm) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    test::FakeNode node;
    OfferOneCoin(node);
    CopyToBuffer(app->sendAmount, "1.5");
    app->feeLevel = 2;

    RequestPaymentReview(*app);
    ASSERT_TRUE(app->passwordRequested);
    ASSERT_TRUE(app->passwordCallback);
    app->passwordCallback("wrong password");
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    EXPECT_EQ(app->sendError, "Wrong wallet password.");
    EXPECT_FALSE(app->reviewReady);

    RequestPaymentReview(*app);
    app->passwordCallback(kPassword);
    ASSERT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;
    EXPECT_EQ(app->review.amount, 150000000u);
    EXPECT_EQ(app->review.fee, 4 * app->review.size);
    EXPECT_EQ(app->reviewPassword, kPassword);
    EXPECT_TRUE(app->wallet->IsLocked());

    const std::string txid = BytesToHex(ComputeTxid(app->review.transaction));
    node.Answer("sendrawtransaction", R"({"result":{"status":"accepted","txid":")" + txid + "\"}}");
    ConfirmPayment(*app);
    EXPECT_FALSE(app->reviewReady);
    EXPECT_TRUE(app->reviewPassword.empty());
    ASSERT_TRUE(FramesUntil([&] { return !app->lastTxid.empty(); }));
    EXPECT_EQ(app->lastTxid, txid);
    EXPECT_TRUE(ToastWith("Payment sent."));
    EXPECT_EQ(app->sendAmount[0], '\0');
    EXPECT_EQ(std::string(app->sendRecipient), std::string(64, 'a'));
    EXPECT_TRUE(app->wallet->IsLocked());
}

// The node's answer to a payment is lost: the window keeps that signed payment past the review's lifetime, a new
// review names it and signs nothing before the user means to pay again, and "Confirm and send" sends the same
// transaction again without a password.
TEST_F(Pages, AnUnansweredPaymentIsKeptPastTheReviewsLifetimeAndSentAgainAsItIs) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    std::atomic<int> sends{0};
    std::string accepted;
    test::FakeNode node([&](const std::string&) { return ++sends == 1 ? std::string() : accepted; });
    OfferOneCoin(node);
    ASSERT_TRUE(ReviewPayment("1")) << app->sendError;
    const Hash256 txid = ComputeTxid(app->review.transaction);
    accepted = R"({"result":{"status":"accepted","txid":")" + BytesToHex(txid) + "\"}}";

    ConfirmPayment(*app);  // the node closes without a reply
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    const std::string noAnswer =
        "No answer from the node: the payment may have been sent. Check History before sending again.";
    EXPECT_EQ(app->sendError, noAnswer);
    EXPECT_TRUE(ToastWith(noAnswer));
    ASSERT_TRUE(app->keptPayment);
    EXPECT_EQ(app->keptPayment->txid, txid);
    EXPECT_FALSE(app->reviewReady);
    EXPECT_TRUE(app->reviewPassword.empty());
    EXPECT_TRUE(app->lastTxid.empty());

    Frame(200.0f);  // past a review's lifetime
    ASSERT_TRUE(app->keptPayment);
    EXPECT_EQ(app->sendError, noAnswer);
    NodeStatus status = app->status;
    status.online = true;
    EXPECT_NE(PageText(status, [&] { app->DrawSend(); }).find(kKeptPaymentText), std::string::npos);
    const WalletHistory records = std::exchange(app->walletRecords, {});  // as when its record failed
    EXPECT_NE(PageText(status, [&] { app->DrawSend(); }).find(kKeptPaymentNotRecordedText), std::string::npos);
    app->walletRecords = records;

    // Another review first names the payment that may be made; nothing is signed, no password asked for.
    const size_t coinLists = node.CountContaining("listwalletunspent");
    app->passwordRequested = false;  // the first review's prompt, which the test answered without the modal
    CopyToBuffer(app->sendAmount, "2");
    RequestPaymentReview(*app);
    EXPECT_FALSE(app->passwordRequested);
    ASSERT_EQ(app->payAgain.size(), 1u);
    EXPECT_EQ(app->payAgain[0].txid, txid);
    EXPECT_EQ(app->payAgain[0].amount, 1'00000000u);
    const std::string question = PageText(status, [&] { app->DrawSend(); });
    EXPECT_NE(question.find("1.00 Tovu to " + std::string(64, 'a')), std::string::npos) << question;
    EXPECT_NE(question.find("txid " + BytesToHex(txid)), std::string::npos) << question;
    CancelPayingAgain(*app);
    EXPECT_TRUE(app->payAgain.empty());
    EXPECT_FALSE(app->passwordRequested);
    EXPECT_EQ(node.CountContaining("listwalletunspent"), coinLists);
    ASSERT_TRUE(app->keptPayment);

    ConfirmPayment(*app);
    EXPECT_FALSE(app->passwordRequested);
    ASSERT_TRUE(FramesUntil([&] { return !app->lastTxid.empty(); })) << app->sendError;
    EXPECT_EQ(app->lastTxid, BytesToHex(txid));
    EXPECT_TRUE(app->sendError.empty());
    EXPECT_FALSE(app->keptPayment);
    std::vector<std::string> sent;
    for (const std::string& r : node.Requests())
        if (r.find("sendrawtransaction") != std::string::npos) sent.push_back(r);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
}

// A window opened again no longer keeps the unanswered payment, but the wallet's records still hold it as pending:
// the first review reads them and asks before it signs, with the password asked for again once the user means it.
TEST_F(Pages, AReviewAfterARestartNamesThePendingRecordsBeforeItSigns) {
    const std::string path = CreateWallet("my.t7w");
    app->OpenWalletFile(path);
    test::FakeNode node([](const std::string&) { return std::string(); });
    OfferOneCoin(node);
    const Hash256 txid = PayWithoutAnAnswer();
    Reopen(path);
    OfferOneCoin(node);
    CopyToBuffer(app->sendAmount, "1");
    RequestPaymentReview(*app);
    ASSERT_TRUE(app->passwordCallback);
    app->passwordRequested = false;
    const size_t coinLists = node.CountContaining("listwalletunspent");
    app->passwordCallback(kPassword);
    ASSERT_TRUE(FramesUntil([&] { return !app->payAgain.empty(); })) << app->sendError;
    EXPECT_FALSE(app->reviewReady);
    EXPECT_EQ(node.CountContaining("listwalletunspent"), coinLists);
    ASSERT_EQ(app->payAgain.size(), 1u);
    EXPECT_EQ(app->payAgain[0].txid, txid);
    EXPECT_EQ(app->payAgain[0].amount, 1'00000000u);
    EXPECT_EQ(PaymentOnRecordText(app->payAgain[0]), "1.00 Tovu");

    ConfirmPayingAgain(*app);
    ASSERT_TRUE(app->passwordRequested);
    app->passwordCallback(kPassword);
    ASSERT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;
    EXPECT_EQ(app->review.amount, 1'00000000u);
}

// "Pay again" lets the kept payment go only once the new review is built: a password prompt left unanswered, or a
// review that fails, leaves it kept and named by the next review.
TEST_F(Pages, PayingAgainLetsTheKeptPaymentGoOnlyOnceTheNewReviewIsBuilt) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    test::FakeNode node([](const std::string&) { return std::string(); });
    OfferOneCoin(node);
    const Hash256 txid = PayWithoutAnAnswer();
    const auto payAgain = [&](const std::string* password) {
        app->passwordRequested = false;
        app->passwordCallback = nullptr;
        CopyToBuffer(app->sendAmount, "1");
        RequestPaymentReview(*app);
        EXPECT_FALSE(app->passwordRequested);
        if (app->payAgain.size() != 1 || app->payAgain[0].txid != txid) return false;
        ConfirmPayingAgain(*app);
        EXPECT_TRUE(app->passwordRequested);
        if (password && app->passwordCallback) app->passwordCallback(*password);
        return true;
    };
    const std::string wrong = "wrong password";
    for (const std::string* password : {static_cast<const std::string*>(nullptr), &wrong}) {
        SCOPED_TRACE(password ? "review failed" : "password not given");
        ASSERT_TRUE(payAgain(password));
        if (password) {
            ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
        }
        EXPECT_FALSE(app->reviewReady);
        ASSERT_TRUE(app->keptPayment);
        EXPECT_EQ(app->keptPayment->txid, txid);
    }
    ASSERT_TRUE(payAgain(&kPassword));
    ASSERT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;
    EXPECT_FALSE(app->keptPayment);
    RequestPaymentReview(*app);
    EXPECT_TRUE(app->payAgain.empty());
}

// Opened again, the window knows the wallet's records only once it has the password: History and Overview say
// that pending payments are not shown, and "Show pending payments" reads them.
TEST_F(Pages, PendingPaymentsOfAWindowOpenedAgainShowOnceThePasswordIsGiven) {
    const std::string path = CreateWallet("my.t7w");
    app->OpenWalletFile(path);
    test::FakeNode node([](const std::string&) { return std::string(); });
    OfferOneCoin(node);
    const std::string txid = BytesToHex(PayWithoutAnAnswer());
    const std::string notShown = "Pending payments are not shown until you unlock the wallet.";
    // Any password the window is given reads the records: the pending payments' own button, or a cargo unload.
    for (const bool byUnload : {false, true}) {
        SCOPED_TRACE(byUnload ? "cargo unload" : "Show pending payments");
        Reopen(path);
        app->rpcPort = node.Port();
        const NodeStatus status = SampleStatus(true);
        const auto history = [&] { return PageText(status, [&] { app->DrawHistory(); }); };
        const auto overview = [&] { return PageText(status, [&] { app->DrawOverview(); }); };
        EXPECT_NE(history().find(notShown), std::string::npos) << history();
        EXPECT_NE(overview().find("RECENT ACTIVITY\n" + notShown), std::string::npos) << overview();
        EXPECT_EQ(history().find("pending |"), std::string::npos);

        if (byUnload) {
            const std::string folder = JoinPath(app->programFolder, "cargo-unloaded");
            UnloadPasswordCallback(*app, folder, false, 0, Hash256{}, "wrong password");
            ASSERT_TRUE(FramesUntil([&] { return ToastWith("Wrong wallet password."); }));
            EXPECT_FALSE(app->walletRecordsRead);
            // The node's lost answer fails the unload; the records are read all the same.
            UnloadPasswordCallback(*app, folder, false, 0, Hash256{}, kPassword);
        } else {
            ShowPendingPayments(*app);
            ASSERT_TRUE(app->passwordRequested);
            app->passwordCallback("wrong password");
            ASSERT_TRUE(FramesUntil([&] { return ToastWith("Wrong wallet password."); }));
            EXPECT_FALSE(app->walletRecordsRead);
            ShowPendingPayments(*app);
            app->passwordCallback(kPassword);
        }
        ASSERT_TRUE(FramesUntil([&] { return app->walletRecordsRead; }));
        const std::string listed = history();
        EXPECT_EQ(listed.find(notShown), std::string::npos) << listed;
        EXPECT_NE(listed.find("| -- | Sent | -1.00 |"), std::string::npos) << listed;
        EXPECT_NE(listed.find(ShortenHex(txid, 20)), std::string::npos) << listed;
        EXPECT_NE(overview().find("RECENT ACTIVITY\n-1.00 Sent pending\n"), std::string::npos) << overview();
    }
}

// The kept payment ends when the chain scan finds it, or when the user dismisses it; its record stays pending
// until a scan finds it.
TEST_F(Pages, TheKeptPaymentIsMadeOnceAScanFindsItAndStaysInHistoryWhenDismissed) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    test::FakeNode node([](const std::string&) { return std::string(); });
    OfferOneCoin(node);
    CopyToBuffer(app->sendAmount, "1");
    for (bool dismiss : {true, false}) {
        app->payAgainConfirmed.clear();
        RequestPaymentReview(*app);
        if (!app->payAgain.empty()) ConfirmPayingAgain(*app);
        app->passwordCallback(kPassword);
        ASSERT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;
        ConfirmPayment(*app);
        ASSERT_TRUE(FramesUntil([&] { return app->keptPayment.has_value(); }));
        const Hash256 txid = app->keptPayment->txid;
        if (dismiss) {
            DismissKeptPayment(*app);
            EXPECT_FALSE(app->keptPayment);
            EXPECT_TRUE(app->lastTxid.empty());
            const std::vector<ScanHistoryEntry> listed = WindowHistory(app->status.history, app->walletRecords);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].txid, txid);
            EXPECT_TRUE(listed[0].pending);
            continue;
        }
        ScanHistoryEntry found;
        found.txid = txid;
        found.height = 151;
        found.direction = 2;
        app->status.historyValid = true;
        app->status.history = {found};
        // The page's word for it when its record could not be written goes too.
        app->sendError = NotRecordedText(BroadcastOutcome::NoAnswer, txid);
        app->FollowKeptPayment();
        EXPECT_FALSE(app->keptPayment);
        EXPECT_EQ(app->lastTxid, BytesToHex(txid));
        EXPECT_TRUE(app->sendError.empty());
        EXPECT_TRUE(ToastWith("Payment sent."));
    }
}

// The node stopped between the review and its confirmation: nothing was sent, which is not a refusal, and the
// reviewed payment stays to be sent once the node is back.
TEST_F(Pages, AConfirmedPaymentThatNeverReachedTheNodeKeepsItsReview) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    Hash256 txid{};
    {
        test::FakeNode node;
        OfferOneCoin(node);
        ASSERT_TRUE(ReviewPayment("1")) << app->sendError;
        txid = ComputeTxid(app->review.transaction);
    }
    const test::RefusingLoopbackPort stopped = test::HoldRefusingLoopbackPort();
    app->rpcPort = stopped.port;
    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    const std::string notSent =
        "Could not reach the node at 127.0.0.1:" + std::to_string(stopped.port) + "; nothing was sent.";
    EXPECT_EQ(app->sendError, notSent);
    EXPECT_TRUE(ToastWith(notSent));
    ASSERT_TRUE(app->reviewReady);
    EXPECT_EQ(ComputeTxid(app->review.transaction), txid);
    EXPECT_EQ(app->reviewPassword, kPassword);
    EXPECT_TRUE(WindowHistory(app->status.history, app->walletRecords).empty());

    test::FakeNode back;
    back.Answer("sendrawtransaction", R"({"result":{"status":"accepted","txid":")" + BytesToHex(txid) + "\"}}");
    app->rpcPort = back.Port();
    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->lastTxid.empty(); })) << app->sendError;
    EXPECT_EQ(app->lastTxid, BytesToHex(txid));
}

// A payment the node took spends a coin of 25 that the node then no longer lists, and its change of 24.29 is in no
// block yet. History and Recent activity list it as pending and Overview counts the change apart, until the scan
// finds the payment in a block, when the node lists the change itself.
TEST_F(Pages, PendingPaymentsAreListedAndTheirChangeCountedUntilTheScanFindsThem) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    NodeStatus status;
    status.online = true;
    status.height = 150;
    status.balanceValid = true;
    status.confirmedBalance = 10'00000000;
    status.historyValid = true;
    ScanHistoryEntry in;
    in.txid.fill(1);
    in.height = 120;
    in.direction = 1;
    in.amount = 35'00000000;
    status.history = {in};
    WalletTransactionRecord paid;
    paid.txid.fill(7);
    paid.amount = 70000000;
    paid.fee = 1000000;
    app->walletRecords = {paid};
    app->walletRecordsRead = true;
    app->windowPayments[paid.txid].change = 24'29000000;
    app->windowPayments[paid.txid].taken = true;

    const std::string overview = PageText(status, [&] { app->DrawOverview(); });
    EXPECT_NE(overview.find("BALANCE\n34.29\nTovu, with 24.29 pending change\n"), std::string::npos) << overview;
    EXPECT_NE(overview.find("RECENT ACTIVITY\n-0.70 Sent pending\n+35.00 Received #120\n"), std::string::npos)
        << overview;
    const std::string history = PageText(status, [&] { app->DrawHistory(); });
    EXPECT_NE(history.find("| -- | Sent | -0.70 | 0.01 | pending | | 0707"), std::string::npos) << history;
    EXPECT_NE(history.find("| 120 | Received | +35.00 |"), std::string::npos) << history;

    ScanHistoryEntry mined;
    mined.txid = paid.txid;
    mined.height = 151;
    mined.direction = 2;
    mined.amount = paid.amount;
    mined.fee = paid.fee;
    status.history.insert(status.history.begin(), mined);
    status.confirmedBalance = 34'29000000;
    const std::string later = PageText(status, [&] { app->DrawOverview(); });
    EXPECT_NE(later.find("BALANCE\n34.29\nTovu confirmed\n"), std::string::npos) << later;
    EXPECT_NE(later.find("RECENT ACTIVITY\n-0.70 Sent #151\n"), std::string::npos) << later;
    EXPECT_EQ(PageText(status, [&] { app->DrawHistory(); }).find("pending"), std::string::npos);
}

// The window's own poller on a node with one coin of the wallet, 5.00, that takes a payment of 1.00 into its pool
// and then loses its pool (a restart) before any block: the coin is listed again. While the pool holds the payment
// the balance is the change, whether or not the node's answer to it came back; once the coin is back it is the coin
// alone, and History says the node no longer holds the payment.
TEST_F(Pages, APaymentThePoolLostIsNotHeldAndItsChangeLeavesTheBalance) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answered");
        std::atomic<bool> pooled{false};
        const std::string coin = R"({"txid":")" + std::string(64, '1') +
                                 R"(","vout":0,"value":500000000,"originatingheight":1,"coinbase":false,)"
                                 R"("confirmed":true,"spendable":true})";
        test::FakeNode node([&](const std::string& body) -> std::string {
            if (body.find("\"getblockchaininfo\"") != std::string::npos)
                return R"({"result":{"height":200,"bestblockhash":")" + std::string(64, 'c') + R"(","tiptime":1}})";
            if (body.find("\"listwalletunspent\"") != std::string::npos)
                return R"({"result":{"height":200,"outputs":[)" + (pooled ? std::string() : coin) + "]}}";
            if (body.find("\"scanwallettransactions\"") != std::string::npos) return test::ScanReplyBody(200, 201, {});
            if (body.find("\"sendrawtransaction\"") != std::string::npos) {
                pooled = true;
                if (answerLost) return std::string();
                return R"({"result":{"status":"accepted","txid":")" +
                       BytesToHex(ComputeTxid(test::SentTransaction(body))) + "\"}}";
            }
            return R"({"error":"method-not-found"})";
        });
        app = MakeHeadlessApp(dir.Path().string(), {});
        app->rpcPort = node.Port();
        app->statusPoller.Stop();
        app->statusPoller.Start(node.Port());
        app->OpenWalletFile(CreateWallet(answerLost ? "lost.t7w" : "answered.t7w"));
        ASSERT_TRUE(FramesUntil([&] { return app->status.balanceValid && app->status.historyValid; }));
        CopyToBuffer(app->sendRecipient, std::string(64, 'a'));
        ASSERT_TRUE(ReviewPayment("1")) << app->sendError;
        const uint64_t change = 4'00000000 - app->review.fee;
        ConfirmPayment(*app);
        ASSERT_TRUE(FramesUntil([&] { return answerLost ? app->keptPayment.has_value() : !app->lastTxid.empty(); }))
            << app->sendError;

        const auto overview = [&] { return PageText(app->status, [&] { app->DrawOverview(); }); };
        const auto history = [&] { return PageText(app->status, [&] { app->DrawHistory(); }); };
        const std::string held =
            FormatAmount(change, 2) + "\nTovu, with " + FormatAmount(change, 2) + " pending change";
        ASSERT_TRUE(FramesUntil([&] { return overview().find("BALANCE\n" + held) != std::string::npos; }))
            << overview();
        EXPECT_NE(history().find("| pending |"), std::string::npos) << history();

        pooled = false;
        const uint64_t polls = app->status.pollCount;
        ASSERT_TRUE(FramesUntil([&] { return app->status.pollCount > polls && app->status.confirmedBalance != 0; }));
        EXPECT_NE(overview().find("BALANCE\n5.00\nTovu confirmed\n"), std::string::npos) << overview();
        EXPECT_NE(history().find("| pending, not held by the node |"), std::string::npos) << history();
        app.reset();
    }
}

// A node that holds one coin of the wallet, answers its first sendrawtransaction with nothing and calls its coins
// spent afterwards. Its scan pages cover three blocks from wherever they are asked to start; with `inBlock`, the
// payment the window sent is in the second of them.
class SpentResendNode {
  public:
    explicit SpentResendNode(bool inBlock)
        : node([this, inBlock](const std::string& body) -> std::string {
              if (body.find("\"sendrawtransaction\"") != std::string::npos) {
                  if (++sends == 1) return "";
                  std::lock_guard lock(mutex);
                  sent = test::SentTransaction(body);
                  return R"({"error":"missing-or-spent-input"})";
              }
              if (body.find("\"scanwallettransactions\"") == std::string::npos) return R"({"error":"x"})";
              const std::string key = "\"startheight\":";
              const uint64_t start = std::stoull(body.substr(body.find(key) + key.size()));
              std::vector<test::ScannedTx> txs;
              std::lock_guard lock(mutex);
              if (inBlock && sent) {
                  txs.push_back({*sent, start + 1, {}});
                  txs.back().blockHash.fill(0xbb);
              }
              return test::ScanReplyBody(start + 2, start + 3, txs);
          }) {}

    std::atomic<int> sends{0};
    std::mutex mutex;
    std::optional<Transaction> sent;
    test::FakeNode node;
};

TEST_F(Pages, AResentPaymentWhoseCoinsAreSpentIsMadeWhenABlockSinceTheFirstSendHoldsIt) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    SpentResendNode spent(true);
    OfferOneCoin(spent.node);
    CopyToBuffer(app->sendAmount, "1");
    RequestPaymentReview(*app);
    app->passwordCallback(kPassword);
    ASSERT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;
    const std::string txid = BytesToHex(ComputeTxid(app->review.transaction));
    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    ASSERT_TRUE(app->keptPayment);

    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->lastTxid.empty(); })) << app->sendError;
    EXPECT_EQ(app->lastTxid, txid);
    EXPECT_TRUE(app->sendError.empty());
    EXPECT_TRUE(ToastWith("Payment sent."));
    EXPECT_EQ(spent.node.CountContaining("scanwallettransactions"), 1u);
}

TEST_F(Pages, AResentPaymentWhoseCoinsAreSpentAndThatNoBlockHoldsStaysPendingInHistory) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    SpentResendNode spent(false);
    OfferOneCoin(spent.node);
    CopyToBuffer(app->sendAmount, "1");
    const auto review = [&] {
        RequestPaymentReview(*app);
        app->passwordCallback(kPassword);
        EXPECT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;
        app->sendError.clear();
    };
    // A first send that the node calls spent is a refusal: nothing was sent before, so nothing is looked for.
    spent.sends = 1;
    review();
    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    EXPECT_EQ(app->sendError, "The node rejected the payment: missing-or-spent-input");
    EXPECT_FALSE(app->reviewReady);
    EXPECT_EQ(spent.node.CountContaining("scanwallettransactions"), 0u);
    EXPECT_TRUE(WindowHistory(app->status.history, app->walletRecords).empty());

    spent.sends = 0;
    review();
    const Hash256 txid = ComputeTxid(app->review.transaction);
    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    app->sendError.clear();
    app->page = 1;
    ConfirmPayment(*app);
    ASSERT_TRUE(FramesUntil([&] { return !app->sendError.empty(); }));
    EXPECT_EQ(app->sendError, kSpentResend);
    EXPECT_TRUE(ToastWith(kSpentResend));
    EXPECT_FALSE(app->reviewReady);
    EXPECT_EQ(app->page, 3);
    EXPECT_TRUE(app->lastTxid.empty());
    EXPECT_GE(spent.node.CountContaining("scanwallettransactions"), 1u);
    const std::vector<ScanHistoryEntry> listed = WindowHistory(app->status.history, app->walletRecords);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].txid, txid);
    EXPECT_TRUE(listed[0].pending);
    NodeStatus status = SampleStatus(true);
    PageFrame(status, [&] { app->DrawHistory(); });
    PageFrame(status, [&] { app->DrawOverview(); });
}

// The node's output pane has no horizontal scroll, so a line longer than the pane is wrapped inside it.
TEST_F(Pages, LongNodeOutputLinesWrapInsideTheirPane) {
    std::string line = "2024-05-01 12:00:00 ERROR: block";
    for (int i = 0; i < 12; ++i) line += " " + std::string(64, static_cast<char>('a' + i));
    app->nodeLog.Push("short line");
    app->nodeLog.Push(line);
    app->page = 6;
    Frame();
    Frame();
    const ImGuiWindow* pane = WindowNamed("##nlog");
    ASSERT_NE(pane, nullptr);
    EXPECT_LE(pane->ContentSize.x, pane->Size.x - 2 * pane->WindowPadding.x);
    EXPECT_GE(pane->ContentSize.y, 4 * ImGui::GetTextLineHeight());  // the short line and three or more parts
}

TEST_F(Pages, AReviewIsNotSentFromAnotherWallet) {
    app->OpenWalletFile(CreateWallet("my.t7w"));
    test::FakeNode node;
    OfferOneCoin(node);
    CopyToBuffer(app->sendAmount, "1");
    RequestPaymentReview(*app);
    app->passwordCallback(kPassword);
    ASSERT_TRUE(FramesUntil([&] { return app->reviewReady; })) << app->sendError;

    app->OpenWalletFile(CreateWallet("second.t7w"));
    ConfirmPayment(*app);
    EXPECT_FALSE(app->reviewReady);
    EXPECT_TRUE(app->reviewPassword.empty());
    EXPECT_EQ(app->sendError, "Another wallet was opened after this review. Review the payment again.");
    for (const std::string& m : node.Methods()) EXPECT_NE(m, "sendrawtransaction");
}

}  // namespace
}  // namespace tovu::gui
