/*
 * Holds the data of one mail and turns it, field by field, into two kinds of text: the one to
 * store and the one to index. Once the MIME reader has parsed a mail, FillEmailFromMime derives
 * the address fields and the importance from it; other fields are set from outside. The getters
 * then give the text for one field number at a time. The stored body is HTML made by
 * EmailBodyToHtml and kept in the object, and the index text of an HTML body is drawn from that
 * same result. The free functions split subjects, write and read recipient lists, convert dates
 * and build keys and ids.
 */
#include "mail/email_message.h"

#include <cstdint>
#include <cstdio>

#include "base/str_utils.h"
#include "base/text_utils.h"
#include "index/all_db.h"
#include "index/contact.h"
#include "index/database.h"
#include "scan/scanner_host.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

// A date of 0 means none is set and gives no text, so no made-up day reaches the index.
std::string DateIndexText(TDateTime date) { return date == 0 ? std::string() : FormatDateTimeStr(FloatToStr(date)); }

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only the text is folded to lower case, so `word` must already be lower case or it never matches.
// A text that ends before the word does is no match.
bool IStartsAt(const std::string& s, size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (LowerChar(s[pos + i]) != word[i]) return false;
  return true;
}

// Lone CR and lone LF become CR LF.
std::string NormalizeLineBreaks(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      out += "\r\n";
      // Takes the LF of a CR LF pair along with its CR; otherwise the pair would come out as two
      // line breaks.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// "a\b" gives "b"; a path without a separator comes back whole, and one that ends in a separator
// gives "".
std::string LastFolderComponent(const std::string& path) {
  const size_t at = path.find_last_of("\\:/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string EmailDateText(TDateTime date) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.5f", date);
  return buf;
}

TEmailMessage::TEmailMessage(bool with_mime) {
  // FillEmailFromMime dereferences Mime without a test, so it may only be given a message made
  // with `with_mime` true.
  if (with_mime) Mime = std::make_unique<TMailMessage2000>();
  Clear();
}

TEmailMessage::~TEmailMessage() = default;

// Empties the fields for reuse with another mail. Mime is not touched, so a reader made by the
// constructor stays, with whatever it holds.
void TEmailMessage::Clear() {
  for (std::string* s : {&Sender, &SubjectPrefix, &Subject, &FolderPath, &Eid1, &Eid2, &Eid3, &StoreId, &FolderId,
                         &Body, &Client, &To, &Cc, &Bcc, &AttachmentNames, &Profile, &Importance, &Contacts,
                         &Categories, &Sensitivity, &ReadReceipt, &DeliveryReceipt, &ReplyTo, &FlagText,
                         &ReadState, &ModTime, &AlternativeText})
    s->clear();
  Date = Expiry = Reminder = Completed = 0;
  Size = 0;
  Uid = 0;
  DuplicateCount = 0;
  Position = SourceId = 0;
  BodyIsHtml = AttachmentsDone = false;
  stored_valid_ = false;
}

// Converts the body on the first call and again only when Body differs from the copy it was made
// from. The reference points into the object, and a later conversion overwrites the text behind
// it.
const std::string& TEmailMessage::StoredBody() {
  // The body may change between two adds of the same object.
  if (!stored_valid_ || stored_from_.size() != Body.size() || stored_from_ != Body) {
    stored_body_ = EmailBodyToHtml(Body, BodyIsHtml);
    stored_from_ = Body;
    stored_valid_ = true;
  }
  return stored_body_;
}

void TEmailMessage::GetFieldTextForStorage(int field, std::string& text) {
  using namespace mailfield;
  switch (field) {
    case kSrc: text = Client + " Email"; return;
    case kType: text = "Email"; return;
    case kDate: text = EmailDateText(Date); return;
    case kSize: text = std::to_string(Size); return;
    case kBody: text = StoredBody(); return;
    case kClient: text = Client; return;
    case kFolderName: text = LastFolderComponent(FolderPath); return;
    case kFolderPath: text = FolderPath; return;
    case kFlag: text = FlagText; return;
    case kCompleted: text = FloatToStr(Completed); return;
    case kFrom: text = Sender; return;
    case kTo: text = To; return;
    case kCc: text = Cc; return;
    case kBcc: text = Bcc; return;
    case kAttachments: text = AttachmentNames; return;
    case kProfile: text = Profile; return;
    case kImportance: text = Importance; return;
    case kRead: text = ReadState; return;
    case kContacts: text = Contacts; return;
    case kCategories: text = Categories; return;
    case kSensitivity: text = Sensitivity; return;
    case kExpiry: text = FloatToStr(Expiry); return;
    case kReminder: text = FloatToStr(Reminder); return;
    case kReadReceipt: text = ReadReceipt; return;
    case kDeliveryReceipt: text = DeliveryReceipt; return;
    case kReplyTo: text = ReplyTo; return;
    case kUid: text = std::to_string(Uid); return;
    case kTime: text = ModTime; return;
    case kEid1: text = Eid1; return;
    case kEid2: text = Eid2; return;
    case kEid3: text = Eid3; return;
    case kStoreId: text = StoreId; return;
    case kFolderId: text = FolderId; return;
    case kPrefix: text = SubjectPrefix; return;
    case kSubject: text = Subject; return;
    case kPosition: text = std::to_string(Position); return;
    // As MakeSourceId gives it (signed): the folder scan looks items up by it.
    case kSourceId: text = std::to_string(static_cast<int32_t>(SourceId)); return;
    // Unlisted fields give empty text. kSubjectAll is one of them: prefix and subject are stored
    // apart and joined only for the index.
    default: text.clear(); return;
  }
}

bool TEmailMessage::IsDifferentFieldTextForIndexing(int field) {
  using namespace mailfield;
  // These are exactly the fields GetFieldTextForIndexing has a case for. Keep the two in step: a
  // field named here without a case there would get empty index text.
  return field == kDate || field == kBody || field == kCompleted || field == kSubjectAll || field == kExpiry ||
         field == kReminder;
}

void TEmailMessage::GetFieldTextForIndexing(int field, std::string& text) {
  using namespace mailfield;
  switch (field) {
    case kDate: text = DateIndexText(Date); return;
    case kCompleted: text = DateIndexText(Completed); return;
    case kExpiry: text = DateIndexText(Expiry); return;
    case kReminder: text = DateIndexText(Reminder); return;
    case kBody:
      // A plain body is indexed as it stands, since its stored form carries added markup and
      // escapes. AlternativeText goes into the index only, never into the stored body.
      text = BodyIsHtml ? HtmlToText(StoredBody()) : Body;
      if (!AlternativeText.empty()) text += "\n" + AlternativeText;
      return;
    case kSubjectAll: text = SubjectPrefix + Subject; return;
    default: text.clear(); return;
  }
}

// --- body conversion ----------------------------------------------------------

bool MatchUrlScheme(const std::string& text, size_t pos, int& kind) {
  // The schemes must be lower case for IStartsAt. EmailBodyToHtml tries a match only at certain
  // first letters, so a scheme starting with another letter must be added to its letter set too.
  static const struct {
    std::string_view scheme;
    int kind;
  } kSchemes[] = {{"file://", 2}, {"ftp://", 3},  {"gopher://", 4}, {"http://", 5},    {"https://", 6},
                  {"mailto:", 7}, {"news://", 8}, {"nntp://", 9},   {"telnet://", 10}, {"wais://", 11}};
  for (const auto& s : kSchemes)
    if (IStartsAt(text, pos, s.scheme)) {
      kind = s.kind;
      return true;
    }
  if (IStartsAt(text, pos, "www.") && pos + 4 < text.size() && text[pos + 4] != ' ' && text[pos + 4] != '\t') {
    kind = 1;
    return true;
  }
  return false;
}

size_t UrlRunLength(const std::string& text, size_t pos) {
  size_t n = 0;
  while (pos + n < text.size()) {
    const char c = text[pos + n];
    const bool url = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("%&+-./:=?@_").find(c) != std::string_view::npos;
    if (!url) break;
    ++n;
  }
  return n;
}

// Copies the HTML while leaving out script and iframe elements with their content, and meta tags;
// load and unload attributes in the body tag lose the start of their names. Matching ignores ASCII
// case.
std::string SanitizeHtmlBody(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  bool in_body_tag = false;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      if (IStartsAt(html, i, "<script") || IStartsAt(html, i, "<iframe")) {
        const std::string_view close = IStartsAt(html, i, "<script") ? "</script>" : "</iframe>";
        size_t j = i + 1;
        while (j < html.size() && !IStartsAt(html, j, close)) ++j;
        // Without a closing tag the rest of the text is dropped, as there is no telling where the
        // element ends.
        i = j < html.size() ? j + close.size() : html.size();
        continue;
      }
      if (IStartsAt(html, i, "<meta")) {
        const size_t gt = html.find('>', i);
        i = gt == std::string::npos ? html.size() : gt + 1;
        continue;
      }
      if (IStartsAt(html, i, "<body")) in_body_tag = true;
    }
    if (in_body_tag) {
      if (html[i] == '>') {
        in_body_tag = false;
      } else if (IStartsAt(html, i, "onload=") || IStartsAt(html, i, "onunloa")) {
        // Dropping five characters is enough to change the name, and the value stays: "onload="
        // becomes "d=" and "onunload=" becomes "oad=".
        i += 5;
        continue;
      }
    }
    out += html[i++];
  }
  return out;
}

std::string EmailBodyToHtml(const std::string& body, bool is_html) {
  // Must come before the conversion: below, only CR writes a "<br>" and LF is just copied. "a\nb"
  // becomes "a\r\nb" and then "a<br>\r\nb"; a lone LF left as it is would show no break.
  const std::string text = NormalizeLineBreaks(body);
  if (is_html) return SanitizeHtmlBody(text);
  std::string out = "<html><body><code>";
  out.reserve(text.size() + text.size() / 8 + 40);
  bool word_start = true;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (word_start && std::string_view("FGHMNTWfghmntw").find(c) != std::string_view::npos) {
      int kind = 0;
      if (MatchUrlScheme(text, i, kind)) {
        const size_t n = UrlRunLength(text, i);
        const std::string url = text.substr(i, n);
        out += "<A href=\"";
        if (kind == 1) out += "http://";
        out += url + "\">" + url + "</A>";
        i += n;
        word_start = false;
        continue;
      }
    }
    // A run of characters that need nothing is copied at once; only its
    // last character can open a word.
    size_t run = i;
    while (run < text.size() && std::string_view("&<>\r\t\n ([").find(text[run]) == std::string_view::npos) ++run;
    if (run > i) {
      out.append(text, i, run - i);
      word_start = false;
      i = run;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "<br>\r"; break;
      default: out += c;
    }
    word_start = c == '\t' || c == '\n' || c == ' ' || c == '(' || c == '[' || c == '\r';
    ++i;
  }
  out += "</code></body></html>";
  return out;
}

// --- subject, recipients ---------------------------------------------------------

void SplitSubjectPrefix(const std::string& subject, std::string& prefix, std::string& rest) {
  // Folding replaces byte for byte, so a position found in `lower` is valid in `subject` too.
  std::string lower;
  lower.reserve(subject.size());
  for (char c : subject) lower += LowerChar(c);
  const size_t len = lower.size();
  // The character after a reply word must be one of these, which keeps "Report" from losing its
  // "Re".
  auto follows = [&](size_t at) { return at < len && (lower[at] == ' ' || lower[at] == ':' || lower[at] == '['); };
  size_t p = 0;
  bool in_tag = false;
  // Moves p past reply words, separators and counters such as "[2]". For "RE[2]: Fwd: Hello" p
  // goes to 2 after "RE", 5 after "[2]", 7 after ": ", 10 after "Fwd" and 12 after the next ": ",
  // where "H" ends the loop; the rest is "Hello".
  while (p < len) {
    const char c = lower[p];
    if (in_tag) {
      if (c >= '0' && c <= '9') {
        ++p;
        continue;
      }
      if (c == ']') {
        in_tag = false;
        ++p;
        continue;
      }
      in_tag = false;  // judged again outside the tag
    }
    if (c == ' ' || c == ':' || c == '-') {
      ++p;
      continue;
    }
    if (c == '[') {
      in_tag = true;
      ++p;
      continue;
    }
    // 1-based position p + 1 <= L - 3 for the two-letter words.
    if (p + 5 <= len && lower.compare(p, 3, "fwd") == 0 && follows(p + 3)) {
      p += 3;
      continue;
    }
    // Asks for one more character after the separator: "Re:" alone stays whole in the rest, while
    // "Re: " goes whole into the prefix.
    if (p + 4 <= len && (lower.compare(p, 2, "re") == 0 || lower.compare(p, 2, "fw") == 0 ||
                              lower.compare(p, 2, "fd") == 0) &&
        follows(p + 2)) {
      p += 2;
      continue;
    }
    break;
  }
  // Both parts are cut from the original at the same place, so prefix + rest is always the subject
  // again; the kSubjectAll index text builds on that.
  prefix = subject.substr(0, p);
  rest = subject.substr(p);
}

// ParseAddressList reads this form back, so the brackets here and there must stay alike.
std::string FormatNameAddress(const std::string& name, const std::string& address) {
  return name.empty() ? address : name + " [" + address + "]";
}

std::string RecipientsToText(TMailRecipients& recipients) {
  std::string out;
  for (int i = 0; i < recipients.Count(); ++i) {
    if (i) out += "; ";
    out += FormatNameAddress(recipients.GetName(i), recipients.GetAddress(i));
  }
  return out;
}

// Appends to `list` without clearing it. "A [a@b]; c@d" adds "a@b" and "c@d"; a piece without a
// complete pair of brackets is taken whole, and empty ones are skipped.
void ParseAddressList(const std::string& text, std::vector<std::string>& list) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) semi = text.size();
    const std::string_view piece = std::string_view(text).substr(start, semi - start);
    std::string_view address = piece;
    const size_t open = piece.find('[');
    const size_t close = open == std::string_view::npos ? open : piece.find(']', open + 1);
    if (close != std::string_view::npos) address = piece.substr(open + 1, close - open - 1);
    address = TrimBlanks(address);
    if (!address.empty()) list.emplace_back(address);
    start = semi + 1;
  }
}

void FillEmailFromMime(TEmailMessage& message) {
  TMailMessage2000& mime = *message.Mime;
  message.To = RecipientsToText(mime.To);
  message.Cc = RecipientsToText(mime.Cc);
  message.Bcc = RecipientsToText(mime.Bcc);
  message.Sender = FormatNameAddress(mime.GetFromName(), mime.GetFromAddress());
  message.ReplyTo = FormatNameAddress(mime.GetReplyToName(), mime.GetReplyToAddress());
  message.Importance = mime.GetHeaderValue("Importance", 0);
  // The Importance header wins; X-Priority is only the fallback. Its first character alone
  // decides, so "1 (Highest)" gives kNames[0], "Highest", and anything outside 1 to 5 leaves the
  // field empty.
  if (message.Importance.empty() && mime.HasHeader("X-Priority")) {
    const std::string p = mime.GetHeaderValue("X-Priority", 0);
    static const char* const kNames[] = {"Highest", "High", "Normal", "Low", "Lowest"};
    if (!p.empty() && p[0] >= '1' && p[0] <= '5') message.Importance = kNames[p[0] - '1'];
  }
}

// Subject and sender count with their first 32 bytes only, so mails of equal date and size that
// differ further on share a key.
std::string MakeEmailSummaryKey(const TEmailMessage& message) {
  return FloatToStr(message.Date) + "|" + std::to_string(message.Size) + "|" + message.Subject.substr(0, 32) + "|" +
         message.Sender.substr(0, 32);
}

TDateTime FileTimeToLocalDateTime(uint64_t file_time) {
  if (file_time == 0) return 0;
  // 100 ns ticks since 1601-01-01 UTC; 11644473600 s to 1970.
  constexpr int64_t kTo1970 = 116444736000000000LL;
  if (file_time > static_cast<uint64_t>(INT64_MAX)) return 0;
  const int64_t ticks = static_cast<int64_t>(file_time) - kTo1970;
  // Keeps the multiplication by 100 below from overflowing. Nanoseconds in 64 bits reach about 292
  // years either side of 1970, and a time beyond that gives 0, the same as no date.
  if (ticks > INT64_MAX / 100 || ticks < INT64_MIN / 100) return 0;
  return UnixNanosToLocalDateTime(ticks * 100);
}

void SplitEntryId(const std::string& id, std::string& eid1, std::string& eid2, std::string& eid3) {
  // The last 16 characters are split into two halves of 8: an id of 20 gives 4, 8 and 8, and one
  // of exactly 16 leaves eid1 empty. Joined in order, the parts give the id again.
  if (id.size() > 15) {
    eid1 = id.substr(0, id.size() - 16);
    eid2 = id.substr(id.size() - 16, 8);
    eid3 = id.substr(id.size() - 8);
  } else {
    eid1 = id;
    eid2.clear();
    eid3.clear();
  }
}

std::string GetEmailEntryId(int32_t item_num) { return GetAllItemEntryId(item_num); }

// Since XOR ignores order, swapping p1 and p2 gives the same uid, and two equal parts cancel out.
// p4 and p5 count as one joined string, so "ab" with "c" equals "a" with "bc".
uint32_t MakeEmailUid(const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4,
                      const std::string& p5, const std::string& p6, const std::string& p7, uint32_t p8) {
  const uint32_t uid =
      StrCrc32(p1) ^ StrCrc32(p2) ^ StrCrc32(p4 + p5) ^ StrCrc32(p3) ^ StrCrc32(p6) ^ StrCrc32(p7) ^ p8;
  // The result is never 0, the value Clear leaves in Uid; a sum of 0 is logged and becomes 1.
  if (uid == 0) {
    LogEmailScan("ERROR: UID = 0", 1);
    return 1;
  }
  return uid;
}

void InitEmailScanSettings() { LoadLogDetailLevel(2); }

}  // namespace j8
