/*
 * Turns a stored message into a reply or a forward and hands it to the compose layer.
 * ReplyOrForwardEmail picks the mailer, then runs the action installed for the item's own client
 * or calls ForwardEmail or ReplyToEmail. Those two build subject, body and recipients and go
 * through SendNewMessage or SendHtmlBodyAsFile, which meet in Send and from there reach the layer
 * GetMailCompose returns. The installed actions, file writers, probe and compose override are
 * process-wide and have no lock, so they rely on being used from one thread.
 */
#include "mail/mail_client.h"

#include <unistd.h>

#include <fstream>
#include <map>

#include "base/str_utils.h"
#include "base/temp_file.h"
#include "index/all_db.h"
#include "index/engine_binding.h"
#include "mail/email_message.h"
#include "mail/email_preview.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

const char* const kSeparatorHtml = "<br>----- Original Message -----<br>";
const char* const kSeparatorText = "\r\n----- Original Message -----\r\n";

// Built on first use, so a connector can install its action at any point of start-up, whatever the
// order of static initialisation.
std::map<std::string, TClientMailAction>& ClientActions() {
  static std::map<std::string, TClientMailAction> m;
  return m;
}
std::map<std::string, TEmailFileWriter>& FileWriters() {
  static std::map<std::string, TEmailFileWriter> m;
  return m;
}
std::function<bool()>& UseDefaultProbe() {
  static std::function<bool()> probe;
  return probe;
}

// A program found in PATH; "" when none.
std::string FindInPath(const std::string& name) {
  // Only an unset PATH gets the two default folders; a PATH that is set but empty finds nothing.
  // Empty entries are skipped below, so the current folder is not searched through them.
  const char* path = getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // For "/a:/b" the first round takes "/a" and leaves "/b"; the second finds no colon, takes all
    // of "/b" and empties rest, which ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The desktop's mailto handler (a .desktop id); "" when none.
std::string MailtoHandler() {
  std::string out;
  plat::CaptureLimits limits;
  limits.timeout_ms = 5000;
  const auto status = plat::RunCapturingOutput({"xdg-mime", "query", "default", "x-scheme-handler/mailto"}, out, limits);
  if (!status || *status != 0) return {};
  return std::string(TrimBlanks(out));
}

bool IsThunderbird(const std::string& desktop_id) {
  return LowerAscii(desktop_id).find("thunderbird") != std::string::npos;
}

// An address that can go on a command line as such: no option, no quote,
// no separator of the compose argument.
bool IsSafeAddress(const std::string& a) {
  return !a.empty() && a[0] != '-' && a.find_first_of("',\"\r\n") == std::string::npos;
}

// Quotes and commas are not among the characters kept, so "b',c.txt" becomes "b%27%2Cc.txt" and
// cannot end a quoted value or split a list in ThunderbirdComposeArg.
std::string FileUrl(const std::string& path) { return "file://" + PercentEncode(path, "/-._~"); }

class TDesktopCompose : public IMailCompose {
 public:
  bool Compose(const std::string& client, const TComposeRequest& request) override {
    // The name "Mozilla" settles it without running xdg-mime. For other clients the desktop's
    // handler decides, and when no thunderbird is in PATH the request falls through to xdg-email.
    const bool thunderbird = client == "Mozilla" || IsThunderbird(MailtoHandler());
    const std::string tb = thunderbird ? FindInPath("thunderbird") : std::string();
    if (!tb.empty()) {
      TTempFile* body = TTempFile::Create(request.BodyIsHtml ? "message.html" : "message.txt");
      // The stream is a temporary, closed and flushed at the end of this statement, so the body is
      // on disk before Thunderbird starts and opens it.
      std::ofstream(body->FileName(), std::ios::binary) << request.Body;
      return plat::StartProgram(tb, {"-compose", ThunderbirdComposeArg(request, body->FileName())},
                                plat::SpawnOptions{"", true, ""}) > 0;
    }
    const std::string xdg = FindInPath("xdg-email");
    if (xdg.empty()) return false;
    return plat::StartProgram(xdg, XdgEmailArgs(request), plat::SpawnOptions{"", true, ""}) > 0;
  }
  std::string ComposeProgram(const std::string& client) override {
    if (client == "Mozilla") {
      std::string tb = FindInPath("thunderbird");
      if (!tb.empty()) return tb;
    }
    return FindInPath("xdg-email");
  }
};

// Borrowed, not owned: whoever installs a layer must keep it alive until SetMailCompose is called
// again. Returned by reference so that the setter can write it.
IMailCompose*& ComposeOverride() {
  static IMailCompose* compose = nullptr;
  return compose;
}

TDatabase* AllDb() { return DatabaseFromId(ALL_DB); }

std::string Field(int field, int32_t item) {
  TDatabase* db = AllDb();
  if (!db || item < 0) return {};
  // Held until the returned string has been built, so the field is read under the database lock.
  DBAccessLockHold hold;
  return db->GetFieldString(field, item);
}

bool Send(const std::string& client, TComposeRequest request) {
  // An empty client is resolved before the program check, so both calls to the layer get the same
  // name.
  const std::string c = client.empty() ? GetDefaultMailClient() : client;
  if (GetMailCompose().ComposeProgram(c).empty()) return false;
  return GetMailCompose().Compose(c, request);
}

}  // namespace

void SetMailCompose(IMailCompose* compose) { ComposeOverride() = compose; }

IMailCompose& GetMailCompose() {
  static TDesktopCompose desktop;
  return ComposeOverride() ? *ComposeOverride() : desktop;
}

std::vector<std::string> XdgEmailArgs(const TComposeRequest& r) {
  std::vector<std::string> args = {"--utf8"};
  for (const std::string& cc : r.Cc)
    if (IsSafeAddress(cc)) args.insert(args.end(), {"--cc", cc});
  if (!r.Subject.empty()) args.insert(args.end(), {"--subject", r.Subject});
  // xdg-email takes plain text bodies only.
  if (!r.Body.empty()) args.insert(args.end(), {"--body", r.BodyIsHtml ? HtmlToText(r.Body) : r.Body});
  for (const std::string& file : r.Attachments) args.insert(args.end(), {"--attach", file});
  // Addresses go last, as bare arguments without an option in front, which is why one that starts
  // with "-" must be left out. The subject needs no filter, being a separate argument after its
  // option.
  for (const std::string& to : r.To)
    if (IsSafeAddress(to)) args.push_back(to);
  return args;
}

std::string ThunderbirdComposeArg(const TComposeRequest& r, const std::string& body_file) {
  // Values are single-quoted and the format has no escape for a quote: a
  // quote in the subject becomes a typographic one, unsafe addresses are
  // left out, and file names go in as percent-encoded URLs.
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& a : list)
      if (IsSafeAddress(a)) out += (out.empty() ? "" : ",") + a;
    return out;
  };
  std::string subject;
  // Going byte by byte is sound in UTF-8: the quote is ASCII and cannot occur inside a longer
  // character.
  for (char c : r.Subject) subject += c == '\'' ? std::string("\u2019") : std::string(1, c);
  std::string out;
  auto add = [&out](const std::string& key, const std::string& value) {
    if (value.empty()) return;
    out += (out.empty() ? "" : ",") + key + "='" + value + "'";
  };
  add("to", join(r.To));
  add("cc", join(r.Cc));
  add("subject", subject);
  std::string files;
  for (const std::string& f : r.Attachments) files += (files.empty() ? "" : ",") + FileUrl(f);
  add("attachment", files);
  if (!body_file.empty()) add("message", FileUrl(body_file));
  out += std::string(out.empty() ? "" : ",") + "format=" + (r.BodyIsHtml ? "1" : "2");
  return out;
}

std::string GetDefaultMailClient() {
  for (plat::Hive hive : {plat::Hive::CurrentUser, plat::Hive::LocalMachine}) {
    // An exception from one hive is swallowed so that the next hive, and then the mailto handler,
    // still gets its turn. A value that exists but is empty is passed over as well.
    try {
      if (auto key = plat::RegKey::Open(hive, "\\SOFTWARE\\Clients\\Mail", plat::RegAccess::Query))
        if (auto v = key->Read(""); v && !v->data.empty()) return v->data;
    } catch (const std::exception&) {
    }
  }
  std::string handler = MailtoHandler();
  if (handler.empty()) return {};
  if (IsThunderbird(handler)) return "Mozilla";
  // The suffix is eight characters long, so "mymail.desktop" becomes "mymail".
  if (handler.ends_with(".desktop")) handler.resize(handler.size() - 8);
  return handler;
}

std::string GetMailClientDll(const std::string& client) {
  return GetMailCompose().ComposeProgram(client.empty() ? GetDefaultMailClient() : client);
}

std::string GetMozillaFamilyClient() {
  // With the desktop layer "Mozilla" also falls back to xdg-email, so the other two names can win
  // only under an installed layer.
  for (const char* c : {"Mozilla", "Netscape", "Netscape6"})
    if (!GetMailClientDll(c).empty()) return c;
  return {};
}

void SetClientMailAction(const std::string& client, TClientMailAction action) {
  // Replaces an earlier action for the client. A null action stays in the map, and the lookup
  // treats it as none.
  ClientActions()[client] = std::move(action);
}
void SetEmailFileWriter(const std::string& client, TEmailFileWriter writer) {
  FileWriters()[client] = std::move(writer);
}
void SetUseDefaultClientProbe(std::function<bool()> probe) { UseDefaultProbe() = std::move(probe); }

void ReplyOrForwardEmail(int32_t item_num, int action) {
  if (item_num < 0) return;
  const std::string client = Field(mailfield::kClient, item_num);
  std::string mailer;
  // The probe is asked on each command, so a changed setting takes effect at once. If there is no
  // default client, mailer stays empty and Send resolves it again.
  if (UseDefaultProbe() && UseDefaultProbe()()) {
    mailer = GetDefaultMailClient();
  } else if (client == "Lotus") {
    mailer = "Lotus";
  } else if (client == "OE") {
    mailer = "Outlook Express";
  } else if (client == "Eudora") {
    mailer = "Eudora";
  } else if (client == "Mozilla") {
    mailer = GetMozillaFamilyClient();
  } else {
    mailer = "Microsoft Outlook";
  }
  // The item's own client, where its connector installed its actions.
  if ((client == "Outlook" && mailer == "Microsoft Outlook") || (client == "Lotus" && mailer == "Lotus")) {
    auto it = ClientActions().find(client);
    if (it != ClientActions().end() && it->second) it->second(item_num, action);
    // Leaves whether or not an action was installed: such an item does not go on to the compose
    // window.
    return;
  }
  if (action == 3)
    ForwardEmail(item_num, mailer);
  else
    ReplyToEmail(item_num, action == 2, mailer);
}

void ForwardEmail(int32_t item_num, const std::string& client) {
  std::string body = Field(mailfield::kBody, item_num);
  bool html = false;
  // Each insertion lands directly after the body tag, so the header block goes in first and the
  // separator second; the page then reads separator, header block, old text. Without a tag the
  // body is unchanged and is treated as plain text.
  if (InsertAfterBodyTag(EmailHeaderBlock(item_num, true) + "<br>", body)) {
    InsertAfterBodyTag(kSeparatorHtml, body);
    html = true;
  } else {
    body = kSeparatorText + EmailHeaderBlock(item_num, false) + "\r\n" + body;
  }
  const std::string subject = "Fwd: " + Field(mailfield::kSubjectAll, item_num);
  if (html && client == "Outlook Express")
    SendHtmlBodyAsFile(body, subject, nullptr, client, nullptr);
  else
    SendNewMessage(body, subject, nullptr, client, nullptr, html);
}

void ReplyToEmail(int32_t item_num, bool all, const std::string& client) {
  std::string body = Field(mailfield::kBody, item_num);
  const bool oe = client == "Outlook Express";
  // Only Outlook Express gets the header block in a reply; other clients get just the separator
  // above the old text.
  bool html = InsertAfterBodyTag(kSeparatorHtml + (oe ? EmailHeaderBlock(item_num, true) + "<br>" : ""), body);
  if (!html) body = kSeparatorText + (oe ? EmailHeaderBlock(item_num, false) + "\r\n" : "") + body;
  const std::string subject = "Re: " + Field(mailfield::kSubjectAll, item_num);
  std::vector<std::string> to, cc;
  std::string reply = Field(mailfield::kReplyTo, item_num);
  // Reply-To wins over From. ParseAddressList appends, so in a reply to all the sender stays first
  // and the old To addresses follow.
  ParseAddressList(reply.empty() ? Field(mailfield::kFrom, item_num) : reply, to);
  if (all) {
    ParseAddressList(Field(mailfield::kTo, item_num), to);
    ParseAddressList(Field(mailfield::kCc, item_num), cc);
  }
  if (html && oe)
    SendHtmlBodyAsFile(body, subject, &to, client, &cc);
  else
    SendNewMessage(body, subject, &to, client, &cc, html);
}

bool SendNewMessage(const std::string& body, const std::string& subject, const std::vector<std::string>* to,
                    const std::string& client, const std::vector<std::string>* cc, bool body_is_html) {
  TComposeRequest r;
  r.Body = body;
  r.BodyIsHtml = body_is_html;
  r.Subject = subject;
  if (to) r.To = *to;
  if (cc) r.Cc = *cc;
  return Send(client, std::move(r));
}

bool SendFilesViaMapi(const std::vector<std::string>& files, const std::string& subject,
                      const std::vector<std::string>* to, const std::string& client,
                      const std::vector<std::string>* cc) {
  if (files.empty()) return false;
  TComposeRequest r;
  r.Attachments = files;
  r.Subject = subject;
  if (to) r.To = *to;
  if (cc) r.Cc = *cc;
  return Send(client, std::move(r));
}

bool SendHtmlBodyAsFile(const std::string& body, const std::string& subject, const std::vector<std::string>* to,
                        const std::string& client, const std::vector<std::string>* cc) {
  TTempFile* file = TTempFile::Create("default.htm");
  // Written and closed before the request is made. The page travels as an attachment, and the
  // message body itself stays empty.
  std::ofstream(file->FileName(), std::ios::binary | std::ios::trunc) << body;
  return SendFilesViaMapi({file->FileName()}, subject, to, client, cc);
}

std::string SaveEmailItemToFile(int, int32_t item_num) {
  const std::string client = Field(mailfield::kClient, item_num);
  const std::string upper = [&] {
    std::string u = client;
    // The cast matters: toupper is undefined for the negative values a plain char can have.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  std::string key, file_name;
  if (upper == "OUTLOOK") {
    key = "Outlook";
  } else if (upper == "OE") {
    key = "OE";
    file_name = SanitizeTempName(SanitizeFileName(Field(mailfield::kSubjectAll, item_num))) + ".eml";
  } else {
    return {};
  }
  auto it = FileWriters().find(key);
  return it == FileWriters().end() || !it->second ? std::string() : it->second(item_num, file_name);
}

}  // namespace j8
