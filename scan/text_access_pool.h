#pragma once
// TTextAccessPool: the file scan's text-extraction client over several
// extraction processes, each a TTextAccess of its own (its process, its
// request, its text and its recovery). A request goes to the first member
// that has nothing to do, so processes start only as the work needs them;
// the client is busy for a new request only when every member is. Replies
// reach the member whose process sent them (by the process id).
//
// While a commit of the database is due the pool takes no new request, so
// that the members finish their items and the commit finds none half-made.
// While the person is using the computer (the user-busy probe) the pool
// works as one member: a new request waits until no text is open, so one
// extraction process at a time takes processor time from them. The members
// keep their processes and grow back to the full pool once the person is
// idle again.
//
// Thread: scanner thread, as TTextAccess.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan/file_text_client.h"
#include "scan/text_access.h"

namespace j8 {

// The number of extraction processes when the settings name none: half the
// processors, at least one.
int DefaultTextExtractorCount();
// The count from the settings ("TextExtraction", "Processes"; 0 or none:
// the default), at most 64.
int TextExtractorCountSetting(IScanSettings& settings);

class TTextAccessPool : public IFileTextClient {
 public:
  // `count` members (at least one), each set up by `configure` before use.
  TTextAccessPool(int count, const std::function<void(TTextAccess&)>& configure);

  bool IsEnabled() override;
  // Every member is busy (or the pool holds new requests).
  bool IsBusy() override;
  bool IsAnyBusy() override;
  void SwitchOwner(int owner) override;
  void FlushText() override;
  bool ExtractText(const TTextRequest& request) override;
  std::string TakeRedoPath() override;
  void SetAbandonCallback(int owner, std::function<void(int item_num, const std::string& path)> f) override;
  void Abort() override;
  void TakeCounts(int& success, int& fail) override;
  std::string LastFailure() override;

  // No new request while `hold` (a commit is due); the members finish theirs.
  void HoldNewRequests(bool hold) { hold_ = hold; }
  // Answers whether the person is busy at the computer; asked whenever the
  // pool decides on a new request. None: never busy.
  void SetUserBusyProbe(std::function<bool()> probe) { user_busy_ = std::move(probe); }
  // The scanner window's handlers: a process announced itself (LParam = its
  // id), and a copy-data reply of the process `pid`.
  void OnProcessInit(uintptr_t wparam, intptr_t lparam);
  bool OnCopyData(uintptr_t pid, uint32_t code, const std::string& data,
                  const std::shared_ptr<void>& payload = nullptr);
  // The process `pid` refused a request sent without waiting.
  void OnRequestAnswer(uintptr_t pid, int answer);
  // Ends every member's process (each waits at most `timeout_ms`).
  void Shutdown(int timeout_ms);

  size_t Size() const { return members_.size(); }
  TTextAccess& Member(size_t i) { return *members_[i]; }

 private:
  // The member running the process `pid`, now the last spoken to; null when
  // none does.
  TTextAccess* MemberOf(uintptr_t pid);

  std::vector<std::unique_ptr<TTextAccess>> members_;
  // The member the pool spoke to last: its failure is the one a callback
  // reports.
  TTextAccess* last_ = nullptr;
  bool hold_ = false;
  std::function<bool()> user_busy_;
};

// Installs `pool` as the scanner window's text-extraction client (replies by
// process id, busy while any member is, commits held for it); nullptr
// removes it. The pool shrinks to one member by the file scan's user-busy
// rule (TUserBusyRule).
void InstallTextAccessPool(TTextAccessPool* pool);

}  // namespace j8
