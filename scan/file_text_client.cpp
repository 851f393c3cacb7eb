/*
 * Holds the text client that the file scan talks to, and adapts TTextAccess to that interface.
 * GetFileTextClient hands out the installed client, or a static one that refuses requests while
 * none is installed, so callers get a usable reference without a null test. TTextAccessFileClient
 * forwards its calls to the TTextAccess it refers to, and clears the redo path and the counts as
 * it reads them.
 */
#include "scan/file_text_client.h"

#include <atomic>
#include <utility>

#include "scan/text_access.h"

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
  // The pointer is read once, so a change by SetFileTextClient between the test and the return
  // can't yield null.
  IFileTextClient* c = g_client.load();
  return c ? *c : g_disabled;
}

// The caller keeps ownership and must install nullptr or another client before destroying this
// one, since later calls would still reach it.
void SetFileTextClient(IFileTextClient* client) {
  g_client = client;
}

bool TTextAccessFileClient::IsEnabled() {
  return access_.Enabled();
}
bool TTextAccessFileClient::IsBusy() {
  return access_.IsBusy();
}
void TTextAccessFileClient::SwitchOwner(int owner) {
  access_.SwitchOwner(owner);
}
void TTextAccessFileClient::FlushText() {
  access_.FlushText();
}
void TTextAccessFileClient::Abort() {
  access_.Abort();
}

bool TTextAccessFileClient::ExtractText(const TTextRequest& r) {
  return access_.ExtractText(r.DbId, r.Owner, r.Field, r.Path, r.ItemNum, static_cast<uint8_t>(r.Mode),
                             r.IsArchive, r.AddArchiveMember, r.OnContentError, r.HighBit,
                             r.UseExtensionList);
}

std::string TTextAccessFileClient::TakeRedoPath() {
  return std::exchange(access_.RedoPath, {});
}

void TTextAccessFileClient::SetAbandonCallback(int owner, std::function<void(int, const std::string&)> f) {
  // An owner outside 0 to kTextAccessOwners - 1 is ignored, which keeps the index within the
  // array.
  if (owner >= 0 && owner < kTextAccessOwners)
    access_.AbandonCallbacks[static_cast<size_t>(owner)] = std::move(f);
}

std::string TTextAccessFileClient::LastFailure() {
  return access_.LastFailure();
}

std::string ContentErrorLine(const std::string& prefix, int error_code) {
  std::string line = prefix + "Content indexer reports error " + std::to_string(error_code);
  const std::string why = GetFileTextClient().LastFailure();
  if (!why.empty()) line += " " + why;
  return line;
}

void TTextAccessFileClient::TakeCounts(int& success, int& fail) {
  success = std::exchange(access_.Successes, 0);
  fail = std::exchange(access_.Failures, 0);
}

}  // namespace j8
