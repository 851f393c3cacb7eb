#pragma once
// The web tab's search engine: the address of its results page for a query,
// and the parser that turns that page into result records (sponsored results
// first, then ordinary ones) and the address of the next page.
//
// The engine's address is the setting [General] "WebSearchServer" (default
// kDefaultWebSearchServer; tests point it at a loopback server). The parser
// reads the page as bytes with plain, case-sensitive text searches: each
// result's block is cut out once and the scan moves on past it, so a page of
// any size and any nesting is read in one linear pass; the texts it hands
// back are valid UTF-8 (a malformed byte becomes U+FFFD).
//
// Thread: the engine object is created and used on the user-interface thread
// (it reads the settings store); the parser itself touches no shared state.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

namespace j8 {

struct TMainWindowNetState;

inline constexpr const char* kDefaultWebSearchServer = "http://search.j8.example";
// The engine's page-translation host: a result block that names it is read
// from just after the name's first character.
inline constexpr const char* kWebSearchTranslateHost = "translate.search.j8.example";

// [General] "WebSearchServer": an address with scheme, host and optional
// port ("http://" is put in front of text without a scheme; a trailing "/"
// is dropped). Main thread.
std::string GetWebSearchServer();
// [General] "MaxWebResults" (default 30; at least 1). Main thread.
int GetMaxWebResults();

// One parsed result.
inline constexpr int32_t kWebResultOrdinary = 0;
inline constexpr int32_t kWebResultSponsored = 2;
struct GoogleResult {
  int32_t Id = 0;           // running number within its kind, from 0
  std::string URL;          // the address without its "http://"
  std::string CachedLink;   // the cached copy's address without "http://" (ordinary results)
  std::string Summary;      // plain text
  std::string Title;        // plain text
  std::string AltURL;       // empty when parsed; when set, opened instead of URL
  std::string SizeText;     // "- " + number + "k -"
  int32_t Spare = 0;        // not used by the parser
  bool ShowCached = false;  // when set, CachedLink is opened
  std::string RedirectURL;  // sponsored results: the engine's redirect to the address
  int32_t Kind = kWebResultOrdinary;
};

// The number in SizeText (between its second character and the "k") times
// 1024; 0 when it cannot be read.
int GetGoogleResultSize(const GoogleResult& result);

class TWebSearch {
 public:
  explicit TWebSearch(int32_t engine_id) : EngineID(engine_id) {}
  virtual ~TWebSearch() = default;
  TWebSearch(const TWebSearch&) = delete;
  TWebSearch& operator=(const TWebSearch&) = delete;

  // The id; a negative id raises ERangeError.
  int32_t GetEngineID() const;
  // The results page address of an escaped query.
  virtual std::string GetSearchURL(const std::string& query) = 0;
  virtual std::string GetHostName() = 0;
  // Appends the page's records to `results`; `next_page_url` is the address
  // of the next results page, or empty.
  virtual void ParseResults(std::string_view page, std::vector<GoogleResult>& results,
                            std::string& next_page_url) = 0;

  int32_t EngineID;
};

class TGoogle : public TWebSearch {
 public:
  // `server` as GetWebSearchServer gives it.
  explicit TGoogle(int32_t engine_id, std::string server = GetWebSearchServer());

  // server + "/search?num=" + MaxWebResults + "&hl=en&lr=&ie=UTF8&oe=UTF8&q="
  // + query (already escaped).
  std::string GetSearchURL(const std::string& query) override;
  // The server's host (with its port when it names one).
  std::string GetHostName() override;
  // At most `max_results` records of each kind (GetMaxWebResults() when 0).
  void ParseResults(std::string_view page, std::vector<GoogleResult>& results,
                    std::string& next_page_url) override;
  void ParseResults(std::string_view page, std::vector<GoogleResult>& results, std::string& next_page_url,
                    int max_results);

  const std::string& Server() const { return server_; }
  // The value the header bar read when it was created; the search address
  // carries it.
  int MaxWebResults = 30;

 private:
  std::string server_;
};

// The one engine of the run for ids 0 to 3 (a TGoogle with engine id 2,
// created at the first call); an id of 4 or more raises Exception("BUG:
// Invalid engine ID passed to GetSearchEngine"). Main thread.
TWebSearch& GetSearchEngine(uint32_t id);
// Forgets the engine, so the next call makes a new one from the settings
// (tests).
void ResetSearchEngineForTesting();

// Parses the pages of the window's page buffer (copied under its lock)
// from page `first_page` on with `engine`, appending records; the last
// page's next-page address wins. Answers the number of pages the buffer
// held.
size_t ParseResultsPages(TMainWindowNetState& state, TWebSearch& engine, std::vector<GoogleResult>& results,
                         std::string& next_page_url, size_t first_page = 0);

}  // namespace j8
