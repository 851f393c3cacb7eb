#pragma once
// The server's commands: the dispatch of a request's command ("j8",
// "search", "results", "contents", "wait", "file" and static files), the
// pages built from the templates of the program's "server" folder, the
// contents of items with their hits marked, and the conversion of documents
// to pages (their text read by the confined extraction process on a worker
// thread, at most a few at a time).
//
// Pages that show index content or act on the desktop are answered only
// with the run's token (TDispatchContext::TokenOk); the pictures, styles and
// scripts of the "server" folder are public.
//
// Thread: the user-interface thread (the conversion workers touch only their
// own TConversion).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/http_protocol.h"
#include "server/server_backend.h"

namespace j8 {

struct TServerPagesSettings {
  std::string AppDir;      // the templates lie in AppDir + "/server/"
  std::string TempFolder;  // conversions go to TempFolder + "sN/"
  std::string UrlPrefix = "j8";
  bool RequireUserName = false;
  std::string UserName;
  size_t MaxRunningConversions = 2;
  // A conversion is dropped (its folder removed) this long after its start.
  std::chrono::milliseconds ConversionLifetime{864000};
};

// One document conversion: its text is read on a worker thread and written
// as TempFolder + Folder + "/out.html".
class TConversion {
 public:
  ~TConversion();
  std::string SearchName;
  int32_t Item = 0;
  std::string Folder;  // "s1", "s2", ...
  std::string Source;
  std::string Output;
  std::chrono::steady_clock::time_point Start;
  int Number = 0;  // the "handle" the log names
  // Still recorded as running (cleared by Poll once the worker is done).
  bool Recorded = true;
  bool Started = false;
  std::atomic<bool> Done{false};
  std::atomic<int> ExitCode{259};
  std::atomic<bool> Cancel{false};
  std::thread Worker;
};

struct TDispatchContext {
  bool TokenOk = false;
  std::time_t IfModifiedSince = 0;  // 0: none
};

struct TPageAnswer {
  enum TKind { Respond, Park, NoAnswer };
  TKind Kind = Respond;
  THttpResponse Response;
  std::shared_ptr<TConversion> Conversion;  // Park: what the wait waits for
};

class TServerPages {
 public:
  using TLog = std::function<void(const std::string& text)>;
  TServerPages(IServerBackend& backend, TServerPagesSettings settings, TLog log);
  ~TServerPages();  // cancels the conversions and waits for their workers

  TPageAnswer Dispatch(const TCommand& command, const TDispatchContext& context);

  // Finishes and starts conversions, drops expired ones. Answers the
  // conversions whose parked waits can be answered now (done) and those to
  // close without an answer (expired), through the two callbacks.
  void Poll(const std::function<void(const TConversion&)>& done,
            const std::function<void(const TConversion&)>& expired);
  const std::vector<std::shared_ptr<TConversion>>& Conversions() const { return conversions_; }
  std::shared_ptr<TConversion> FindConversion(const std::string& search, int32_t item) const;
  // The picture a finished wait is answered with.
  THttpResponse WaitDoneResponse();
  // Test hook: the conversions' clock.
  std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };

 private:
  TPageAnswer SearchPage(const TCommand& c);
  TPageAnswer Results(const TCommand& c);
  TPageAnswer Contents(const TCommand& c);
  TPageAnswer Wait(const TCommand& c);
  TPageAnswer StaticFile(const std::string& name, const TDispatchContext& context);
  TPageAnswer Convert(const TCommand& c, const TServerSearch& s, const std::string& source, int kind);
  TPageAnswer ProgressPage(const TCommand& c, const std::string& search, int32_t item);
  // SendFile: the file's bytes (hits marked with `results` when given);
  // `conditional` answers 304 for an unchanged file.
  TPageAnswer SendFile(const std::string& path, IServerResults* results, bool conditional,
                       std::time_t ifModifiedSince, bool itemContent);
  std::string ReadTemplate(const std::string& name);
  std::vector<TServerTerm> Terms(const TCommand& c, const TServerSearch& s, bool columnTerms);
  std::string SearchName(const TCommand& c);
  // The request's saved search, after the account check; nullopt with the
  // refusal to answer.
  std::optional<TServerSearch> RequestSearch(const TCommand& c, TPageAnswer& refusal);
  bool AccountOk(const TCommand& c) const;
  void StartWorker(TConversion& conv);

  IServerBackend& backend_;
  TServerPagesSettings settings_;
  TLog log_;
  std::vector<std::shared_ptr<TConversion>> conversions_;
  int counter_ = 0;
  struct TTemplate {
    std::string Text;
    int64_t MTime = 0, MTimeNs = 0, Size = -1;
  };
  std::map<std::string, TTemplate> templates_;
};

// Marks the hits of `results`' terms for `field` in a page: every hit's text
// is wrapped in '<span style="background-color:#rrggbb"><a name="_j8_m_N">'
// ... "</a></span>", N counted 000001, 000002, ... in page order. Text in
// tags is never marked; a hit that starts inside the previous one is
// skipped.
std::string MarkHitsInHtml(const std::string& html, IServerResults& results, int32_t field);

// The headers of a page that shows an item's own content: it runs in a
// sandbox (no scripts, no cookies of the server's origin), loads nothing
// from elsewhere and is never sniffed as another type.
std::vector<std::string> ItemContentHeaders();

// Default saved-search name of a tab: 0 "Files", 2 "Email", 3
// "Attachments", 6 "Contacts", others "".
std::string DefaultSearchName(int32_t tab);

}  // namespace j8
