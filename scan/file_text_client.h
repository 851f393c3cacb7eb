#pragma once
// What the file scan asks of the text-extraction client: one request per
// file whose text is wanted, the client's busy state, its owner switch and
// flush, the file it wants indexed again, and its success counts. The client
// installs itself with SetFileTextClient; until then the client counts as
// disabled, so files are indexed by name only with status 10 ("text
// extraction is not available").
//
// Thread: scanner thread. The client calls the request's callbacks on the
// scanner thread, from its message handling.
#include <cstdint>
#include <functional>
#include <string>

#include "base/date_utils.h"

namespace j8 {

struct TTextRequest {
  int DbId = 0;
  int Owner = 0;
  int Field = 0;
  std::string Path;  // the file to read
  int ItemNum = -1;  // the item the text is added to
  int Mode = 1;      // 0 read as plain text, 1 through the filters
  bool HighBit = false;
  bool UseExtensionList = true;
  // The archive test, the member callback (false: ask again later) and the
  // error callback.
  std::function<bool(const std::string& path)> IsArchive;
  std::function<bool(const std::string& member_path, int64_t size, bool indexable, int& item_num,
                     TDateTime date)>
      AddArchiveMember;
  std::function<void(int item_num, int error_code)> OnContentError;
};

class IFileTextClient {
 public:
  virtual ~IFileTextClient() = default;
  // False when the client is disabled.
  virtual bool IsEnabled() = 0;
  virtual bool IsBusy() = 0;
  // Some request is still open (IsBusy: no new one can be taken).
  virtual bool IsAnyBusy() { return IsBusy(); }
  virtual void SwitchOwner(int owner) = 0;
  // Hands the text gathered so far to the engine.
  virtual void FlushText() = 0;
  // True when the request was taken.
  virtual bool ExtractText(const TTextRequest& request) = 0;
  // The file whose text the engine refused, to be indexed again; cleared.
  virtual std::string TakeRedoPath() = 0;
  // Called with (item, path) when the client drops an owner's request to
  // serve another owner.
  virtual void SetAbandonCallback(int owner,
                                  std::function<void(int item_num, const std::string& path)> f) = 0;
  virtual void Abort() = 0;
  // The counts of texts added and failed since the last call; both reset.
  virtual void TakeCounts(int& success, int& fail) = 0;
  // Why the last request failed or was refused: the file and the cause
  // ("for \"<masked path>\": the document is damaged or truncated"); empty
  // when not known. Read by the error callbacks for their log lines.
  virtual std::string LastFailure() { return {}; }
};

// The requesters' log line for a failed text: `prefix` ("Filescan: "), the
// code, and the client's account of the file and the cause.
std::string ContentErrorLine(const std::string& prefix, int error_code);

class TTextAccess;

// The file scan's view of the program's text-extraction client.
class TTextAccessFileClient : public IFileTextClient {
 public:
  explicit TTextAccessFileClient(TTextAccess& access) : access_(access) {}
  bool IsEnabled() override;
  bool IsBusy() override;
  void SwitchOwner(int owner) override;
  void FlushText() override;
  bool ExtractText(const TTextRequest& request) override;
  std::string TakeRedoPath() override;
  void SetAbandonCallback(int owner, std::function<void(int item_num, const std::string& path)> f) override;
  void Abort() override;
  void TakeCounts(int& success, int& fail) override;
  std::string LastFailure() override;

 private:
  TTextAccess& access_;
};

// The client in force: a disabled one until SetFileTextClient.
IFileTextClient& GetFileTextClient();
// Installs `client` (not owned); nullptr restores the disabled one.
void SetFileTextClient(IFileTextClient* client);

}  // namespace j8
