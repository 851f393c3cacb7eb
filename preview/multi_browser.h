#pragma once
// TMultiBrowser: the browser pool of a web or favourites tab. It keeps one
// item per result row (address and key), gives browser slots to the selected
// item and to the items around it, prefetches each slot's page with its
// TWebLoader, lets the browser render the page behind a cover and brings the
// selected item's browser to the front. Pages with active content are
// rendered once, photographed, and their browser given back. At most
// ActiveCount items load at once; a slot's browser and page exist only while
// the slot shows an item, so released slots cost nothing.
//
// The pages are real web pages: JavaScript on, but a page may go only to
// http and https addresses (mailto: goes to the mail program, from the shown
// page after a click), never to local files; every other scheme is refused
// and logged. Pop-up windows open (in the same browser) only within a second
// of a click, Enter or Space in the shown page. What a page downloads goes to
// the downloads folder through the download layer, never run.
//
// Thread: the user-interface thread; only the loaders' workers run elsewhere.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window/window.h"
#include "ui/main/multi_browser_host.h"

class QLabel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace j8 {

class TWebLoader;
class TPoolPage;
class TPoolRequestGate;
class TDownloadFileThread;

struct SUrlInfo {
  std::string URL;
  int32_t Index = 0;
  std::string Key;
  int32_t Slot = -1;
  int Progress = 0;
  double LastProgressTime = 0;  // seconds of the steady clock; 0: no report yet
  bool CanGoBack = false, CanGoForward = false;
  double LoadStartTime = 0;  // never set: the stall test reads it while a prefetch runs
  bool NeedsLogin = false, ActiveContent = false, InstantRefresh = false;
  bool NoPreload = false;
};

// The preload window of a selection: `browsers` browsers around `selected` of
// `count` items, an odd one after it, unused ones moved to the other end.
void PreloadWindow(int browsers, int count, int selected, int& first, int& last);

class TMultiBrowser : public QObject, public IMultiBrowser {
 public:
  // The browsers go into a panel of ours, a child of `parent`.
  explicit TMultiBrowser(QWidget* parent);
  ~TMultiBrowser() override;

  // ---- IMultiBrowser ----
  QWidget* Widget() override;
  void Init(int maxActive, int maxBrowsers) override;
  void SetEvents(TMultiBrowserEvents events) override { events_ = std::move(events); }
  void SetActive(bool value) override;
  void SetItems(const std::vector<std::string>& urls, const std::vector<std::string>& keys) override;
  void UpdateItems(const std::vector<std::string>& urls, const std::vector<std::string>& keys) override;
  void Clear() override;
  void RenameItem(const std::string& oldKey, const std::string& newKey) override;
  void SetNoPreload(const std::string& key) override;
  void Select(int32_t index) override;
  void SelectByKey(const std::string& key) override;
  int32_t Count() const override;
  int32_t IndexOfKey(const std::string& key) const override;
  std::string GetUrlByKey(const std::string& key) const override;
  int GetProgressByKey(const std::string& key) const override;
  bool IsLoadedByKey(const std::string& key) const override;
  bool HasSnapshotByKey(const std::string& key) const override;
  bool CanGoBackByKey(const std::string& key) const override;
  bool CanGoForwardByKey(const std::string& key) const override;
  std::string GetSelectedKey() const override;
  std::string LocationByKey(const std::string& key) const override;
  void PageTextByKey(const std::string& key, std::function<void(const std::string&)> done) override;
  void GoBack() override;
  void GoForward() override;
  void RefreshSelected() override;
  void RefreshAll() override;
  void RepaintSelected() override;
  void Navigate(const std::string& url) override;
  void DropSnapshots() override;
  void FocusSelected() override;
  IWebPageView* SelectedPage() override;

  // ---- for tests and the bench ----
  QWebEngineView* BrowserByKey(const std::string& key) const;
  QWebEngineView* SelectedBrowser() const;
  bool Active() const { return active_; }
  int SlotCount() const { return slot_count_; }
  int ActiveCount() const { return active_count_; }
  // The slot states (see the .cpp) and how many items are loading now.
  int SlotState(int slot) const;
  int LoadingCount() const;
  const std::vector<int32_t>& LoadOrder() const { return load_order_; }
  int32_t WindowFirst() const { return window_first_; }
  int32_t WindowLast() const { return window_last_; }
  // Pool pages alive in the process (all pools).
  static int LivePages();
  // Refused navigations and requests go here (default: the log).
  std::function<void(const std::string& url)> OnRefused;
  // A mailto: address the shown page opened (default: the mail program).
  std::function<void(const std::string& url)> OpenMailto;
  // A download the page started: the file it went to ("" failed).
  std::function<void(const std::string& file)> OnDownloaded;
  // Seconds of the clock the gesture and stall tests read.
  static double Now();
  // Where downloads go ("" : the program's downloads folder).
  std::string DownloadFolder;

 private:
  struct TSlot;
  friend class TPoolPage;

  bool IsLoading(int32_t item) const;
  bool IsLoaded(int32_t item) const;
  bool IsStalled(int32_t item) const;
  bool HasSnapshot(int32_t item) const;
  bool ValidItem(int32_t item) const { return item >= 0 && item < static_cast<int32_t>(items_.size()); }
  SUrlInfo* ItemByKey(const std::string& key) const;

  void ComputeWindow();
  void ComputeLoadOrder();
  void AssignSlot(int32_t item);
  void ReleaseSlot(int slot);
  void FreeSlot(int slot);
  void StopSlot(int slot);
  void NavigateSlot(int slot, const std::string& url, int newState);
  // The slot's page goes ("about:blank"): browser and page are freed.
  void DropBrowser(int slot);
  void ReviseSlots();
  void ShowSelected(int32_t item);
  void Preload(int32_t item);
  void OnTimer();
  void LoaderDone(TWebLoader& loader);
  void TakeSnapshot(int slot);
  void BringToFront(int slot, bool cover);
  void DisposeItems();
  // A stopped slot loads its item again on a fresh page.
  void ResetSlot(int slot);

  // Browser events of a slot's page.
  bool BeforeNavigate(int slot, const std::string& url);
  bool NewWindow(int slot);
  void NavigateComplete(int slot, const std::string& url);
  // `failed`: the page did not load (its error page is the document).
  void DocumentComplete(int slot, const std::string& url, bool failed);
  void ProgressChange(int slot, int progress);
  void CommandStateCheck(int slot);
  void Gesture() { last_gesture_time_ = Now(); }
  void Refused(const std::string& url);
  void Download(const std::string& url, const std::string& suggestedName);

  QPointer<QWidget> panel_;
  QWebEngineProfile* profile_ = nullptr;
  TPoolRequestGate* gate_ = nullptr;
  plat::Hwnd loader_window_ = 0;
  std::unique_ptr<plat::WindowProc> loader_proc_;
  bool initialized_ = false;
  bool active_ = true;
  TMultiBrowserEvents events_;
  QTimer timer_;
  std::vector<SUrlInfo*> items_;
  std::unordered_map<std::string, SUrlInfo*> key_map_;
  int32_t selected_ = -1, window_first_ = -1, window_last_ = -1;
  std::vector<int32_t> load_order_;
  std::vector<std::unique_ptr<TSlot>> slots_;
  int slot_count_ = 0, active_count_ = 0;
  int stale_seconds_ = 5;
  bool gesture_permit_ = false;
  double last_gesture_time_ = 0;
  int gesture_window_ms_ = 1000;
  bool any_snapshot_ = false;
  std::vector<QPointer<QObject>> dying_;  // browsers given back, deleted later
  std::vector<std::unique_ptr<TDownloadFileThread>> downloads_;
  std::unique_ptr<IWebPageView> selected_page_;
};

// Certificates a test's loopback server uses, trusted by the pools' pages
// besides the system's ("" : none).
void SetPoolTrustFileForTesting(const std::string& ca_file);

}  // namespace j8
