#pragma once
// The upload of the usage log: once a day, after the user's consent, the
// usage log is queued in "sendnow.log" and sent by a background thread as a
// gzip-compressed HTTP POST to the log server (its root from [General] Root,
// default the product's own); the server's reply must confirm the size it
// received, otherwise the queue stays with a note for the next attempt. An
// administrator can switch the upload off.
//
// Nothing is sent without consent: the consent form (or the remembered
// answer, when the user asked not to be asked again), and the upload switch
// (the HKCU value "UploadUsage", default "No", or the administrator's value).
//
// Threads: UploadUsageLog, the switch and the consent run on the main thread;
// TSendLogThread runs alone and writes "sendnow.log" only under LogLock.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace j8 {

inline constexpr const char* kDefaultLogServerRoot = "https://logs.j8.example";
inline constexpr const char* kMelvoLogServerRoot = "https://logs.melvo.example";

// [General] Root when a settings store exists, else the edition's default.
std::string GetLogUploadRoot();

// The upload switch. GetUploadUsage: the administrator's value
// (GeneralOptions / UploadUsage, in the registry only) when it exists, with
// `locked` telling whether that section may not be changed; otherwise the
// HKCU value "UploadUsage" is not "No" (default "No"), not locked.
bool GetUploadUsage(bool& locked);
bool IsUploadUsageOn();
void SetUploadUsage(bool enabled);

// The log text compressed as the log server expects: a 10-byte gzip header
// (1F 8B 08, flags 0, time 0, extra flags 0, system 3), raw deflate at level
// 9, the CRC-32 and length of the text (32-bit little-endian). Empty when
// compression fails.
std::string GzipForUpload(const std::string& text);

// Sends one log text. Created with the text (the log followed by "Upload
// attempt at " + the log time + CR LF), then Start. With the size check the
// reply must hold "size:" followed up to its end by the number of bytes
// sent, give or take 4: then "sendnow.log" is deleted; else three lines of
// failure are added to it. An empty reply changes nothing.
class TSendLogThread {
 public:
  TSendLogThread(const std::string& log_text, bool no_size_check, const std::string& server_root);
  // Asks the thread to end and waits for it.
  ~TSendLogThread();
  TSendLogThread(const TSendLogThread&) = delete;
  TSendLogThread& operator=(const TSendLogThread&) = delete;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Done() const { return done_; }
  // Waits up to `ms` for Done.
  bool WaitDone(int ms) const;
  // What the last attempt sent (bytes) and the size the server confirmed (-1: none).
  long long SentSize() const { return sent_size_; }
  long long ConfirmedSize() const { return confirmed_; }

  // Test hook: the trust file of the HTTPS layer.
  static void SetTrustFileForTesting(const std::string& ca_file);

 private:
  void Execute();

  std::string text_, root_;
  bool no_size_check_;
  std::atomic<bool> terminated_{false}, done_{false};
  std::atomic<long long> sent_size_{0}, confirmed_{-1};
  std::thread thread_;
};

// How the consent form is shown: the answer is true for Yes; `no_show_again`
// is the state of its "Do not show this message again." box; `log_copy` is
// the file the form's link opens (a copy of the usage log). The widget layer
// installs the form; without one (no display, tests) the answer is No.
using TLogConsentForm = std::function<bool(const std::string& log_copy, bool& no_show_again)>;
void SetLogConsentForm(TLogConsentForm form);

// Once a day (and at once for the uninstallation or a crash report): asks
// for consent and queues or sends the usage log, then begins a new usage
// session (unless `force`). Returns the send thread with `immediate`, else
// nothing (the queue is sent by SendNowLog).
std::unique_ptr<TSendLogThread> UploadUsageLog(bool immediate, bool force);

// The main window's send timer: unless a send runs, hands "sendnow.log" (when
// there is one) to a new send thread. The thread is kept here until the next
// call or ShutdownLogSender.
void SendNowLog();
// The running send thread (for the crash report's wait), or nullptr.
TSendLogThread* CurrentLogSender();
void ShutdownLogSender();

}  // namespace j8
