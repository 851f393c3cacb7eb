#pragma once
// The main form's side of a browser pool: the web and favourites tabs show
// their rows as web pages, preloaded around the selected row in hidden
// browsers. The pool itself lives with the browser code outside the window
// library; the program hands the form a factory that makes one.
//
// Items are keyed (the web tab: the row number as text; favourites: the item
// number as text); every call with a key the pool does not hold does nothing
// or answers the empty value.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace j8 {

class IWebPageView;

// What the pool tells its tab, each with the item's key.
struct TMultiBrowserEvents {
  std::function<void(const std::string& key)> OnNavigated;         // a page of the item was committed
  std::function<void(const std::string& key)> OnDocumentComplete;  // the item's page is complete
  std::function<void(const std::string& key)> OnSlotReleased;      // the item's browser was given back
  std::function<void(const std::string& key)> OnProgress;          // progress changed or a snapshot was taken
  std::function<void(const std::string& key, int command)> OnCommandStateChange;  // 1 forward, 2 back
  std::function<void(const std::string& key)> OnSelected;          // after every effective selection
};

class IMultiBrowser {
 public:
  virtual ~IMultiBrowser() = default;
  // The widget the browsers are shown in (the form places it in the preview
  // area).
  virtual QWidget* Widget() = 0;
  // Once: at most `maxActive` items load at a time, `maxBrowsers` browsers.
  virtual void Init(int maxActive, int maxBrowsers) = 0;
  virtual void SetEvents(TMultiBrowserEvents events) = 0;
  // False: nothing is shown and nothing more is preloaded.
  virtual void SetActive(bool active) = 0;

  // Items: lists of the same length (otherwise nothing changes).
  virtual void SetItems(const std::vector<std::string>& urls, const std::vector<std::string>& keys) = 0;
  // The same, keeping the pages of keys that stay and the selected key.
  virtual void UpdateItems(const std::vector<std::string>& urls, const std::vector<std::string>& keys) = 0;
  virtual void Clear() = 0;
  virtual void RenameItem(const std::string& oldKey, const std::string& newKey) = 0;
  // The item loads only while selected.
  virtual void SetNoPreload(const std::string& key) = 0;

  virtual void Select(int32_t index) = 0;
  virtual void SelectByKey(const std::string& key) = 0;

  virtual int32_t Count() const = 0;
  virtual int32_t IndexOfKey(const std::string& key) const = 0;
  virtual std::string GetUrlByKey(const std::string& key) const = 0;
  virtual int GetProgressByKey(const std::string& key) const = 0;
  virtual bool IsLoadedByKey(const std::string& key) const = 0;
  virtual bool HasSnapshotByKey(const std::string& key) const = 0;
  virtual bool CanGoBackByKey(const std::string& key) const = 0;
  virtual bool CanGoForwardByKey(const std::string& key) const = 0;
  virtual std::string GetSelectedKey() const = 0;
  // The address the item's browser shows ("" without a browser).
  virtual std::string LocationByKey(const std::string& key) const = 0;
  // The item's page as text, given to `done` later ("" without a page).
  virtual void PageTextByKey(const std::string& key, std::function<void(const std::string& text)> done) = 0;

  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void RefreshSelected() = 0;
  virtual void RefreshAll() = 0;
  virtual void RepaintSelected() = 0;
  // The selected browser goes to `url` (with no selection, the first one).
  virtual void Navigate(const std::string& url) = 0;
  virtual void DropSnapshots() = 0;
  // The keyboard focus goes into the selected page.
  virtual void FocusSelected() = 0;
  // The selected browser's page for the window's commands (address, title,
  // printing); it answers no page while nothing is selected.
  virtual IWebPageView* SelectedPage() = 0;
};

// Makes a pool whose widgets are children of `parent`.
using TMultiBrowserFactory = std::function<std::unique_ptr<IMultiBrowser>(QWidget* parent)>;

// How many browsers a pool gets: one per 2 MB of the [General]
// "PercentageRamForBrowsers" (12) share of `physicalMemory` bytes, kept
// within 5 to 32, unless [General] "MaxBrowsersPerMultibrowser" says.
int GetMaxBrowsersPerPool(uint64_t physicalMemory);
// The machine's physical memory in bytes.
uint64_t PhysicalMemoryBytes();
// How many items load at a time: [General] "MaxActiveBrowsers" (2).
int GetMaxActiveBrowsers();

}  // namespace j8
