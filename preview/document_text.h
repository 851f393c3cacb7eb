#pragma once
// The text of a document for the preview's text view, read by the confined
// text-extraction process (one process per document, ended when its text is
// in or the request is given up), so that a damaged or hostile document is
// never parsed inside the program. Where no extraction program is installed
// (the viewer's own tests), the same readers run on the calling thread.
//
// Thread: any but the user-interface thread (it blocks until the text is
// in, the time-out passes or `cancel` is set).
#include <atomic>
#include <cstddef>
#include <string>

namespace j8 {

struct TDocumentText {
  std::string text;  // UTF-8
  int error = 0;     // the process's error code; -1 when it could not run or answer
};

struct TDocumentTextRequest {
  std::string program;  // the extraction program; "" or missing: in-process readers
  std::string path;
  bool inverted = false;       // the file's bytes are complemented
  size_t max_bytes = 32 << 20;  // the text is cut here
  int timeout_ms = 30000;       // for each answer of the process
  const std::atomic<bool>* cancel = nullptr;
};

TDocumentText ReadDocumentText(const TDocumentTextRequest& request);

// How many reads are under way (tests wait for a dropped one to end).
int DocumentTextReadsRunning();

}  // namespace j8
