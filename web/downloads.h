#pragma once
// Background HTTP jobs, each on a thread of its own so the window never waits
// on the network: the fetch of a web results page into the main window's page
// buffer (or only a touch of the search engine, a "ping"), the download of a
// file with progress and cancel, and the update and message query whose
// answer is left in the main window's shared fields.
//
// Every request goes through the HTTP layer (platform/net): http and https
// only, certificates checked, redirects, sizes and stalls bounded, nothing
// at all while the no-network switch is on.
//
// Threads: the jobs run on their own threads and touch the main window only
// through TMainWindowNetState, each group of fields under its lock; callbacks
// they are given run on the job's thread (the caller marshals to the
// user-interface thread).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace j8 {

// The main window's places shared with the download threads.
struct TMainWindowNetState {
  // The results page being fetched, in lines.
  std::mutex page_lock;
  std::vector<std::string> page_buffer;
  // Why the last results page fetch stored nothing, for the window to show;
  // emptied when a page arrives.
  std::string page_error;
  std::function<void()> on_page_appended;  // the main window's page notice (any thread)

  // The update question and downloads.
  std::mutex UpdateCheckLock;
  std::string UpdateCheckResult;  // "", "0", "-", "*" or a download address
  int64_t UpdateSize = 0;         // bytes, from the answer
  std::string UpdateFileName;     // where the new version is downloaded
  bool DownloadActive = false;    // cleared by the window to cancel a download

  // A message page from the server.
  std::mutex HtmlMessageLock;
  bool MessagePending = false;
  std::string MessageCaption, MessageTitle, MessagePage, MessageHtml;
};

// The main window attaches its shared places while it exists (nullptr when it
// goes). Jobs take a reference for their whole run. Any thread.
void AttachMainWindowNetState(std::shared_ptr<TMainWindowNetState> state);
std::shared_ptr<TMainWindowNetState> MainWindowNetState();

// ---- addresses ----

struct TUrlParts {
  std::string url;  // the whole address as requested
  std::string host;
  int port = 0;
  std::string path;   // from the first "/" on ("/" when none)
  std::string extra;  // the query with its "?" (may be empty)
};
// Splits an address: "http://" is put in front of text without a scheme (an
// "https://" address stays as it is); a result longer than 2055 characters,
// a host longer than 256 characters, another scheme or an address the HTTP
// layer refuses gives false.
bool CrackUrl(std::string_view url, TUrlParts& out);

// ---- the results page ----

// The user agent of results page fetches.
inline constexpr const char* kPageUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0)";

// Appends `text` to the page buffer as the page fetch does: line breaks
// become CR LF (a lone CR or LF too) and the text joins the buffer's last
// line (a new line when the buffer is empty); then the page notice. Under
// the page lock.
void AppendToPageBuffer(TMainWindowNetState& state, std::string_view text);

// Decodes a results page answer: a body that begins with the gzip magic
// (31, 139) loses its 10-byte header and is inflated (raw deflate) as far as
// it is sound; any other body is the page as it is. `ok` is false when a
// gzip stream was broken (the page holds what was inflated before).
std::string DecodePageBody(std::string_view body, bool* ok = nullptr);

// One results page fetch on a thread of its own, which frees itself. With
// `no_store` the page is fetched and dropped (a ping). Otherwise, once an
// answer with a 2xx status came, the buffer is emptied when `clear_buffer`,
// one empty line is added, and the page is appended. A fetch that stores
// nothing (no network, a refused address, a failed or refused answer, a
// page over 16 MB) says why in the page error.
class TDownloadPageThread {
 public:
  // Starts the fetch; `on_terminate` (may be empty) runs on the thread at the
  // end. Nothing is fetched when the address cannot be split.
  static void Start(const std::string& url, bool clear_buffer, bool no_store, std::function<void()> on_terminate);
  // Runs the fetch on the calling thread (what Start's thread runs).
  static void Execute(const std::string& url, bool clear_buffer, bool no_store);
};

// Touches the search engine with `url` (a page fetch that stores nothing),
// unless the previous ping started less than 200,000 ms ago; the first call
// always starts one. True when one was started. User-interface thread.
bool PingSearchEngine(const std::string& url);
void ResetPingThrottleForTesting();

// ---- file downloads and the update query ----

// Options of the HTTP layer for these jobs; tests set the trust file.
void SetDownloadTrustFileForTesting(const std::string& ca_file);
// Ends every running job within about a second (the program closes), or
// allows jobs again.
void CancelAllDownloads(bool cancel);

// Fetches `url` (with "?" + `data` when data is given) into `sink`, 1024
// bytes at a time, while the main window exists and its DownloadActive flag
// stays set (it is set when the fetch starts; clearing it cancels). With
// `progress` the percentage count * 100 / total is reported after each
// piece; with `counter` it is set to -2 at the start, then to the count, and
// to -1 when a send or read fails. `max_bytes` bounds the body. Returns the
// bytes received and sets `complete` when the whole answer came with a 2xx
// status. Nothing is sent without a main window or with the no-network
// switch on.
int64_t HttpFetch(const std::string& url, const std::string& data, const std::function<bool(std::string_view)>& sink,
                  int64_t total, std::atomic<int>* counter, const std::function<void(int percent)>& progress,
                  uint64_t max_bytes, bool* complete);

// What the update query's answer `reply` means, applied to `state` as the
// download thread does: a message page ("<?xml": the message fields),
// "no new" (result "0"), "size:" n "file:" address (the size, the address as
// the result, and the target: `download_folder` + the address's last part),
// an empty answer (result "-"), anything else nothing. An address that the
// HTTP layer refuses, a size that is no number, or a file name that is not a
// plain name (letters, digits, ".", "_", "-"; at most 64) makes the answer a
// failure ("-") instead, so nothing is offered.
void ApplyUpdateReply(TMainWindowNetState& state, std::string_view reply, const std::string& download_folder);

class TDownloadFileThread {
 public:
  // Mode 0: downloads `url` into the file `target` (replaced), with
  // `progress` and `counter` as HttpFetch; then `on_finished` gets the target
  // name, or "" when the file could not be created or the download did not
  // complete (the partial file is removed). Mode 1: sends the update query
  // (`target` is the query data) and applies the answer to the main window's
  // fields, with downloads going to `download_folder`; `on_finished` gets "".
  struct Args {
    int mode = 0;
    std::string url;
    std::string target;
    std::string download_folder;  // mode 1
    std::function<void(int percent)> progress;
    std::atomic<int>* counter = nullptr;
    std::function<void(const std::string& file_name)> on_finished;
  };
  explicit TDownloadFileThread(Args args);
  // Waits for the thread to end.
  ~TDownloadFileThread();
  TDownloadFileThread(const TDownloadFileThread&) = delete;
  TDownloadFileThread& operator=(const TDownloadFileThread&) = delete;

  bool Finished() const { return finished_; }
  // Runs a job on the calling thread (what the thread runs).
  static void Execute(const Args& args);

 private:
  std::atomic<bool> finished_{false};
  std::unique_ptr<std::thread> thread_;
};

// ---- the add-to-favourites dialog's rules ----

// True when the lower-cased `url` starts with "http://" (or "https://"), does
// not end in ".", holds no "..", only characters from "!" to "~", and a ".".
bool IsValidFavoriteUrl(std::string_view url);
// What the dialog's OK makes of the edit's text: trimmed; with Ctrl held
// "http://www." + text + ".com"; otherwise "http://" in front unless the
// text starts with a scheme.
std::string FavoriteUrlFromText(std::string_view text, bool ctrl_held);

}  // namespace j8
