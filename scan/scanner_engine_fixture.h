#pragma once
// A fixture for tests that run the real scanner thread with the real engine
// and the program's scanner host: a data folder with its own settings store,
// fresh conduits and a fresh scanner thread, undone afterwards.
#include <filesystem>
#include <memory>
#include <string>

#include "index/engine_test_support.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/scanner_database_adapter.h"
#include "scan/scanner_host_services.h"
#include "scan/scanner_thread.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8::test {

class ScannerEngineFixture : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetScannerHooks(nullptr);  // the scanner manager answers the databases
    saved_data_path_ = DataPath;
    DataPath = DataFolder();
    std::filesystem::create_directories(DataPath);
    AppSettings = std::make_unique<TAdminIni>(DataPath + "/state.ini");
    ResetVarConduitsForTesting();
    ResetScannerThreadForTesting();
    InstallIndexBinding(host_);
    SetScanHost(&host_);
  }
  void TearDown() override {
    ConnectorSeams() = TConnectorSeams{};
    SetScanHost(nullptr);
    UninstallIndexBinding();
    ResetScannerThreadForTesting();
    AppSettings.reset();
    DataPath = saved_data_path_;
    EngineTest::TearDown();
  }

  TServicesScanHost host_;
  std::string saved_data_path_;
};

}  // namespace j8::test
