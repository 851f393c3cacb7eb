#include "scan/file_text_client.h"

#include <atomic>

namespace j8 {

namespace {

class TDisabledTextClient : public IFileTextClient {
 public:
  bool IsEnabled() override { return false; }
  bool IsBusy() override { return false; }
  void SwitchOwner(int) override {}
  void FlushText() override {}
  bool ExtractText(const TTextRequest&) override { return false; }
  std::string TakeRedoPath() override { return {}; }
  void SetAbandonCallback(int, std::function<void(int, const std::string&)>) override {}
  void Abort() override {}
  void TakeCounts(int& success, int& fail) override { success = fail = 0; }
};

TDisabledTextClient g_disabled;
std::atomic<IFileTextClient*> g_client{nullptr};

}  // namespace

IFileTextClient& GetFileTextClient() {
  IFileTextClient* c = g_client.load();
  return c ? *c : g_disabled;
}

void SetFileTextClient(IFileTextClient* client) {
  g_client = client;
}

}  // namespace j8
