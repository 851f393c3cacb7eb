#pragma once
// The textExtractor process's side of the message contract (see
// extractor/protocol.h): it announces itself, takes one request at a time,
// and answers every "next" with one piece of text, one member announcement,
// one error or the end of the text. Text is extracted as the "next"s
// arrive, as much as the next piece needs (a PDF page by page), so a
// document that hangs the process does so after the request was taken (the
// client's time-out covers it), and a big document's first piece leaves
// long before its last page is read. The processor budget (TServerOptions)
// counts from each "next".
//
// Thread: the process's one thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "extractor/archive_members.h"
#include "extractor/document.h"

namespace j8::extract {

// The length of the piece of `text` that begins at `pos`: all the rest when
// it fits in kMaxPiece bytes, else ending after a blank or line break in the
// last quarter of kMaxPiece bytes, else at a character boundary.
size_t PieceLength(std::string_view text, size_t pos);

// Splits UTF-8 text into pieces of at most kMaxPiece bytes, each ending after
// a blank or line break where one falls in the last part of the piece, else
// at a character boundary. Control bytes other than TAB, LF and CR become
// blanks (the engine takes text that ends at a NUL).
std::deque<std::string> SplitIntoPieces(const std::string& text);

struct TServerOptions {
  // Processor seconds the process may use for each answer to a "next"; 0
  // sets no limit. See StartCpuBudget.
  unsigned cpu_seconds = 0;
  // Test programs only: called with the path of each request before the file
  // is read; when it answers true, its result stands for the document's.
  std::function<bool(const std::string& path, TExtractResult& result)> probe;
};

class TExtractorServer {
 public:
  // `fd`: our end of the channel (not owned).
  explicit TExtractorServer(int fd, TServerOptions options = {});
  ~TExtractorServer();

  // Announces the process and serves requests until told to close or until
  // the program closes the channel. Returns the exit status (0).
  int Run();

 private:
  void OnRequest(uint32_t code, const std::string& data);
  void OnNext();
  void Prepare();
  void LoadMemberText(const TArchiveMember& member);
  void DropText();
  bool SendPiece();
  bool SendError(uint32_t error);
  bool SendEnd();

  int fd_;
  TServerOptions options_;
  bool active_ = false;
  bool prepared_ = false;
  uint32_t code_ = 0;
  std::string path_;
  std::string extensions_;
  uint32_t error_ = 0;
  bool damaged_ = false;  // an archive member could not be read
  // The text not sent yet: what the source gave beyond `sent_`.
  std::unique_ptr<TTextSource> source_;
  std::string pending_;
  size_t sent_ = 0;
  std::unique_ptr<TArchiveWalker> walker_;
};

// Lowers the calling process to the lowest normal priority: nice 19 and the
// lowest best-effort I/O level (each as far as the system allows).
void LowerOwnPriority();

}  // namespace j8::extract
