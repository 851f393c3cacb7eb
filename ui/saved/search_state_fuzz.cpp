// Fuzz target: a saved-search file (the program opens one on a double click)
// read against the built-in tabs, then written again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/model/tab_model.h"
#include "ui/saved/search_state.h"

namespace {

struct NoSettings : j8::ITabSettings {
  std::string ReadString(const std::string&, const std::string&, const std::string& def) override { return def; }
  int ReadInteger(const std::string&, const std::string&, int def) override { return def; }
};

const j8::TTabModel& Tabs() {
  static const j8::TTabModel* tabs = [] {
    auto* model = new j8::TTabModel;  // kept for the whole run
    NoSettings settings;
    model->LoadTabs(settings, nullptr);
    return model;
  }();
  return *tabs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  j8::TSearchState state(&Tabs());
  try {
    state.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  (void)state.ToFileText();
  return 0;
}
