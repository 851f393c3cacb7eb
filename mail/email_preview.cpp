/*
 * Turns one indexed e-mail into text or HTML for showing, in two ways. One puts a generated header
 * block into the stored body itself, after its opening tag. The other fills numbered placeholders
 * of a template page and leaves the body in a file of its own, which the page names by path. Field
 * reads happen under the access lock, taken once by each public function, and the helper that
 * builds the header relies on its caller holding it. The template path and the column formatter
 * are process-wide settings that change the second way only.
 */
#include "mail/email_preview.h"

#include <fstream>
#include <sstream>

#include "base/date_utils.h"
#include "base/exception.h"
#include "base/html_scanner.h"
#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "scan/scanner_host.h"
#include "services/identity.h"

namespace j8 {
namespace {

// Empty means the default, which WriteEmailPreviewPage works out at each call. No lock guards the
// string, so set it before another thread can be building a page.
std::string& TemplatePath() {
  static std::string path;
  return path;
}

std::function<std::string(int, const std::string&)>& ColumnFormatter() {
  static std::function<std::string(int, const std::string&)> f;
  return f;
}

std::string Field(TDatabase& db, int field, int32_t item) { return db.GetFieldString(field, item); }

// An installed formatter takes over for every field, the date included; the default below it no
// longer applies then.
std::string FormatColumn(int field, const std::string& stored) {
  if (const auto& f = ColumnFormatter()) return f(field, stored);
  return field == mailfield::kDate ? FormatDateTimeStr(stored) : stored;
}

// The class names must match those HeaderBlockLocked writes. The style travels inside the block
// because the block is inserted into the mail's own page.
constexpr const char* kHeaderStyle =
    "<style>BODY {margin: 0px 2px 5px 5px;}\n"
    ".header-Subject {font-family: tahoma; font-size: 12pt; font-weight: bold;}\n"
    ".header-From {font-family: tahoma; font-size: 12pt; font-weight: normal;}\n"
    ".header-Sent {font-family: tahoma; font-size: 8pt; float: right; margin: -15px 0px 1px 1px;}\n"
    ".info_block {line-height: 13px;}\n"
    ".data-caption {font-family: tahoma; color: #999999; font-size: 8pt; font-weight: bold;}\n"
    ".data-text {font-family: tahoma; font-size: 8pt;}</style>";

// The block from the fields; the caller holds the access lock.
std::string HeaderBlockLocked(TDatabase& db, int32_t item, bool as_html) {
  const std::string subject = Field(db, mailfield::kSubjectAll, item);
  const std::string from = Field(db, mailfield::kFrom, item);
  const std::string sent = FormatDateTimeStr(Field(db, mailfield::kDate, item));
  const std::string to = Field(db, mailfield::kTo, item);
  const std::string cc = Field(db, mailfield::kCc, item);
  const std::string att = Field(db, mailfield::kAttachments, item);
  // The text form is not escaped, so it must not be put into a page. Subject, Sent, From and To
  // appear even when empty.
  if (!as_html) {
    std::string out = "Subject: " + subject + "\r\nSent: " + sent + "\r\nFrom: " + from + "\r\nTo: " + to + "\r\n";
    if (!cc.empty()) out += "Cc: " + cc + "\r\n";
    if (!att.empty()) out += "Attachments: " + att + "\r\n";
    return out;
  }
  // Only the value is escaped; the label goes in as it is and must be a literal.
  auto info = [](const char* label, const std::string& value) {
    return "<div class=\"info_block\"><span class=\"data-caption\">" + std::string(label) +
           ": </span><span class=\"data-text\">" + HtmlEscapeText(value) + "</span></div>";
  };
  std::string out = kHeaderStyle;
  out += "<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr><td>";
  out += "<span class=\"header-Subject\">" + HtmlEscapeText(subject) + "</span>";
  out += "<span class=\"header-Sent\">" + HtmlEscapeText(sent) + "<br></span>";
  out += "<span class=\"header-From\">" + HtmlEscapeText(from) + "<br></span>";
  out += info("To", to);
  if (!cc.empty()) out += info("Cc", cc);
  if (!att.empty()) out += info("Attachments", att);
  out += "</td></tr><tr><td><hr align=\"center\" noshade width=\"100%\" size=\"1\" color=\"#999999\"></td></tr></table>";
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Cannot open file \"" + path + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is closed before it is tested, because buffered bytes may reach the disk only then
// and a full disk would otherwise go unnoticed. A failed open also ends in false.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return static_cast<bool>(out);
}

void ReplaceFirst(std::string& page, const std::string& what, const std::string& with) {
  const size_t at = page.find(what);
  if (at != std::string::npos) page.replace(at, what.size(), with);
}

}  // namespace

void SetEmailPaneTemplatePath(std::string path) { TemplatePath() = std::move(path); }

void SetEmailColumnFormatter(std::function<std::string(int, const std::string&)> formatter) {
  ColumnFormatter() = std::move(formatter);
}

std::string EmailHeaderBlock(int32_t item_num, bool as_html) {
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db) return {};
  DBAccessLockHold hold;
  return HeaderBlockLocked(*db, item_num, as_html);
}

// For "<html><body>x" the html tag ends at 6 and the body tag at 12, so the text lands before the
// "x". The scan stops at the first body tag but runs on past html tags, so the last of those is
// the fallback.
bool InsertAfterBodyTag(const std::string& text, std::string& html) {
  THtmlScanner scanner(html);
  std::string_view chunk;
  bool is_tag = false;
  size_t offset = 0;
  size_t insert_at = std::string::npos;
  size_t after_html = std::string::npos;
  while (scanner.Next(chunk, is_tag, offset)) {
    if (!is_tag) continue;
    THtmlTag tag;
    std::string_view name;
    // Both wanted names have four letters, so other tags are skipped before the lower-case copy is
    // made.
    if (!tag.Parse(chunk) || !tag.GetName(name) || name.size() != 4) continue;
    const std::string lower = LowerAscii(name);
    if (lower == "body") {
      insert_at = offset + chunk.size();
      break;
    }
    if (lower == "html") after_html = offset + chunk.size();
  }
  if (insert_at == std::string::npos) insert_at = after_html;
  if (insert_at == std::string::npos) return false;
  // Inserting waits until the scan is over, since the offsets refer to the unchanged text.
  html.insert(insert_at, text);
  return true;
}

std::string GetEmailPreviewHtml(int32_t item_num) {
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db) return {};
  DBAccessLockHold hold;
  std::string body = Field(*db, mailfield::kBody, item_num);
  // Calls the helper directly because the lock is already held; body and header are read under the
  // same hold.
  const std::string header = HeaderBlockLocked(*db, item_num, true);
  if (body.empty()) return "<html><body>" + header + "</body></html>";
  if (!InsertAfterBodyTag(header, body)) body = header + body;
  return body;
}

std::string WriteEmailPreviewPage(int32_t item_num) {
  const std::string template_path = TemplatePath().empty() ? AppDir + "/email_pane.html" : TemplatePath();
  // Read before the database is looked up, so an unreadable template raises even when no database
  // is there.
  std::string page = ReadWhole(template_path);
  TDatabase* db = DatabaseFromId(ALL_DB);
  if (!db) return {};
  std::string body;
  {
    DBAccessLockHold hold;
    // The whole subject stands at both ends of the list because ReplaceFirst fills one placeholder
    // per call; a template may thus show it twice.
    for (int field : {mailfield::kSubjectAll, mailfield::kFrom, mailfield::kDate, mailfield::kTo, mailfield::kCc,
                      mailfield::kBcc, mailfield::kAttachments, mailfield::kSubjectAll}) {
      // Escaping comes first; the other way round the "<br>" tags would be escaped and shown as
      // text.
      const std::string value = LineBreaksToBr(HtmlEscapeText(FormatColumn(field, Field(*db, field, item_num))));
      // Field 15 fills "F15V". The closing "V" keeps the number of one field from matching the
      // start of a longer one.
      ReplaceFirst(page, "F" + std::to_string(field) + "V", value);
    }
    body = Field(*db, mailfield::kBody, item_num);
  }
  const std::string data = GetScanHost().DataPath();
  const std::string body_path = data + "/emailbody.html";
  // A failure here leaves "email.html" untouched, so it is not rewritten to go with a body that
  // was not saved.
  if (!WriteWhole(body_path, body)) return {};
  ReplaceFirst(page, "EMAIL_BODY", body_path);
  WriteWhole(data + "/email.html", page);
  return page;
}

}  // namespace j8
