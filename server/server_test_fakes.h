/*
 * Stands in for the index with three fixed items held in memory, and lets a test steer and observe
 * the server. Search filters the items, notes its arguments in the Last... fields and hands the
 * matches with their terms to a FakeResults, which then answers by row and marks hits. Tests fill
 * the public maps before the server asks for an item. ConvertToText blocks on a condition variable
 * until ReleaseConversions, so a test can hold a conversion open for as long as it needs.
 */
#pragma once
// A backend for the server's tests: saved searches "Files" (visible columns
// Name and Folder, a hidden Size) and "Email", items 11, 12 and 13, a search
// that keeps the items whose cells hold every term (ignoring case), and hits
// found as plain substrings.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/wide_string.h"
#include "server/server_backend.h"

namespace j8::testing {

// Folds ASCII letters only and keeps the length, so a position found in the folded text is also
// right in the original.
inline std::u16string FoldU16(std::u16string s) {
  for (char16_t& c : s)
    if (c < 128) c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
  return s;
}

class FakeResults : public IServerResults {
 public:
  FakeResults(std::vector<int32_t> items, std::vector<TServerTerm> terms)
      : items_(std::move(items)), terms_(std::move(terms)) {}
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  // A row outside 0 to Count() - 1 gives -1 instead of reading past the vector.
  int32_t Item(int32_t row) override { return row >= 0 && row < Count() ? items_[static_cast<size_t>(row)] : -1; }
  std::vector<TServerTermHits> Hits(int32_t field, const std::u16string& text) override {
    std::vector<TServerTermHits> out;
    const std::u16string folded = FoldU16(text);
    for (const TServerTerm& t : terms_) {
      // -1 on either side means any field, so a term is skipped only when both name a field and
      // the two differ.
      if (t.Field != -1 && field != -1 && t.Field != field) continue;
      const std::u16string w = FoldU16(plat::Utf8ToWide(t.Text));
      TServerTermHits h;
      h.ColorRGB = 0xffff00;
      // Stepping by one character finds overlapping hits, and positions count from 1: "aa" in
      // "aaa" gives 1 and 2. An empty term is stopped here, since find would match it everywhere;
      // it still gets its entry, with no hits.
      for (size_t p = folded.find(w); !w.empty() && p != std::u16string::npos; p = folded.find(w, p + 1))
        h.Hits.push_back({static_cast<int32_t>(p + 1), static_cast<int32_t>(w.size()), 3});
      out.push_back(std::move(h));
    }
    return out;
  }

 private:
  std::vector<int32_t> items_;
  std::vector<TServerTerm> terms_;
};

class FakeBackend : public IServerBackend {
 public:
  FakeBackend() {
    rows_[11] = {"alpha.txt", "/docs", "10"};
    rows_[12] = {"say \"hi\" <now>.html", "/web", "20"};
    rows_[13] = {"gamma.png", "/pics", "30"};
  }
  std::vector<std::string> SavedSearchNames() override { return {"Files", "Email"}; }
  std::optional<TServerSearch> FindSearch(const std::string& name) override {
    if (name != "Files" && name != "Email") return std::nullopt;
    TServerSearch s;
    s.Name = name;
    s.TabId = name == "Files" ? 0 : 2;
    s.DbId = 100;
    s.Columns = {{"Name", 2, 200, true, ""}, {"Folder", 3, 150, true, ""}, {"Size", 4, 60, false, ""}};
    s.Sort = SortKeys;
    return s;
  }
  std::unique_ptr<IServerResults> Search(const TServerSearch&, const std::vector<TServerTerm>& terms, bool sorted, int32_t field,
                                         bool descending, bool run) override {
    LastTerms = terms;
    // -2 records an unsorted search, which keeps it apart from any field number passed with
    // `sorted`.
    LastSortField = sorted ? field : -2;
    LastDescending = descending;
    std::vector<int32_t> items;
    if (run)
      for (const auto& [item, cells] : rows_) {
        // Without terms this stays true, so every item matches. The term's Field plays no part
        // here.
        bool all = true;
        for (const TServerTerm& t : terms) {
          std::string joined;
          // The tab after each cell keeps a term from matching across two cells: "txt/docs" does
          // not find alpha.txt in /docs.
          for (const std::string& c : cells) joined += c + "\t";
          std::string lower = joined, term = t.Text;
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          for (char& c : term) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          all = all && lower.find(term) != std::string::npos;
        }
        if (all) items.push_back(item);
      }
    // The map yields items in ascending number, so descending gives 13, 12, 11 whatever the sort
    // field is.
    if (descending) std::reverse(items.begin(), items.end());
    return std::make_unique<FakeResults>(items, terms);
  }
  std::string ColumnText(const TServerSearch&, const std::string& column, int32_t item) override {
    auto it = rows_.find(item);
    if (it == rows_.end()) return "";
    // Any name other than Name or Folder reads the third cell, the size.
    const int k = column == "Name" ? 0 : column == "Folder" ? 1 : 2;
    return it->second[static_cast<size_t>(k)];
  }
  bool IsValid(int32_t, int32_t item) override { return rows_.count(item) != 0 || Files.count(item) != 0; }
  // A test's entry in Kinds wins; otherwise the item takes the kind of the search it was found in.
  int ItemKind(const TServerSearch& s, int32_t item) override { return Kinds.count(item) ? Kinds[item] : s.TabId; }
  std::string ItemFile(int, int32_t item, bool& temporary) override {
    temporary = false;
    return Files.count(item) ? Files[item] : "";
  }
  std::string PreviewHtml(int, int32_t item) override { return Previews.count(item) ? Previews[item] : ""; }
  std::string TableRowHtml(const TServerSearch&, int32_t) override { return ""; }
  bool LaunchItem(int, int32_t item) override {
    Launched.push_back(item);
    return true;
  }
  TServerConversionText ConvertToText(const std::string& path, const std::atomic<bool>& cancel) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a test can see that a conversion has begun while it is still
    // blocked.
    ++Conversions;
    cv_.wait(lock, [&] { return released_ || cancel; });
    TServerConversionText t;
    t.Error = ConversionError;
    t.Text = "text of " + std::filesystem::path(path).filename().string() + " with hello inside";
    return t;
  }
  // Lets the conversions finish.
  void ReleaseConversions() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so a conversion cannot test the flag, miss the notification and then
      // sleep. It is never reset: later conversions pass without waiting.
      released_ = true;
    }
    cv_.notify_all();
  }

  std::vector<std::pair<int32_t, bool>> SortKeys;
  std::vector<TServerTerm> LastTerms;
  int32_t LastSortField = -2;
  bool LastDescending = false;
  std::map<int32_t, std::string> Files;
  std::map<int32_t, int> Kinds;
  std::map<int32_t, std::string> Previews;
  std::vector<int32_t> Launched;
  std::atomic<int> Conversions{0};
  int ConversionError = 0;

 private:
  std::map<int32_t, std::vector<std::string>> rows_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

}  // namespace j8::testing
