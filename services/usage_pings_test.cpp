/*
 * Drives the ping code from counted day to confirmed delivery, with a fake clock for the days and
 * a local server for the answers. The fixture points the settings at that server and switches
 * edition and consent on. Tests call WaitForPings before they look at the queue or the requests,
 * because sending happens on another thread.
 */
#include "services/usage_pings.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log_test_fixture.h"
#include "testing/http_fixture.h"

namespace j8 {
namespace {

using plat::Hive;
using plat::RegAccess;
using plat::RegKey;

class UsagePingsTest : public LogTest {
 protected:
  void SetUp() override {
    // Must come first: it sets the data path that the settings file below is created in.
    LogTest::SetUp();
    SetRegKeyName(kTestRegKeyName);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    AppSettings->WriteString("General", "PingServer", server_.BaseUrl());
    SetPingTrustFileForTesting(server_.CaFile());
    ResetUsagePingsForTesting();
    IsMelvoEdition = true;
    WriteAppRegString("UploadUsage", "Yes", true);
  }
  void TearDown() override {
    // Joins the thread before the server and the trust file it uses go away.
    WaitForPings();
    IsMelvoEdition = false;
    SetPingTrustFileForTesting("");
    AppSettings.reset();
    SetRegKeyName(GetProductName());
    LogTest::TearDown();
  }
  std::string Tracker() const { return "Software\\" + RegKeyName + " (CAUT)"; }
  std::vector<std::string> Queue() const {
    auto key = RegKey::Open(Hive::CurrentUser, Tracker() + "\\Queue", RegAccess::Query);
    return key ? key->ValueNames() : std::vector<std::string>{};
  }
  uint32_t Counter() const {
    auto key = RegKey::Open(Hive::CurrentUser, Tracker(), RegAccess::Query);
    auto v = key ? key->Read("UsageCounter") : std::nullopt;
    // 999 means no counter; a stored one stays between 0 and 4 here.
    return v && v->AsDword() ? *v->AsDword() : 999;
  }
  // Types once on each of `days` days, 25 hours apart.
  void TypeOnDays(int days) {
    for (int i = 0; i < days; ++i) {
      RecordSearchDay();
      RecordSearchDay();  // again within the hour: the same day
      WaitForPings();
      // 25 hours is past the 24-hour limit, so the next round counts as a new day.
      clock_.Advance(25ll * 3600 * 1000);
    }
  }

  testing::HttpFixtureServer server_{sandbox_.Root().string(), true};
};

TEST_F(UsagePingsTest, TheIdentifierIsMixedFromTheMachineAndKept) {
  TMachineFacts f;
  f.has_mac = true;
  f.mac = 0x001122334455;
  f.has_volume_serial = true;
  f.volume_serial = 0x12345678;
  f.now = 45000.0;
  f.performance_counter = 0x0000000100000002;
  f.has_user = true;
  f.user_name = "alice";
  // The upper half by hand: 0x11 ^ 0x12345678 is 0x12345669, the negative seconds invert it to
  // 0xedcba996, and the counter's low word 2 makes it 0xedcba994.
  EXPECT_EQ(MixUniqueID(f), "edcba9942421230e");
  const std::string id = GetUniqueID();
  EXPECT_EQ(id.size(), 16u);
  // A fresh mix would include a later monotonic time, so equality shows that the stored value was
  // read.
  EXPECT_EQ(GetUniqueID(), id);
}

TEST_F(UsagePingsTest, EveryFifthCountedDayQueuesOnePingThatAOneOhOneConfirms) {
  server_.SetRoute("/search/mds/*https://i.melvo.example/i/sh/bl.gif", {200, "not the redirect"});
  TypeOnDays(5);  // a missing counter starts at -1: five days make 4
  EXPECT_EQ(Counter(), 4u);
  EXPECT_TRUE(server_.Requests().empty());
  // The sixth day takes the counter from 4 to 5, which queues the ping and leaves 0.
  TypeOnDays(1);
  EXPECT_EQ(Counter(), 0u);
  ASSERT_EQ(server_.Requests().size(), 1u);
  const std::string target = server_.Requests()[0].target;
  EXPECT_EQ(target.rfind("/search/mds/*https://i.melvo.example/i/sh/bl.gif?id=" + GetUniqueID() + "&d=", 0), 0u);
  EXPECT_NE(target.find("&v=" + GetVersionString()), std::string::npos);
  EXPECT_EQ(Queue().size(), 1u);  // answered 200: it stays

  server_.SetRoute("/search/mds/*https://i.melvo.example/i/sh/bl.gif",
                   {301, "", 1, false, {"Location: https://i.melvo.example/i/sh/bl.gif"}});
  // No new day is needed: the thread finds the unconfirmed ping in the registry.
  SendPings();
  WaitForPings();
  EXPECT_TRUE(Queue().empty());
}

TEST_F(UsagePingsTest, NothingHappensOutsideTheEditionOrWithoutConsent) {
  for (int variant = 0; variant < 2; ++variant) {
    IsMelvoEdition = variant == 1;
    WriteAppRegString("UploadUsage", variant == 1 ? "No" : "Yes", true);
    TypeOnDays(7);
    // QueuePing stores this even when inactive, so only the check in SendPings keeps it from the
    // server. The tracker key may therefore exist, and the test looks for the counter instead.
    QueuePing("id=x");
    SendPings();
    WaitForPings();
  }
  EXPECT_FALSE(RegKey::Open(Hive::CurrentUser, Tracker(), RegAccess::Query) &&
               RegKey::Open(Hive::CurrentUser, Tracker(), RegAccess::Query)->ValueExists("UsageCounter"));
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace j8
