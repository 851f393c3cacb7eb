/*
 * Combines a cached setting with replaceable callbacks to tell the scanner whether documents can
 * be turned into text. The callbacks are asked on each call, while the setting is read into an
 * atomic and kept until it is reset.
 */
#include "scan/document_viewer.h"

#include <atomic>
#include <cstdio>

#include "scan/scanner_host.h"
#include "services/identity.h"

namespace j8 {

namespace {
// 0 not read yet, 1 false, 2 true.
std::atomic<int> g_use_stellant{0};
constexpr long long kViewerPackageSize = 4864091;
}  // namespace

TDocumentViewerSeams& DocumentViewerSeams() {
  static TDocumentViewerSeams seams;
  return seams;
}

bool GetUseStellant() {
  // Tested before the kept value and without storing anything, so the start mode does not affect
  // what is cached.
  if (StartMode == kStartModeFileOpen) return false;
  int v = g_use_stellant.load();
  if (v == 0) {
    v = ReadSettingBool(GetScanHost().Settings(), "General", "UseStellant", true) ? 2 : 1;
    g_use_stellant = v;
  }
  return v == 2;
}

void ResetUseStellant() {
  g_use_stellant = 0;
}

bool DocumentViewerAvailable() {
  auto& f = DocumentViewerSeams().Available;
  return f ? f() : true;
}

bool DocumentViewerUsable() {
  return DocumentViewerAvailable() && GetUseStellant();
}

std::string GetViewerDownloadStatus() {
  auto& f = DocumentViewerSeams().DownloadProgress;
  const int progress = f ? f() : -3;
  switch (progress) {
    case -3:
      return "File Viewer download complete";
    case -2:
      return "Attempting to download Viewer...";
    case -1:
      return "Viewer installation failed. Restart J8.";
    default: {
      char text[64];
      // The division rounds down: 2432045 bytes give 243204500 / 4864091, shown as 49%.
      std::snprintf(text, sizeof text, "File Viewer download: %d%% complete.",
                    static_cast<int>(progress * 100LL / kViewerPackageSize));
      return text;
    }
  }
}

}  // namespace j8
