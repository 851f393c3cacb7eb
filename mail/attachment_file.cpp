/*
 * Finds the file behind an attachment item. The item's client decides how: a stored path is used
 * as it is, while the other clients go through a table of sources that must be filled beforehand.
 * A zip standing for one of its members is unpacked last.
 */
#include "mail/attachment_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/str_utils.h"
#include "base/zip_reader.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/attachments.h"
#include "mail/email_message.h"

namespace j8 {
namespace {

std::map<std::string, TAttachmentFileSource>& Sources() {
  static std::map<std::string, TAttachmentFileSource> m;
  return m;
}

std::string ClientFile(const std::string& client, int32_t item, bool invert) {
  auto it = Sources().find(client);
  return it == Sources().end() || !it->second ? std::string() : it->second(item, invert);
}

}  // namespace

void SetAttachmentFileSource(const std::string& client, TAttachmentFileSource source) {
  if (source)
    Sources()[client] = std::move(source);
  else
    Sources().erase(client);
}

TAttachmentFileSource ExtractorFileSource(
    std::function<std::unique_ptr<TAttachmentExtractor>(int32_t item_num, bool invert)> factory) {
  return [factory = std::move(factory)](int32_t item, bool invert) -> std::string {
    std::unique_ptr<TAttachmentExtractor> extractor = factory(item, invert);
    if (!extractor) return {};
    // Runs to the end here, since FileName is read right after it.
    extractor->Run();
    return extractor->FileName;
  };
}

std::string GetAttachmentFile(int32_t item_num, bool invert, bool& is_temporary) {
  is_temporary = false;
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db || item_num < 0) return {};
  std::string client, stored_path, name;
  {
    // Covers only the field reads; it is released before any extraction starts.
    DBAccessLockHold hold;
    client = db->GetFieldString(mailfield::kClient, item_num);
    stored_path = db->GetFieldString(mailfield::kPath, item_num);
    name = db->GetFieldString(mailfield::kName, item_num);
  }
  std::string path;
  if (client == "Eudora") {
    struct stat st {};
    if (!stored_path.empty() && ::stat(stored_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) path = stored_path;
  } else if (client == "OE" || client == "Mozilla" || client == "Outlook") {
    if (client != "Outlook" || !name.empty()) path = ClientFile(client, item_num, invert);
    is_temporary = !path.empty();
  } else if (client == "Lotus") {
    // Asked for plain bytes and complemented here. When that fails the file may be half changed,
    // so it is deleted.
    path = ClientFile(client, item_num, false);
    if (!path.empty() && invert && !InvertFileBytes(path)) {
      ::unlink(path.c_str());
      path.clear();
    }
    is_temporary = !path.empty();
  }
  if (path.empty()) return {};
  // The path "b.zip" with the name "a.txt" means a member; with the name "b.zip" the zip itself is
  // wanted.
  if (LowerAscii(path).ends_with(".zip") && !LowerAscii(name).ends_with(".zip")) {
    std::string member;
    UnzipFile(path, name, true, false, member);
    // A zip the mail client keeps itself must stay; the unpacked member is temporary in either
    // case.
    if (is_temporary) ::unlink(path.c_str());
    is_temporary = true;
    path = member;
  }
  if (path.empty()) is_temporary = false;
  return path;
}

}  // namespace j8
