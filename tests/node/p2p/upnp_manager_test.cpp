/*
 * Checks how the manager acts in a build without UPnP support: switching it on keeps it enabled,
 * reports it as unavailable and prints one hint naming the TCP port.
 */
#include "node/p2p/upnp_manager.h"

#include <gtest/gtest.h>

namespace tovu {
namespace {

constexpr const char* kUnavailable = "unavailable (built without UPnP)";

TEST(UPnPManager, SwitchingOnTellsTheUserOnceToForwardThePortByHand) {
    EXPECT_FALSE(UPnPManager::IsSupported());
    UPnPManager manager(51212);
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_EQ(manager.Status(), "off");

    testing::internal::CaptureStdout();
    // Switching off when already off prints nothing; the exact match on the captured text below
    // leaves room for a single line.
    manager.SetEnabled(false);
    EXPECT_EQ(manager.Status(), "off");
    manager.SetEnabled(true);
    EXPECT_EQ(manager.Status(), kUnavailable);
    manager.SetEnabled(true);
    EXPECT_TRUE(manager.IsEnabled());
    EXPECT_EQ(manager.Status(), kUnavailable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UPnP: requested, but this build has no UPnP support; forward TCP 51212 on your router by hand\n");

    // The capture starts afresh, so this match shows that going off and on again prints the hint a
    // second time, while the repeated switch-on above did not.
    testing::internal::CaptureStdout();
    manager.SetEnabled(false);
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_EQ(manager.Status(), "off");
    manager.SetEnabled(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UPnP: requested, but this build has no UPnP support; forward TCP 51212 on your router by hand\n");

    manager.SetStatus("custom");
    EXPECT_EQ(manager.Status(), "custom");
}

}  // namespace
}  // namespace tovu
