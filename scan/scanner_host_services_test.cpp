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
    DataPath = ::testing::TempDir() + "j8host_" + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::filesystem::create_directories(DataPath);
    MarkCurrentThread(ThreadRole::UI);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    ResetVarConduitsForTesting();
    SetScanHost(&host_);
  }
  void TearDown() override {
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
  host_.RunOnUi = [](std::function<void()> proc) { proc(); };
  host_.RunOnUiThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(host_.DatabaseFromId(100), nullptr);
}

}  // namespace
}  // namespace j8
