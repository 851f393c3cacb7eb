/*
 * Tests the services host against a real settings file, and the typed setting readers against the
 * in-memory store. The fixture gives the host tests a data folder and settings store of their own,
 * installs the host for the process and undoes this afterwards. The reader test needs none of that
 * and uses a fresh store for each text.
 */
#include "scan/scanner_host_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scan/conduit.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

class ServicesHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_data_path_ = DataPath;
    // DataPath is redirected first because the folder and the settings file are both derived from
    // it; the fixture's address goes into the folder name.
    DataPath = ::testing::TempDir() + "j8host_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::filesystem::create_directories(DataPath);
    MarkCurrentThread(ThreadRole::UI);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    ResetVarConduitsForTesting();
    SetScanHost(&host_);
  }
  void TearDown() override {
    // The order matters. The host is uninstalled before host_ is destroyed, and the folder is
    // deleted while DataPath still names the temporary one; restoring the path first would delete
    // the saved folder instead.
    SetScanHost(nullptr);
    AppSettings.reset();
    std::filesystem::remove_all(DataPath);
    DataPath = saved_data_path_;
    MarkCurrentThread(ThreadRole::Other);
  }
  std::string StateIni() {
    std::ifstream in(DataPath + "/state.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TServicesScanHost host_;
  std::string saved_data_path_;
};

TEST_F(ServicesHostTest, ConduitSettingsGoThroughTheSettingsStore) {
  AppSettings->WriteString("DiskView", "MaxContentIndexSize", "52428800");
  AppSettings->WriteString("General", "m_autoScroll", "0");
  {
    auto c = GetScannerVarConduit(true);
    c->LoadSettings();
    // The stored 52428800 is not what loading yields: 31457280 is expected, and saving writes it
    // under the name MaxContentIndexSizeA.
    EXPECT_EQ(c->GetMaxContentIndexSize(), 31457280);
    EXPECT_FALSE(c->GetAutoScroll());
    c->SetAutoScroll(true);
    c->SaveSettings();
  }
  const std::string ini = StateIni();
  EXPECT_NE(ini.find("MaxContentIndexSizeA=31457280"), std::string::npos);
  EXPECT_NE(ini.find("m_autoScroll=1"), std::string::npos);
  EXPECT_EQ(host_.DataPath(), DataPath);
}

TEST_F(ServicesHostTest, MainWindowRequestsWaitForTheirMailbox) {
  int ran = 0;
  host_.RunOnUiThread([&] { ++ran; });  // no mailbox yet: dropped
  // This mailbox runs the procedure at once, so the count can be checked without waiting; it is 1
  // because the first request was not kept for later.
  host_.RunOnUi = [](std::function<void()> proc) { proc(); };
  host_.RunOnUiThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(host_.DatabaseFromId(100), nullptr);
}

// A settings text that is not a number of the reader's kind gives the
// default; a double reader never hands out an infinity or NaN.
TEST(ScanSettingsTest, ReadersGiveTheDefaultForTextsOfAnotherKind) {
  struct Case {
    const char* text;
    int as_int;
    bool as_bool;
    double as_double;
  } cases[] = {
      {"12", 12, true, 12},    {"0", 0, false, 0},     {"True", -1, true, -1},
      {"2.5", -1, true, 2.5},  {"x", -1, true, -1},    {"", -1, true, -1},
      {"12 ", -1, true, -1},   {"inf", -1, true, -1},  {"nan", -1, true, -1},
      {"1e999", -1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    TMemoryScanSettings store;
    store.WriteValue("S", "K", c.text, nullptr);
    // The defaults -1 and true expose a fallback: "2.5" gives -1 as int but 2.5 as double, and
    // only "0" must turn the bool false.
    EXPECT_EQ(ReadSettingInt(store, "S", "K", -1), c.as_int);
    EXPECT_EQ(ReadSettingBool(store, "S", "K", true), c.as_bool);
    EXPECT_EQ(ReadSettingDouble(store, "S", "K", -1), c.as_double);
  }
}

}  // namespace
}  // namespace j8
