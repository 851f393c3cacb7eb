#pragma once
// The server mode in the program: its pages read the desktop window's saved
// searches, tabs and index through TWindowServerBackend; the options
// dialog's Server page switches it; the Tools menu opens the person's
// browser at the start page with the run's token; a second start's
// "-setserver" reaches it through WM_SET_SERVER_MODE.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/server_backend.h"

namespace j8 {

class TMainForm;
class TSavedSearchPane;
class TSearchState;

class TWindowServerBackend : public IServerBackend {
 public:
  // `saved` may be null (no saved searches).
  TWindowServerBackend(TMainForm& form, TSavedSearchPane* saved);
  ~TWindowServerBackend() override;

  std::vector<std::string> SavedSearchNames() override;
  std::optional<TServerSearch> FindSearch(const std::string& name) override;
  std::unique_ptr<IServerResults> Search(const TServerSearch& search, const std::vector<TServerTerm>& terms, bool sorted,
                                         int32_t sortField, bool descending, bool run) override;
  std::string ColumnText(const TServerSearch& search, const std::string& column, int32_t item) override;
  bool IsValid(int32_t dbId, int32_t item) override;
  int ItemKind(const TServerSearch& search, int32_t item) override;
  std::string ItemFile(int kind, int32_t item, bool& temporary) override;
  std::string PreviewHtml(int kind, int32_t item) override;
  std::string TableRowHtml(const TServerSearch& search, int32_t item) override;
  bool LaunchItem(int kind, int32_t item) override;
  TServerConversionText ConvertToText(const std::string& path, const std::atomic<bool>& cancel) override;

 private:
  // The state of a saved search: its working copy in the window, else its
  // file (read once and kept).
  const TSearchState* StateOf(const std::string& name);

  TMainForm& form_;
  TSavedSearchPane* saved_;
  std::map<std::string, std::unique_ptr<TSearchState>> loaded_;
};

// Installs the backend, the options dialog's server entries and the Tools
// menu's "Open in Browser"; starts the server when server mode is on (and
// shows the privacy warning). The server stops when the window closes.
void InstallServerMode(TMainForm& form, TSavedSearchPane* saved);
// WM_SET_SERVER_MODE: wParam 1 on (lParam the port, 0 the stored one), 0 off.
void HandleSetServerModeMessage(uintptr_t wparam, intptr_t lparam);

}  // namespace j8
