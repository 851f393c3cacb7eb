#pragma once
// What the file scan asks of the document viewer, the filters that turn
// documents into text (owned by the preview subsystem): whether it is to be
// used, whether its filters are there, and the status line of its
// installation. The preview subsystem installs the real answers through
// DocumentViewerSeams(); until then the filters count as present (they ship
// with the program) and the installation as complete.
//
// Thread: any thread; install the seams before the scanner thread starts.
#include <functional>
#include <string>

namespace j8 {

struct TDocumentViewerSeams {
  // The filters can be used (DocumentViewerAvailable). Empty: true.
  std::function<bool()> Available;
  // The viewer's download progress: -3 complete, -2 starting, -1 failed,
  // else the bytes received. Empty: -3.
  std::function<int()> DownloadProgress;
};
TDocumentViewerSeams& DocumentViewerSeams();

// False in the file-open start mode; else [General] "UseStellant" (default
// true, no administrator override), read on the first call and kept.
bool GetUseStellant();
// Forgets the kept value (tests, and a change of the setting).
void ResetUseStellant();
bool DocumentViewerAvailable();
// DocumentViewerAvailable and GetUseStellant.
bool DocumentViewerUsable();

// The status line of the viewer's download: "File Viewer download complete",
// "Attempting to download Viewer...", "Viewer installation failed. Restart
// J8." or "File Viewer download: N% complete." (bytes times 100 divided by
// the package size 4864091).
std::string GetViewerDownloadStatus();

}  // namespace j8
