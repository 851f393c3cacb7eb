#include "scan/text_access.h"

#include <algorithm>
#include <ctime>

#include "base/date_utils.h"
#include "extractor/protocol.h"
#include "platform/sys/clock.h"
#include "scan/conduit.h"
#include "scan/connector_seams.h"
#include "services/identity.h"

#include "base/str_utils.h"

namespace j8 {

namespace ex = j8::extract;

namespace {

bool IsDelimiter(unsigned char c) {
  if (c == 0 || c == 9 || c == 10 || c == 13 || c == 32) return true;
  // Printable ASCII that is neither a letter nor a digit. Bytes above 127 are
  // parts of UTF-8 characters and never cut.
  if (c > 32 && c < 127) return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  return false;
}

std::string TimeOfDayText() {
  const int64_t ms = plat::NowUnixMillis();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&secs, &local);
  const int h12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace

void CutTextPiece(const std::string& piece, size_t carry, size_t& take, size_t& rest) {
  const size_t n = piece.size();
  const size_t room = carry < ex::kMaxPiece ? ex::kMaxPiece - carry : 0;
  const size_t l = n < room ? n : room;
  for (size_t i = l; i > 0; --i) {
    if (IsDelimiter(static_cast<unsigned char>(piece[i - 1]))) {
      take = i - 1;
      rest = i;
      return;
    }
  }
  // No delimiter: keep every byte, but never split a UTF-8 character. When
  // not even the first character fits behind the carry, nothing is taken now:
  // the whole piece waits for the next buffer.
  size_t k = l;
  while (k > 0 && k < n && (static_cast<unsigned char>(piece[k]) & 0xC0) == 0x80) --k;
  take = k;
  rest = k;
}

TDateTime PackedDateToDateTime(uint32_t packed) {
  TDateTimeParts p;
  p.year = static_cast<int>(packed >> 25) + 1980;
  p.month = std::min(static_cast<int>((packed >> 21) & 0x0F), 12);
  p.day = static_cast<int>((packed >> 16) & 0x1F);
  p.hour = std::min(static_cast<int>((packed >> 11) & 0x1F), 23);
  p.minute = std::min(static_cast<int>((packed >> 5) & 0x3F), 59);
  p.second = std::min(static_cast<int>(packed & 0x1F) * 2, 59);
  // A month or day of 0, or a day past the month's end, is no date.
  TDateTime value = 0;
  return TryEncodeDateTime(p, value) ? value : 0;
}

bool IsFatalExtractorError(uint32_t code) {
  return code == 8 || code == 18 || (code >= 39 && code <= 41) || (code >= 960 && code <= 977);
}

// --- Preparing texts off the scanner thread ---------------------------------------

namespace {
// Shorter texts are added as they are: preparing them would cost more than
// it saves.
constexpr size_t kPrepareMinBytes = 1024;
}  // namespace

// A piece's words made ready on the process's reader thread: for the bytes
// the cut hands on when nothing is carried.
struct TTextAccess::TPreparedPiece {
  size_t take = 0;
  std::shared_ptr<ITextAccessDatabase::TPrepared> text;
};

TTextReplySink TTextAccess::ReaderSink() {
  if (!PrepareOffThread) return sink_;
  // Runs on the reader thread: the piece is cut as the client will cut it
  // behind no carried bytes, and those bytes' words are made ready.
  return [sink = sink_, target = prepare_db_](TScannerMessage m) {
    if (m.Msg == kWmCopyData && m.CopyDataCode == ex::kCodeText && m.CopyData.size() <= ex::kMaxPiece)
      if (ITextAccessDatabase* db = target->load()) {
        size_t take = 0, rest = 0;
        CutTextPiece(m.CopyData, 0, take, rest);
        if (take >= kPrepareMinBytes) {
          auto piece = std::make_shared<TPreparedPiece>();
          piece->take = take;
          piece->text = db->PrepareText(m.CopyData.substr(0, take));
          if (piece->text) m.Payload = std::move(piece);
        }
      }
    if (sink) sink(std::move(m));
  };
}

// --- TTextAccess ---------------------------------------------------------------

TTextAccess::TTextAccess() : launcher_(NewChildLauncher()) {
  ProgramPath = AppDir + "/textExtractor";
  sink_ = [](TScannerMessage m) { PostToScannerThread(std::move(m)); };
  ClearRequest();
}

TTextAccess::~TTextAccess() {
  Shutdown(3000);
}

void TTextAccess::SetLauncher(std::unique_ptr<ITextExtractorLauncher> launcher) {
  launcher_ = std::move(launcher);
}

void TTextAccess::Log(const std::string& text) {
  GetScanHost().WriteScanLog("TextAccess", 0, TimeOfDayText() + ": " + text);
}

void TTextAccess::SetDeadline() {
  deadline_ = DeadlineKind::At;
  const uint64_t now = plat::TickMillis();
  deadline_tick_ = now + static_cast<uint64_t>(ReplyTimeoutMs);
  // The processor time at the ask, read at most once a second (asks come
  // for every piece): an earlier reading only makes the budget end sooner,
  // by less than a second of processor time.
  if (cpu_known_ && activity_pid_ == ProcessId() && now - activity_tick_ < 1000) return;
  bool runnable = false;
  cpu_known_ = process_ && process_->Activity(cpu_at_ask_, runnable);
  activity_tick_ = now;
  activity_pid_ = ProcessId();
}

bool TTextAccess::ProcessIsWorking() {
  // Also before the process announced itself: one still starting on a busy
  // processor is no silent one.
  if (!process_ || !cpu_known_) return false;
  uint64_t cpu = 0;
  bool runnable = false;
  if (!process_->Activity(cpu, runnable) || !runnable) return false;
  return cpu - std::min(cpu, cpu_at_ask_) < static_cast<uint64_t>(ReplyCpuBudgetMs);
}

void TTextAccess::NoteFailure(const std::string& path, const std::string& cause) {
  last_failure_ = (path.empty() ? std::string() : "for \"" + Rot13Wrap(path) + "\": ") + cause;
}

void TTextAccess::Fail(int item_num, int code, const std::string& cause) {
  NoteFailure(current_path_, cause);
  if (error_callback_) error_callback_(item_num, code);
}

ITextAccessDatabase* TTextAccess::Database() {
  return DatabaseFromId ? DatabaseFromId(db_id_) : nullptr;
}

bool TTextAccess::MemberIsIndexable(const std::string& path) {
  if (IsIndexedExtension) return IsIndexedExtension(path);
  const std::string list = Extensions ? Extensions() : std::string();
  return list != "*" && ex::ExtensionListed(list, path);
}

bool TTextAccess::ExtractText(int db_id, int owner, int field, const std::string& path, int item_num,
                              uint8_t mode, TArchiveTest archive_test, TMemberCallback member_callback,
                              TErrorCallback error_callback, bool high_bit, bool use_extension_list) {
  if (!enabled_ || deadline_ != DeadlineKind::None) {
    NoteFailure(path, enabled_ ? "another file's text is still awaited" : "text extraction is not available");
    ++Failures;
    return false;
  }
  last_failure_.clear();
  // A process that ended by itself since the last request is reaped first.
  if (process_ && process_->Died()) KillProcess();

  current_path_ = path;
  request_path_ = path;
  db_id_ = db_id;
  owner_ = owner;
  field_ = field;
  mode_ = mode;
  high_bit_ = high_bit;
  use_extension_list_ = use_extension_list;
  archive_test_ = std::move(archive_test);
  member_callback_ = std::move(member_callback);
  error_callback_ = std::move(error_callback);
  item_num_ = item_num;
  request_item_ = item_num;
  RedoPath.clear();
  prepare_db_->store(PrepareOffThread ? Database() : nullptr);

  if (!process_) return StartProcess();
  if (!window_known_) {
    // The request waits for the process's first message, within a deadline.
    SetDeadline();
    return true;
  }
  const bool sent = SendRequest();
  if (!sent) {
    Fail(item_num_, 0, "the extraction process did not take the request");
    ClearRequest();
  }
  return sent;
}

bool TTextAccess::StartProcess() {
  std::string error;
  process_ = launcher_ ? launcher_->Launch(ProgramPath, WorkingFolder, ReaderSink(), error) : nullptr;
  if (!process_) {
    enabled_ = false;
    Log("TextAccess: Could not create process: " + error);
    ++Failures;
    Fail(item_num_, 0, "the extraction process could not be started: " + error);
    ClearRequest();
    return false;
  }
  Log("TextAccess: Process created");
  window_known_ = false;
  SetDeadline();
  return true;
}

bool TTextAccess::SendRequest() {
  if (!process_ || !window_known_) return false;
  uint32_t code = mode_ == 1 ? ex::kCodeExtract : ex::kCodePlainText;
  if (high_bit_) code |= ex::kCodeInvertedBit;
  std::string list = "*";
  if (use_extension_list_) list = Extensions ? Extensions() : std::string();
  const std::string data = ex::MakeRequestData(current_path_, list);
  // The scanner thread does not wait for the process to take the request
  // (a process at idle priority may take a while to be scheduled): the first
  // piece is asked for right behind it, and a refusal, which the process
  // sends before any reply to it, ends the request when it arrives.
  const int answer = process_->SendRequestNoWait(code, data) ? 1 : process_->SendRequest(code, data, ReplyTimeoutMs);
  if (answer == 1) {
    member_started_ = false;
    RequestNext();
    return true;
  }
  RefuseRequest(answer);
  return false;
}

void TTextAccess::RefuseRequest(int answer) {
  Log("TextAccess: SendMessage returned " + std::to_string(answer));
  Log("TextAccess: Killing external process");
  KillProcess();
}

void TTextAccess::OnRequestAnswer(int answer) {
  if (!process_ || answer == 1) return;
  RefuseRequest(answer);
  if (current_path_.empty()) return;
  Fail(item_num_, 0, "the extraction process did not take the request");
  ClearRequest();
}

void TTextAccess::RequestNext() {
  if (!enabled_ || !window_known_ || !process_) return;
  process_->Post(ex::kMsgNext);
  SetDeadline();
}

void TTextAccess::KillProcess() {
  if (!process_) return;
  process_->Kill();
  process_.reset();
  window_known_ = false;
  ignore_stale_ = true;
}

bool TTextAccess::IsBusy() {
  if (deadline_ == DeadlineKind::None) return false;
  if (deadline_ == DeadlineKind::Hold) return true;
  const bool died = process_ && process_->Died();
  if (!died && plat::TickMillis() < deadline_tick_) return true;
  if (!died && ProcessIsWorking()) {
    // Working or waiting for a processor: its own processor limit decides.
    deadline_tick_ = plat::TickMillis() + static_cast<uint64_t>(ReplyTimeoutMs);
    return true;
  }
  HandleTimeOut();
  return false;
}

void TTextAccess::HandleTimeOut() {
  deadline_ = DeadlineKind::None;
  std::string cause = "the extraction process gave no answer within " + std::to_string(ReplyTimeoutMs / 1000) +
                      " s and was ended";
  if (process_ && process_->Died())
    cause = "the extraction process ended while reading it";
  else if (process_ && !window_known_)
    cause = "the extraction process did not announce itself";
  if (process_) {
    if (!window_known_) {
      enabled_ = false;
      Log("TextAccess: Process did not respond with TSP_INIT");
    }
    // Ended whether or not it announced itself, so that no child is left
    // behind.
    KillProcess();
  }
  if (current_path_.empty()) return;
  Log("TextAccess: Process died while parsing \"" + Rot13Wrap(current_path_) + "\"");
  ++Failures;
  if (error_callback_) {
    Fail(item_num_, 0, cause);
    ClearRequest();
  } else {
    OnTextPiece(nullptr);
  }
}

void TTextAccess::SwitchOwner(int owner) {
  if (owner_ == owner) return;
  if (deadline_ != DeadlineKind::None && owner_ >= 0 && owner_ < kTextAccessOwners &&
      AbandonCallbacks[static_cast<size_t>(owner_)])
    AbandonCallbacks[static_cast<size_t>(owner_)](item_num_, current_path_);
  ClearRequest();
  owner_ = owner;
}

void TTextAccess::Abort() {
  if (!enabled_ || !window_known_ || !process_) return;
  process_->Post(ex::kMsgAbort);
  ClearRequest();
}

void TTextAccess::ClearRequest() {
  deadline_ = DeadlineKind::None;
  prepared_.reset();
  current_path_.clear();
  item_num_ = -1;
  carry_.clear();
  text_.clear();
  pending_member_.clear();
}

void TTextAccess::OnProcessInit(uintptr_t, intptr_t lparam) {
  // Only the process we started now, once; an earlier one's message is stale.
  if (!process_ || window_known_ || lparam != static_cast<intptr_t>(process_->Id())) return;
  deadline_ = DeadlineKind::None;
  window_known_ = true;
  ignore_stale_ = false;
  if (current_path_.empty()) return;
  if (!SendRequest()) {
    Fail(item_num_, 0, "the extraction process did not take the request");
    ClearRequest();
  }
}

bool TTextAccess::OnCopyData(uint32_t code, const std::string& data, const std::shared_ptr<void>& payload) {
  if (GetScanHost().AppClosing() || ignore_stale_ || Database() == nullptr) return true;
  if (code == ex::kCodeText) {
    OnTextPiece(&data, static_cast<const TPreparedPiece*>(payload.get()));
  } else if (code == ex::kCodeMember) {
    OnMemberAnnounced(data);
  } else if (code == ex::kCodeError) {
    const uint32_t error = ex::GetU32(data, 0);
    ++Failures;
    const std::string failed = current_path_.empty() ? request_path_ : current_path_;
    Log("TextAccess: Process reports error " + std::to_string(error) + " for \"" + Rot13Wrap(failed) +
        "\": " + ex::ErrorCodeText(error));
    if (member_started_ && !current_path_.empty() && pending_member_.empty()) {
      // An archive damaged after some members: they keep their text (the
      // open one is closed as at the end of its text), and the archive
      // itself takes the error.
      NoteFailure(request_path_, ex::ErrorCodeText(error));
      if (error_callback_) error_callback_(request_item_, static_cast<int>(error));
      OnTextPiece(nullptr);
    } else {
      Fail(item_num_, static_cast<int>(error), ex::ErrorCodeText(error));
      ClearRequest();
    }
    if (IsFatalExtractorError(error)) {
      Log("TextAccess: Killing external process");
      KillProcess();
    }
  } else if (code > 128) {
    OnTextPiece(nullptr);
  }
  return true;
}

void TTextAccess::OnTextPiece(const std::string* data, const TPreparedPiece* prepared) {
  if (current_path_.empty()) return;
  if (data && data->size() > ex::kMaxPiece) return;
  text_ = std::move(carry_);
  carry_.clear();
  prepared_.reset();
  if (!data) {
    final_ = true;
    text_pending_ = true;
    FlushText();
    return;
  }
  size_t take = 0, rest = 0;
  CutTextPiece(*data, text_.size(), take, rest);
  // With nothing carried the text is exactly the bytes the reader thread
  // made ready.
  if (prepared && text_.empty() && prepared->take == take) prepared_ = prepared->text;
  text_.append(*data, 0, take);
  carry_.assign(*data, rest, std::string::npos);
  final_ = false;
  text_pending_ = true;
  FlushText();
}

void TTextAccess::FlushText() {
  if (!text_pending_) return;
  ITextAccessDatabase* db = Database();
  if (!db) {
    // The database went away: nothing can take the text any more.
    text_pending_ = false;
    ClearRequest();
    return;
  }
  if (!db->AcquireWriteToken()) {
    deadline_ = DeadlineKind::Hold;
    return;
  }
  if (!current_path_.empty()) {
    const int r = prepared_ ? db->AddPreparedToIndex(item_num_, final_, field_, *prepared_)
                            : db->AddMoreToIndex(item_num_, final_, field_, text_);
    prepared_.reset();
    text_.clear();
    if (r == 1 && !member_started_) RedoPath = current_path_;
    if (r == 0 && !final_) {
      if (pending_member_.empty()) RequestNext();
    } else {
      if (pending_member_.empty()) ++Successes;
      deadline_ = DeadlineKind::None;
      current_path_.clear();
      item_num_ = -1;
      carry_.clear();
    }
  }
  db->ReleaseWriteToken();

  if (!pending_member_.empty()) {
    member_started_ = true;
    const bool indexable = !use_extension_list_ || MemberIsIndexable(pending_member_);
    int new_item = -1;
    if (member_callback_ &&
        member_callback_(pending_member_, member_size_, indexable, new_item, member_date_)) {
      text_pending_ = false;
      current_path_ = pending_member_;
      item_num_ = new_item;
      pending_member_.clear();
      RequestNext();
    } else {
      deadline_ = DeadlineKind::Hold;
    }
    return;
  }
  text_pending_ = false;
}

void TTextAccess::OnMemberAnnounced(const std::string& data) {
  const bool well_formed = data.size() > 8 && data.back() == '\0' && data.find('\0', 8) == data.size() - 1;
  if (!member_callback_ || !archive_test_ || !archive_test_(request_path_) || !well_formed) {
    RequestNext();
    return;
  }
  member_date_ = PackedDateToDateTime(ex::GetU32(data, 0));
  member_size_ = ex::GetU32(data, 4);
  pending_member_ = data.substr(8, data.size() - 9);
  text_pending_ = true;
  OnTextPiece(nullptr);
}

void TTextAccess::Shutdown(int timeout_ms) {
  if (!process_) return;
  process_->Close(timeout_ms);
  process_.reset();
  window_known_ = false;
  ignore_stale_ = true;
}

// --- Installation ----------------------------------------------------------------

void ClearTextAccessSeams() {
  TConnectorSeams& seams = ConnectorSeams();
  seams.TextAccessIsBusy = nullptr;
  seams.TextAccessOnCopyData = nullptr;
  seams.TextAccessOnMessage = nullptr;
  seams.TextAccessOnAnswer = nullptr;
  seams.TextAccessHoldNewRequests = nullptr;
}

void InstallTextAccess(TTextAccess* access) {
  TConnectorSeams& seams = ConnectorSeams();
  if (!access) {
    ClearTextAccessSeams();
    return;
  }
  access->SetReplySink([](TScannerMessage m) { PostToScannerThread(std::move(m)); });
  if (!access->Extensions) access->Extensions = [] { return GetScannerVarConduit(false)->GetExtensions(); };
  seams.TextAccessIsBusy = [access] { return access->IsBusy(); };
  seams.TextAccessOnCopyData = [access](uintptr_t, uint32_t code, const std::string& data,
                                        const std::shared_ptr<void>& payload) -> intptr_t {
    return access->OnCopyData(code, data, payload) ? 1 : 0;
  };
  seams.TextAccessOnMessage = [access](uintptr_t wparam, intptr_t lparam) {
    access->OnProcessInit(wparam, lparam);
  };
  seams.TextAccessOnAnswer = [access](uintptr_t pid, int answer) {
    if (access->HasProcess() && static_cast<uintptr_t>(access->ProcessId()) == pid) access->OnRequestAnswer(answer);
  };
}

}  // namespace j8
