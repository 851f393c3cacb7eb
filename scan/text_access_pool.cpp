/*
 * Spreads text requests over several members, each with its own process, and routes replies back
 * by process id. A caller asks IsBusy, then calls ExtractText; the answers come in through
 * OnProcessInit, OnCopyData and OnRequestAnswer, which InstallTextAccessPool connects to the
 * scanner's seams. Before a member is called, last_ is usually pointed at it, so that LastFailure
 * speaks for that member even inside its callbacks. The pool's own state has no lock and relies on
 * the scanner thread.
 */
#include "scan/text_access_pool.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "index/all_db.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "scan/scanner.h"
#include "scan/scanner_host.h"
#include "scan/scanner_thread.h"

namespace j8 {

int DefaultTextExtractorCount() {
  // hardware_concurrency may return 0 when the number is unknown; that and a single processor both
  // halve to 0 and are raised to 1, while 8 gives 4.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

int TextExtractorCountSetting(IScanSettings& settings) {
  const int n = ReadSettingInt(settings, "TextExtraction", "Processes", 0);
  return n <= 0 ? DefaultTextExtractorCount() : std::min(n, 64);
}

TTextAccessPool::TTextAccessPool(int count, const std::function<void(TTextAccess&)>& configure) {
  // A count of zero or less still makes one member, which the front() calls here and in
  // ExtractText rely on.
  for (int i = 0; i < std::max(count, 1); ++i) {
    members_.push_back(std::make_unique<TTextAccess>());
    if (configure) configure(*members_.back());
  }
  last_ = members_.front().get();
}

bool TTextAccessPool::IsEnabled() {
  return std::any_of(members_.begin(), members_.end(), [](const auto& m) { return m->Enabled(); });
}

// With one text open among three enabled members, free and busy are both true: the answer is false
// normally, but true during a hold or while the person is busy. With no text open, a hold alone
// does not make the pool busy. If no member is enabled, free stays false and the pool reports
// busy.
bool TTextAccessPool::IsBusy() {
  // Every member is asked: each handles its own passed deadline there.
  bool free = false, busy = false;
  for (auto& m : members_) {
    last_ = m.get();
    const bool b = m->IsBusy();
    busy = busy || b;
    free = free || (!b && m->Enabled());
  }
  // Held, or shrunk to one member while the person is busy: no new request
  // while any text is open.
  return !free || (busy && (hold_ || (user_busy_ && user_busy_())));
}

bool TTextAccessPool::IsAnyBusy() {
  bool busy = false;
  for (auto& m : members_) {
    last_ = m.get();
    // The call stands left of the ||, so a member is still asked after an earlier one was busy.
    busy = m->IsBusy() || busy;
  }
  return busy;
}

void TTextAccessPool::SwitchOwner(int owner) {
  for (auto& m : members_) {
    last_ = m.get();
    m->SwitchOwner(owner);
  }
}

void TTextAccessPool::FlushText() {
  for (auto& m : members_) {
    last_ = m.get();
    m->FlushText();
  }
}

bool TTextAccessPool::ExtractText(const TTextRequest& r) {
  // The first free member with a process running, else the first free one.
  TTextAccess* pick = nullptr;
  for (auto& m : members_) {
    if (!m->Enabled() || m->IsBusy()) continue;
    // Reusing a running process avoids starting another; a free member without one is only
    // remembered as the fallback.
    if (m->HasProcess()) {
      pick = m.get();
      break;
    }
    if (!pick) pick = m.get();
  }
  if (!pick) pick = members_.front().get();  // refuses, and says why
  last_ = pick;
  return pick->ExtractText(r.DbId, r.Owner, r.Field, r.Path, r.ItemNum, static_cast<uint8_t>(r.Mode), r.IsArchive,
                           r.AddArchiveMember, r.OnContentError, r.HighBit, r.UseExtensionList);
}

std::string TTextAccessPool::TakeRedoPath() {
  // Gives out one path per call and clears it in its member; an empty result means none is
  // waiting.
  for (auto& m : members_)
    if (!m->RedoPath.empty()) return std::exchange(m->RedoPath, {});
  return {};
}

void TTextAccessPool::SetAbandonCallback(int owner, std::function<void(int, const std::string&)> f) {
  if (owner < 0 || owner >= kTextAccessOwners) return;
  // Each member gets a copy, since a request of this owner may go to whichever is free.
  for (auto& m : members_) m->AbandonCallbacks[static_cast<size_t>(owner)] = f;
}

void TTextAccessPool::Abort() {
  for (auto& m : members_) {
    last_ = m.get();
    m->Abort();
  }
}

void TTextAccessPool::TakeCounts(int& success, int& fail) {
  success = fail = 0;
  for (auto& m : members_) {
    // Reading resets the members' counters, so each call reports only what was added since the one
    // before.
    success += std::exchange(m->Successes, 0);
    fail += std::exchange(m->Failures, 0);
  }
}

std::string TTextAccessPool::LastFailure() {
  return last_->LastFailure();
}

void TTextAccessPool::OnProcessInit(uintptr_t wparam, intptr_t lparam) {
  for (auto& m : members_)
    if (m->HasProcess() && static_cast<intptr_t>(m->ProcessId()) == lparam) {
      last_ = m.get();
      m->OnProcessInit(wparam, lparam);
      return;
    }
}

bool TTextAccessPool::OnCopyData(uintptr_t pid, uint32_t code, const std::string& data,
                                 const std::shared_ptr<void>& payload) {
  // A reply of a process no member runs any more (killed, replaced) is stale.
  TTextAccess* m = MemberOf(pid);
  return m ? m->OnCopyData(code, data, payload) : true;
}

TTextAccess* TTextAccessPool::MemberOf(uintptr_t pid) {
  for (auto& m : members_)
    if (m->HasProcess() && static_cast<uintptr_t>(m->ProcessId()) == pid) return last_ = m.get();
  return nullptr;
}

void TTextAccessPool::OnRequestAnswer(uintptr_t pid, int answer) {
  if (TTextAccess* m = MemberOf(pid)) m->OnRequestAnswer(answer);
}

void TTextAccessPool::Shutdown(int timeout_ms) {
  // All are asked at once, so that the wait is one timeout, not one each.
  std::vector<std::thread> closing;
  // Each thread's m refers to the element in members_, which must stay in place until the joins
  // below.
  for (auto& m : members_)
    if (m->HasProcess()) closing.emplace_back([&m, timeout_ms] { m->Shutdown(timeout_ms); });
  for (std::thread& t : closing) t.join();
}

// The seams capture the raw pointer, so the pool must outlive its installation.
void InstallTextAccessPool(TTextAccessPool* pool) {
  TConnectorSeams& seams = ConnectorSeams();
  if (!pool) {
    ClearTextAccessSeams();
    return;
  }
  for (size_t i = 0; i < pool->Size(); ++i) {
    TTextAccess& m = pool->Member(i);
    // Replies arise on each process's reader thread; posting them moves the handling to the
    // scanner thread.
    m.SetReplySink([](TScannerMessage msg) { PostToScannerThread(std::move(msg)); });
    // The scanner thread, the one writer, would otherwise split every
    // member's words itself.
    m.PrepareOffThread = true;
    // A source already set by the pool's configure function is kept.
    if (!m.Extensions) m.Extensions = [] { return GetScannerVarConduit(false)->GetExtensions(); };
  }
  pool->SetUserBusyProbe(TUserBusyRule(ALL_DB, kFilesSource));
  // IsAnyBusy, not IsBusy: with one of three members working, IsBusy can be false although a text
  // is still open.
  seams.TextAccessIsBusy = [pool] { return pool->IsAnyBusy(); };
  seams.TextAccessOnCopyData = [pool](uintptr_t pid, uint32_t code, const std::string& data,
                                      const std::shared_ptr<void>& payload) -> intptr_t {
    return pool->OnCopyData(pid, code, data, payload) ? 1 : 0;
  };
  seams.TextAccessOnMessage = [pool](uintptr_t wparam, intptr_t lparam) { pool->OnProcessInit(wparam, lparam); };
  seams.TextAccessOnAnswer = [pool](uintptr_t pid, int answer) { pool->OnRequestAnswer(pid, answer); };
  seams.TextAccessHoldNewRequests = [pool](bool hold) { pool->HoldNewRequests(hold); };
}

}  // namespace j8
