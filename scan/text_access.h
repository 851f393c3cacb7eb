#pragma once
// TTextAccess: the program's one client of the text-extraction process. It
// starts the process when the first file needs text, sends it one request at
// a time, collects the text pieces, cuts them at word boundaries and hands
// them to the engine as more text of the item just added, creates the items
// of archive members through the requester's callback, and recovers when the
// process reports an error, stops answering or dies.
//
// Thread: everything runs on the scanner thread (requests from the scanners'
// slices, replies through the scanner window); the object is created before
// the scanner thread uses it and destroyed after it stopped. The process's
// reader thread only posts messages.
//
// Log lines go to the "TextAccess" scan log as the time of day, ": " and the
// text.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extractor/protocol.h"
#include "scan/scanner_host.h"
#include "scan/text_access_process.h"

namespace j8 {

// The engine's side of the text a request collects: a write token and the
// appending of text to a field of an item added with "more to come".
class ITextAccessDatabase {
 public:
  virtual ~ITextAccessDatabase() = default;
  // Takes the database's write token; false when none is free now.
  virtual bool AcquireWriteToken() = 0;
  // Appends UTF-8 `text` to `field` of `item_num`; `final_add` closes the
  // item. Answers 0 when the engine kept the text, 1 when it kept nothing.
  virtual int AddMoreToIndex(int item_num, bool final_add, int field, const std::string& text) = 0;
  virtual void ReleaseWriteToken() = 0;

  // AddMoreToIndex in two halves. PrepareText splits and folds the words of
  // `text` on the calling thread, any thread, without the token; null when
  // the database cannot (the text then goes to AddMoreToIndex).
  // AddPreparedToIndex then adds them, with the token, as AddMoreToIndex
  // adds the text.
  class TPrepared {
   public:
    virtual ~TPrepared() = default;
  };
  virtual std::shared_ptr<TPrepared> PrepareText(const std::string& text) {
    (void)text;
    return nullptr;
  }
  virtual int AddPreparedToIndex(int item_num, bool final_add, int field, TPrepared& text) {
    (void)item_num, (void)final_add, (void)field, (void)text;
    return 1;
  }
};

using TArchiveTest = std::function<bool(const std::string& path)>;
// Creates the item of an archive member; answers false when it cannot now
// (the member stays pending and is tried again at the next FlushText).
using TMemberCallback = std::function<bool(const std::string& member_path, int64_t size, bool indexable,
                                           int& item_num, TDateTime date)>;
using TErrorCallback = std::function<void(int item_num, int error_code)>;
using TAbandonCallback = std::function<void(int item_num, const std::string& path)>;

constexpr int kTextAccessOwners = 12;

class TTextAccess {
 public:
  TTextAccess();
  // Ends our process if it still runs (waits at most 3000 ms for it).
  ~TTextAccess();
  TTextAccess(const TTextAccess&) = delete;
  TTextAccess& operator=(const TTextAccess&) = delete;

  // Starts a request for one file: text goes to `field` of `item_num` in
  // database `db_id`. Mode 1 extracts with the document filters, any other
  // mode reads the file as plain text; `high_bit` marks a file whose bytes are
  // complemented. False (and Failures += 1) while disabled or while a reply
  // is awaited; false also when the request could not be sent (after the
  // error callback).
  bool ExtractText(int db_id, int owner, int field, const std::string& path, int item_num, uint8_t mode,
                   TArchiveTest archive_test, TMemberCallback member_callback, TErrorCallback error_callback,
                   bool high_bit, bool use_extension_list);
  // A reply is awaited (or text is held for a write token). A passed
  // deadline, or a process that died, is handled first (then false).
  bool IsBusy();
  // Hands buffered text to the engine and starts a pending archive member.
  void FlushText();
  // Before a requester works: drops another owner's request (calling that
  // owner's abandon callback while a reply is awaited).
  void SwitchOwner(int owner);
  // Tells the process to drop the current file and clears the request.
  void Abort();
  void ClearRequest();

  // The scanner window's handlers: the process announced itself (LParam =
  // its id), and a copy-data reply with a code above 128 (always true).
  void OnProcessInit(uintptr_t wparam, intptr_t lparam);
  // The process refused (`answer`, not 1) the request sent without waiting.
  void OnRequestAnswer(int answer);
  // `payload` is what the reader thread made ready for the reply.
  bool OnCopyData(uint32_t code, const std::string& data, const std::shared_ptr<void>& payload = nullptr);

  // Ends our process: asks it to close, waits up to `timeout_ms`, then kills
  // it. Only the child this object started is ever ended.
  void Shutdown(int timeout_ms);

  // ---- configuration (set before the scanner thread uses the object) ----
  // The program to start; default AppDir + "/textExtractor".
  std::string ProgramPath;
  // Its working folder (empty: ours).
  std::string WorkingFolder;
  // Time the process has for each answer and reply, and for its first
  // message after the start.
  int ReplyTimeoutMs = 20000;
  // A process still runnable when a reply (or its first message) is due
  // (busy, or waiting for a processor under load; a helper program it waits
  // for counts as its own) gets more time while it has used less than this
  // much processor time since it was asked; beyond it, its own processor
  // limits end it or its helper with an error code. So the limits agree: a
  // process is given up for lost only when it is stuck, never because it
  // waits.
  int ReplyCpuBudgetMs = static_cast<int>(extract::kCpuSecondsPerAnswer + extract::kHelperCpuSeconds) * 1000;
  // The database of an id; null when it no longer exists.
  std::function<ITextAccessDatabase*(int db_id)> DatabaseFromId;
  // The content extension list (lower-case extensions each followed by "|").
  std::function<std::string()> Extensions;
  // Whether a member's extension is in the content list; default: its
  // lower-cased extension followed by "|" occurs in Extensions().
  std::function<bool(const std::string& path)> IsIndexedExtension;
  std::array<TAbandonCallback, kTextAccessOwners> AbandonCallbacks;
  // The words of each longer piece are split and folded on the process's
  // reader thread (the database's PrepareText), so that the scanner thread
  // only adds them; with several processes their words are made ready at
  // once. Set before the first request.
  bool PrepareOffThread = false;
  // Where the process's replies go; default the scanner thread's queue.
  void SetReplySink(TTextReplySink sink) { sink_ = std::move(sink); }
  // Tests: another way of starting the process.
  void SetLauncher(std::unique_ptr<ITextExtractorLauncher> launcher);

  // ---- state ----
  bool Enabled() const { return enabled_; }
  bool HasProcess() const { return process_ != nullptr; }
  pid_t ProcessId() const { return process_ ? process_->Id() : -1; }
  const std::string& CurrentPath() const { return current_path_; }
  int ItemNum() const { return item_num_; }
  // Why the last request failed, for the requesters' log lines: the file
  // (masked as the client's log masks paths) and the cause in words, set
  // before the error callback runs or a request is refused.
  const std::string& LastFailure() const { return last_failure_; }

  // A file whose text the engine refused; the file scanner takes and empties it.
  std::string RedoPath;
  int Successes = 0;
  int Failures = 0;

  // Tests: the bytes waiting for the next piece.
  const std::string& CarryForTesting() const { return carry_; }

 private:
  enum class DeadlineKind { None, Hold, At };

  void Log(const std::string& text);
  bool StartProcess();
  bool SendRequest();
  // Logs a refused request and ends the process.
  void RefuseRequest(int answer);
  void RequestNext();
  void KillProcess();
  void SetDeadline();
  bool ProcessIsWorking();
  void HandleTimeOut();
  void Fail(int item_num, int code, const std::string& cause);
  void NoteFailure(const std::string& path, const std::string& cause);
  struct TPreparedPiece;
  void OnTextPiece(const std::string* data, const TPreparedPiece* prepared = nullptr);
  void OnMemberAnnounced(const std::string& data);
  ITextAccessDatabase* Database();
  bool MemberIsIndexable(const std::string& path);
  // The sink the process's reader thread calls: with PrepareOffThread it
  // makes each piece's words ready before passing the reply on.
  TTextReplySink ReaderSink();

  std::unique_ptr<ITextExtractorLauncher> launcher_;
  std::unique_ptr<ITextExtractorProcess> process_;
  TTextReplySink sink_;
  bool window_known_ = false;
  // After a kill, replies of the dead process may still wait in the queue:
  // they are ignored until the next process announces itself.
  bool ignore_stale_ = false;
  bool enabled_ = true;
  DeadlineKind deadline_ = DeadlineKind::None;
  uint64_t deadline_tick_ = 0;
  // The process's processor time when the reply now awaited was asked for.
  bool cpu_known_ = false;
  uint64_t cpu_at_ask_ = 0;
  uint64_t activity_tick_ = 0;  // when cpu_at_ask_ was read, of which process
  pid_t activity_pid_ = -1;
  std::string last_failure_;

  std::string request_path_;
  std::string current_path_;
  int item_num_ = -1;
  int request_item_ = -1;  // the requested file's own item (an archive's, while its members are read)
  int db_id_ = -1;
  int owner_ = -1;
  int field_ = -1;
  uint8_t mode_ = 0;
  bool high_bit_ = false;
  bool use_extension_list_ = false;
  bool final_ = false;
  bool member_started_ = false;
  bool text_pending_ = false;
  TArchiveTest archive_test_;
  TMemberCallback member_callback_;
  TErrorCallback error_callback_;

  TDateTime member_date_ = 0;
  int64_t member_size_ = 0;
  std::string pending_member_;
  std::string text_;   // the text handed to the engine next
  std::string carry_;  // the tail of the last piece, kept for the next one

  // text_'s words, made ready on the reader thread; null: the engine splits
  // them as it adds the text.
  std::shared_ptr<ITextAccessDatabase::TPrepared> prepared_;
  // The database the reader thread prepares for (the request's), or none.
  std::shared_ptr<std::atomic<ITextAccessDatabase*>> prepare_db_ =
      std::make_shared<std::atomic<ITextAccessDatabase*>>(nullptr);
};

// Cuts one piece behind `carry` bytes already buffered: answers how many
// bytes of `piece` are handed on now (`take`) and where the rest starts
// (`rest`). The cut falls on the last delimiter (ASCII white space, NUL or
// ASCII punctuation) among the bytes that fit in one buffer, and the
// delimiter itself is dropped; a piece without one is cut at the last UTF-8
// character boundary that fits, and nothing is dropped.
void CutTextPiece(const std::string& piece, size_t carry, size_t& take, size_t& rest);

// The packed file-system date and time of a member as a TDateTime; each part
// limited to its largest value; 0 when it is no valid date.
TDateTime PackedDateToDateTime(uint32_t packed);

// The error codes after which the process is restarted.
bool IsFatalExtractorError(uint32_t code);

// Installs `access` as the scanner window's text-extraction client (the
// connector seams) with its replies going to the scanner thread's queue and
// the extension list read from the scanner's conduit copy; nullptr removes it.
void InstallTextAccess(TTextAccess* access);
// Removes whatever client the seams hold.
void ClearTextAccessSeams();

}  // namespace j8
