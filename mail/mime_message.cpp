/*
 * Turns the text of a mail message into a tree of parts, decodes their bodies, and sorts out which
 * parts are the plain body, the HTML body and the attachments. LoadMessage copies the text with CR
 * LF line ends, Load then splits it recursively at headers and boundaries, and Reset walks the
 * finished tree once with Classify. Parts cut from the message hold views into that one copy, so
 * it must stay unchanged while they are in use. Bodies stay encoded until Decode or DecodeStep
 * runs; DecodedText converts what these have produced. The parts reach their message for the part
 * count and for the flags that limit each kind of log line to one per message.
 */
#include "mail/mime_message.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/exception.h"
#include "base/str_utils.h"
#include "base/text_utils.h"
#include "mail/mail_charset.h"
#include "mail/mime_types.h"
#include "services/scan_log.h"

namespace j8 {
namespace {

constexpr size_t kMaxBoundaryLine = 99;

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCharLower(a[i]) != FoldCharLower(b[i])) return false;
  return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line starting at `pos` (without its CR LF) and the start of the next.
std::string_view LineAt(std::string_view text, size_t pos, size_t& next) {
  // Only CR LF ends a line here, which is why LoadMessage turns lone LFs into CR LF before any
  // parsing.
  const size_t eol = text.find("\r\n", pos);
  if (eol == std::string_view::npos) {
    // A last line without an end moves the caller to the end of the text, so a loop over lines
    // still finishes.
    next = text.size();
    return text.substr(pos);
  }
  next = eol + 2;
  return text.substr(pos, eol - pos);
}

// "Name:" with a name of printable characters (blanks allowed before ":").
bool IsHeaderField(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  // Only the blanks directly before the colon are forgiven: "Subject : x" is a header, while "Dear
  // Bob: x" fails in the loop below because of the blank inside the name.
  size_t end = colon;
  while (end > 0 && IsBlank(line[end - 1])) --end;
  if (end == 0) return false;
  for (size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

// The name re-cased (first letter and each after "-" upper, the rest lower,
// "-ID:" kept), blanks before ":" dropped; after it a blank that follows a
// blank is dropped outside double quotes; trailing blanks removed.
std::string NormalizeHeaderLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  // The line must contain a colon. ReadHeaders passes lines that IsHeaderField accepted, and
  // SetHeaderValue adds the colon itself.
  const size_t colon = line.find(':');
  bool upper = true;
  for (size_t i = 0; i < colon; ++i) {
    char c = line[i];
    if (IsBlank(c)) continue;
    // The "d" of a name ending in "-id" is raised as well, so "message-id:" becomes "Message-ID:".
    // The "i" is already upper case because it follows the hyphen.
    const bool keep_d = (c == 'D' || c == 'd') && i >= 2 && (line[i - 1] == 'I' || line[i - 1] == 'i') &&
                        line[i - 2] == '-' && i + 1 == colon;
    if (upper || keep_d)
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    upper = c == '-';
    out += c;
  }
  out += ':';
  bool quoted = false;
  // The output ends with ":" at this point, so the first blank of the value is kept and the
  // following ones go: "Subject:   Hi" becomes "Subject: Hi". No blank is inserted where there was
  // none.
  for (size_t i = colon + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') c = ' ';
    // Runs of blanks inside quotes are kept because they can belong to a file name or a boundary,
    // though a tab has already become a blank there too.
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// For these headers GetHeaderValue cuts the value at the first ";" and unquotes it; other headers
// are returned whole.
bool IsStructuredHeader(std::string_view name) { return IStartsWith(name, "Content-"); }

// Strips one pair of surrounding double quotes, then one pair of double or
// single quotes from a value longer than two characters.
std::string Unquote(std::string_view v) {
  // The second step handles doubly quoted values: the text "'a b'" with both kinds of quotes
  // around it loses the double ones first and then the single ones, leaving a b.
  v = TrimBlanks(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = TrimBlanks(v.substr(1, v.size() - 2));
  if (v.size() > 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The text of `s` split at `sep` outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view s, std::string_view seps) {
  // The result has at least one piece, even for empty input, so callers may index piece 0 without
  // a check. The pieces are views into `s` and are valid only as long as its text. An unclosed
  // quote makes everything after it one piece.
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash inside quotes takes the next character with it, so an escaped quote does not end
    // the quoted stretch.
    if (s[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (s[i] == '"') quoted = !quoted;
    if (!quoted && seps.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The value of each base64 character; -1 outside the alphabet, -2 for "=".
struct TBase64Table {
  int8_t v[256];
  // The decoder looks up each character of a body, so the comparisons of Base64Value are done once
  // for all 256 byte values.
  TBase64Table() {
    for (int c = 0; c < 256; ++c) v[c] = static_cast<int8_t>(Base64Value(static_cast<char>(c)));
    v[static_cast<unsigned char>('=')] = -2;
  }
};

// Base64 of a run of characters, skipping those outside the alphabet;
// `carry` holds up to three characters of an unfinished group.
void Base64Append(std::string_view in, std::string& out, std::string& carry, size_t* skipped = nullptr) {
  static const TBase64Table table;
  uint32_t acc = 0;
  int n = 0;
  // Resumes the group left open by the previous call. With "TW" in `carry` and "Fu" in `in`, the
  // four characters give the 24 bits 0x4D616E, which is "Man". The carry holds alphabet characters
  // only, so no table value here is negative.
  for (char c : carry) acc = (acc << 6) | static_cast<uint32_t>(table.v[static_cast<unsigned char>(c)]), ++n;
  out.reserve(out.size() + in.size() * 3 / 4 + 3);
  char group[4];
  for (int k = 0; k < n; ++k) group[k] = carry[static_cast<size_t>(k)];
  carry.clear();
  for (char c : in) {
    const int v = table.v[static_cast<unsigned char>(c)];
    if (v == -1) {
      // Line breaks and blanks are normal in a wrapped body and are not counted; the count is
      // meant for the log line in DecodeStep.
      if (skipped && c != '\r' && c != '\n' && c != ' ' && c != '\t') ++*skipped;
      continue;
    }
    if (v == -2) {
      // Fill: what the group holds so far is complete.
      if (n == 2) out += static_cast<char>(acc >> 4);
      // Three characters hold 18 bits: two bytes and two spare bits. Two characters hold 12 bits,
      // one byte and four spare: "TQ==" gives 1232, and 1232 >> 4 is 77, "M". A second "=" finds
      // the group empty and adds nothing.
      if (n == 3) out += static_cast<char>(acc >> 10), out += static_cast<char>((acc >> 2) & 0xFF);
      // The group starts afresh, so base64 that continues after a fill character, as in joined
      // encodings, is decoded too.
      acc = 0, n = 0;
      continue;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    group[n] = c;
    if (++n == 4) {
      const char bytes[3] = {static_cast<char>((acc >> 16) & 0xFF), static_cast<char>((acc >> 8) & 0xFF),
                             static_cast<char>(acc & 0xFF)};
      out.append(bytes, 3);
      acc = 0, n = 0;
    }
  }
  // An open group of one to three characters waits for the next call. It yields bytes only when
  // more characters or a "=" arrive.
  carry.assign(group, static_cast<size_t>(n));
}

std::string QDecodeWord(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // In encoded words "_" stands for a blank, which is why headers do not share QPDecodeLine. An
    // "=" without two hex digits is copied as it is.
    if (s[i] == '_') {
      out += ' ';
    } else if (s[i] == '=' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// --- addresses --------------------------------------------------------------

struct TAddressEntry {
  std::string name, address;
};

// The entries of an address header: split at "," and ";" outside double
// quotes; the text before a "<" is the name (quotes dropped, decoded), the
// text inside "<>" the address; an entry without "<" is an address, whose
// "(comment)" gives the name. A group's "name:" prefix is dropped.
std::vector<TAddressEntry> ParseAddressEntries(std::string_view value) {
  // For example, the value "Doe, J" <j@x>; k@y (Kim), with its quotes, gives the name Doe, J with
  // address j@x, then the name Kim with address k@y. The comma is inside quotes and does not split
  // the entry.
  std::vector<TAddressEntry> out;
  for (std::string_view entry : SplitOutsideQuotes(value, ",;")) {
    std::string name, address, comment;
    bool quoted = false, angle = false, seen_angle = false;
    int paren = 0;
    for (size_t i = 0; i < entry.size(); ++i) {
      const char c = entry[i];
      if (quoted) {
        if (c == '\\' && i + 1 < entry.size()) {
          name += entry[++i];
        } else if (c == '"') {
          quoted = false;
        } else {
          name += c;
        }
        continue;
      }
      if (paren > 0) {
        if (c == ')') {
          // Only the outermost pair of parentheses is dropped; nested ones remain part of the
          // comment text.
          if (--paren == 0) continue;
        } else if (c == '(') {
          ++paren;
        }
        comment += c;
        continue;
      }
      if (c == '"') {
        quoted = true;
      } else if (c == '(' && !angle) {
        paren = 1;
      } else if (c == '<') {
        angle = seen_angle = true;
        // A second "<" in an entry starts the address again, so the last one counts. Unquoted text
        // after ">" is ignored because `seen_angle` stays set.
        address.clear();
      } else if (c == '>') {
        angle = false;
      } else if (angle) {
        if (c != ' ' && c != '\t') address += c;
      } else if (!seen_angle) {
        name += c;
      }
    }
    TAddressEntry e;
    if (seen_angle) {
      std::string_view n = TrimBlanks(name);
      // A group's display name ("Team: Jo <a@x>").
      if (size_t colon = n.find(':'); colon != std::string_view::npos && out.empty())
        n = TrimBlanks(n.substr(colon + 1));
      e.name = DecodeHeaderText(n);
      e.address = std::string(TrimBlanks(address));
    } else {
      std::string a;
      for (char c : name)
        if (c != ' ' && c != '\t' && c != '<' && c != '>') a += c;
      // The colon must come before the "@", or there must be no "@" at all, as npos is greater
      // than any position. "Team:a@x" becomes "a@x", while "a@x:25" keeps its colon.
      if (size_t colon = a.find(':'); colon != std::string::npos && a.find('@') > colon) a.erase(0, colon + 1);
      e.address = a;
      e.name = DecodeHeaderText(TrimBlanks(comment));
    }
    // Empty entries are dropped, so "a@x,,b@y" gives two entries and an index counts real ones
    // only.
    if (!e.address.empty() || !e.name.empty()) out.push_back(std::move(e));
  }
  return out;
}

// --- dates ------------------------------------------------------------------

int MonthOf(std::string_view s) {
  static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
  if (s.size() < 3) return 0;
  const std::string lower = LowerAscii(s.substr(0, 3));
  const size_t at = kMonths.find(lower);
  // A match must begin at a multiple of three: "mar" is found at 6 and gives month 3, while "anf"
  // matches at 1, across two names, and gives 0.
  return at == std::string_view::npos || at % 3 ? 0 : static_cast<int>(at / 3) + 1;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    // Capping the value here keeps the next multiplication within an int, however many digits the
    // text has. The input must be digits only.
    if (v > 100000) return 100000;
  }
  return v;
}

// The zone's offset from UTC in minutes; false when `s` is no zone.
bool ZoneMinutes(std::string_view s, int& minutes) {
  // `s` must not be empty, which holds for the tokens of ParseMailDate.
  if ((s[0] == '+' || s[0] == '-') && s.size() == 5 && AllDigits(s.substr(1))) {
    const int hhmm = ToInt(s.substr(1));
    // The four digits are hours and minutes, not one number: "-0530" gives 530, then 5 * 60 + 30 =
    // 330, and with the sign -330.
    minutes = (hhmm / 100) * 60 + hhmm % 100;
    if (s[0] == '-') minutes = -minutes;
    return true;
  }
  static const struct {
    const char* name;
    int hours;
  } kZones[] = {{"gmt", 0},  {"ut", 0},   {"utc", 0},  {"z", 0},    {"est", -5}, {"edt", -4}, {"cst", -6},
                {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}, {"cet", 1},  {"cest", 2}};
  const std::string lower = LowerAscii(s);
  for (const auto& z : kZones)
    if (lower == z.name) {
      minutes = z.hours * 60;
      return true;
    }
  return false;
}

}  // namespace

// --- line codecs --------------------------------------------------------------

std::string QPDecodeLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  // `line` may still carry its CR LF. A hard line break is copied to the output, while one after a
  // soft "=" is swallowed, which joins the two lines.
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
      i += 2;
      continue;
    }
    // A soft line break: "=" with only blanks up to the line end.
    size_t j = i + 1;
    while (j < line.size() && IsBlank(line[j])) ++j;
    if (j == line.size() || line[j] == '\r' || line[j] == '\n') {
      while (j < line.size() && (line[j] == '\r' || line[j] == '\n')) ++j;
      // The loop adds one to `i`, so this resumes at the first character after the line break.
      i = j - 1;
      continue;
    }
    out += c;  // a lone "=" stands for itself
  }
  return out;
}

std::string Base64DecodeText(std::string_view line) {
  std::string out, carry;
  Base64Append(TrimBlanks(line), out, carry);
  return out;
}

std::string UUDecodeLine(std::string_view line) {
  line = TrimBlanks(line);
  std::string out;
  if (line.empty()) return out;
  // The first character gives the number of data bytes: "M" is 77 - 32 = 45. The mask makes a
  // backquote, 96 - 32 = 64, count as 0, the same as a blank.
  const int n = (line[0] - 32) & 63;
  auto value = [](char c) { return c >= 33 && c <= 95 ? c - 32 : 0; };
  const std::string_view data = line.substr(1, 60);
  for (size_t i = 0; i < data.size() && static_cast<int>(out.size()) < n; i += 4) {
    int v[4] = {0, 0, 0, 0};
    // Characters missing at the line end count as zero, so lines whose trailing blanks were lost
    // decode as if the blanks were there. For example "#0V%T" has length 3 and the values 16, 54,
    // 5 and 52, which give "Cat".
    for (int k = 0; k < 4; ++k) v[k] = i + k < data.size() ? value(data[i + k]) : 0;
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
    out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
  }
  // Groups yield three bytes at a time, so the last one can overshoot the stated length; the
  // surplus is padding.
  if (static_cast<int>(out.size()) > n) out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64Encode(std::string_view bytes, bool line_breaks) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t b0 = static_cast<unsigned char>(bytes[i]);
    const uint32_t b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const uint32_t b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // A "=" replaces each character that would carry no input bits: the single byte "M" becomes
    // "TQ==".
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    col += 4;
    // No break is made when the data ends exactly at a full line, because the final CR LF is added
    // after the loop. So 57 bytes give 76 characters and one line end, not an empty line as well.
    if (line_breaks && col >= 76 && i + 3 < bytes.size()) {
      out += "\r\n";
      col = 0;
    }
  }
  if (line_breaks && !out.empty()) out += "\r\n";
  return out;
}

std::string QPEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t col = 0;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\r') col = 0;
    // CR and LF pass through unescaped, so the line structure of the text survives and
    // QPDecodeLine gives back the same bytes.
    if (b >= 128 || b == '=') {
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      col += 3;
    } else {
      out += ch;
      if (b != '\r' && b != '\n') ++col;
    }
    // The check runs after each character. A line can grow from 71 to 74 columns by one escape,
    // and the added "=" makes 75, within the 76 that quoted-printable allows.
    if (col > 71) {
      out += "=\r\n";
      col = 0;
    }
  }
  return out;
}

// An encoded word has the form =?charset?letter?payload?=. The text is walked from one "=?" to the
// next, with raw stretches and decoded words appended in order. `unknown_charset` may be null; it
// is set to true when a charset is not known and never cleared, so the caller must initialise it.
std::string DecodeHeaderText(std::string_view text, bool* unknown_charset) {
  const std::string_view s = TrimBlanks(text);
  if (s.find("=?") == std::string_view::npos) return MailTextToUtf8(s, "");
  std::string out;
  size_t i = 0;
  bool after_word = false;
  while (i < s.size()) {
    const size_t p = s.find("=?", i);
    size_t cs_end = p == std::string_view::npos ? p : s.find('?', p + 2);
    // The encoding must be exactly one character between two question marks; otherwise this "=?"
    // is ordinary text.
    const bool word = cs_end != std::string_view::npos && cs_end + 2 < s.size() && s[cs_end + 2] == '?';
    // The search starts behind the "?" that follows the letter. In =?utf-8?q?=41?= that "?" and
    // the "=" of the escape would otherwise be taken for the end of the word.
    size_t end = word ? s.find("?=", cs_end + 3) : std::string_view::npos;
    if (end == std::string_view::npos) {
      if (p == std::string_view::npos || !word) {
        // No (more) encoded words: the rest as raw text.
        const size_t stop = p == std::string_view::npos ? s.size() : p + 2;
        out += MailTextToUtf8(s.substr(i, stop - i), "");
        i = stop;
        after_word = false;
        continue;
      }
      // A word that opens but has no "?=" is kept as raw text together with everything behind it.
      out += MailTextToUtf8(s.substr(i), "");
      break;
    }
    const std::string_view between = s.substr(i, p - i);
    // Blanks between two encoded words only separate them and are dropped, so a long text split
    // into several words joins without gaps. Blanks next to ordinary text are kept.
    if (!(after_word && TrimBlanks(between).empty())) out += MailTextToUtf8(between, "");
    const std::string_view charset = s.substr(p + 2, cs_end - p - 2);
    const char enc = static_cast<char>(FoldCharLower(s[cs_end + 1]));
    const std::string_view payload = s.substr(cs_end + 3, end - cs_end - 3);
    std::string bytes;
    if (enc == 'b') {
      std::string carry;
      Base64Append(payload, bytes, carry);
    } else if (enc == 'u') {
      bytes = UUDecodeLine(payload);
    } else {
      // Any letter other than "b" and "u" is read as "q".
      bytes = QDecodeWord(payload);
    }
    bool known = true;
    out += MailTextToUtf8(bytes, charset, &known);
    if (!known && unknown_charset) *unknown_charset = true;
    i = end + 2;
    after_word = true;
  }
  return out;
}

// Tokens are recognised by their shape rather than their position, so field order matters little.
// In "Tue, 3 Mar 2020 10:15:00 -0500 (EST)" the weekday matches nothing, 3 waits as a number, 2020
// is the year, and the zone of -300 minutes moves the time to 15:15 UTC, which is returned as
// local time. The result 0 means that no date was found.
TDateTime ParseMailDate(std::string_view text) {
  // Comments are dropped; fields are split at blanks and commas.
  std::string clean;
  int paren = 0;
  for (char c : text) {
    if (c == '(') ++paren;
    // The closing parenthesis is still inside the comment at this point, because the depth is
    // lowered on the next line. A stray ")" cannot make the depth negative.
    if (paren == 0) clean += c == ',' ? ' ' : c;
    if (c == ')' && paren > 0) --paren;
  }
  std::vector<std::string_view> tokens;
  // `rest` and the tokens are views into `clean`, which must not change from here on.
  std::string_view rest = clean;
  while (!rest.empty()) {
    size_t b = 0;
    while (b < rest.size() && (IsBlank(rest[b]) || rest[b] == '\r' || rest[b] == '\n')) ++b;
    size_t e = b;
    while (e < rest.size() && !(IsBlank(rest[e]) || rest[e] == '\r' || rest[e] == '\n')) ++e;
    if (e > b) tokens.push_back(rest.substr(b, e - b));
    rest = rest.substr(e);
    // Stops after 17 tokens, so a long junk value costs little.
    if (tokens.size() > 16) break;
  }
  int day = 0, month = 0, year = -1, hour = 0, minute = 0, second = 0, zone = 0;
  bool have_time = false, have_zone = false;
  std::vector<int> numbers;
  for (std::string_view t : tokens) {
    if (t.find(':') != std::string_view::npos && !have_time) {
      int parts[3] = {0, 0, 0};
      int n = 0;
      for (std::string_view piece : SplitOutsideQuotes(t, ":")) {
        if (n == 3 || !AllDigits(piece)) {
          // A piece that is no number, or a fourth piece, voids the whole token, and the time
          // stays open for a later one. Two pieces are enough; the seconds are then 0.
          n = -1;
          break;
        }
        parts[n++] = ToInt(piece);
      }
      if (n >= 2) {
        hour = parts[0], minute = parts[1], second = parts[2];
        have_time = true;
      }
      continue;
    }
    // The hyphen counts only in a token that starts with a digit, so a zone such as "-0500" is
    // left for ZoneMinutes below.
    if (t.find('/') != std::string_view::npos || (t.find('-') != std::string_view::npos && isdigit(t[0]))) {
      // d/m/y or y-m-d
      auto pieces = SplitOutsideQuotes(t, "/-");
      if (pieces.size() == 3 && AllDigits(pieces[0]) && AllDigits(pieces[2])) {
        const int a = ToInt(pieces[0]), c = ToInt(pieces[2]);
        const int m = AllDigits(pieces[1]) ? ToInt(pieces[1]) : MonthOf(pieces[1]);
        if (pieces[0].size() == 4)
          year = a, month = m, day = c;
        else
          day = a, month = m, year = c;
        if (pieces[2].size() <= 2) year = c;
      }
      continue;
    }
    if (!have_zone && ZoneMinutes(t, zone)) {
      have_zone = true;
      continue;
    }
    if (AllDigits(t)) {
      numbers.push_back(ToInt(t));
      // A number of three or more digits is the year if none is known yet, and it is taken back
      // out of the waiting numbers. Shorter ones cannot be told apart until all tokens are read.
      if (t.size() >= 3 && year < 0) year = ToInt(t), numbers.pop_back();
      continue;
    }
    // The length limit is that of "September", so longer words that merely begin like a month are
    // not taken.
    if (int m = MonthOf(t); m && month == 0 && t.size() <= 9) month = m;
  }
  // The short numbers fill the open fields in order, day first: "3 Mar 99" leaves 3 and 99, so the
  // day is 3 and the year 99, which becomes 1999 below.
  for (int n : numbers) {
    if (day == 0)
      day = n;
    else if (year < 0)
      year = n;
  }
  if (year >= 0 && year < 50)
    year += 2000;
  else if (year >= 50 && year < 1000)
    year += 1900;
  TDateTimeParts parts;
  parts.year = year, parts.month = month, parts.day = day;
  parts.hour = hour, parts.minute = minute, parts.second = second == 60 ? 59 : second;
  TDateTime utc = 0;
  if (day == 0 || month == 0 || year < 0 || !TryEncodeDateTime(parts, utc)) return 0;
  // A TDateTime counts days, so minutes are divided by 1440. A zone west of UTC is negative, and
  // subtracting it moves the time forward.
  utc -= zone / 1440.0;
  // Rounding is needed because a fraction of a day is rarely exact in a double, and plain
  // truncation could lose a second.
  const double unix_seconds = std::round((utc - kUnixEpochDateTime) * 86400.0);
  // In seconds: nanoseconds of years past 2262 (or before 1677) would wrap.
  return UnixSecondsToLocalDateTime(static_cast<int64_t>(unix_seconds));
}

std::string FormatRFC822Date(TDateTime local) {
  TDateTimeParts p;
  if (!DecodeDateTime(local, p)) return {};
  struct tm t {};
  t.tm_year = p.year - 1900, t.tm_mon = p.month - 1, t.tm_mday = p.day;
  // The -1 lets mktime decide whether summer time applies on that date. The converted time is then
  // used for the weekday and the zone offset only; the printed fields come from `p`.
  t.tm_hour = p.hour, t.tm_min = p.minute, t.tm_sec = p.second, t.tm_isdst = -1;
  const time_t when = mktime(&t);
  struct tm lt {};
  localtime_r(&when, &lt);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d ", kDays[lt.tm_wday % 7], p.day,
                kMonths[p.month - 1], p.year, p.hour, p.minute, p.second);
  std::string out = buf;
  const long off = lt.tm_gmtoff / 60;
  if (off == 0) return out + "GMT";
  // The sign is printed separately, so the hours and minutes are taken from the absolute value:
  // -330 minutes gives "-0530".
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
  return out + buf;
}

std::string SanitizeMimeFileName(std::string_view name) {
  std::string out(TrimBlanks(name));
  if (out.size() > 254) {
    // `cut` moves back while the first dropped byte continues a UTF-8 character, so the name does
    // not end in half a character. If a two-byte character occupies bytes 253 and 254, the name is
    // cut to 253 bytes.
    size_t cut = 254;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || std::strchr(":\\/*?\"<>|'", c)) c = '_';
  // Names made only of dots, such as "..", mean directories and cannot serve as file names.
  if (!out.empty() && out.find_first_not_of('.') == std::string::npos) out = "_";
  return out;
}

// --- TMailPart -----------------------------------------------------------------

TMailPart::TMailPart(TMailMessage2000* message, TMailPart* parent, std::string name)
    : message_(message), parent_(parent), name_(std::move(name)) {
  // The message itself is the one part that passes null here, because it sets `message_` only in
  // its own constructor body.
  if (!message_ && name_ != "TMailMessage2000")
    throw Exception(name_ + ": TMailPart must be owned by a TMailMessage2000");
}

TMailPart::~TMailPart() = default;

// Makes the part ready for another load: views, decoding state and sub-parts go, and a later
// BeginDecode starts from the beginning. The sub-parts are destroyed, so plain pointers to them
// held elsewhere must be dropped too, as LoadMessage does.
void TMailPart::ClearPart() {
  SubParts.Clear();
  HeaderLines.clear();
  raw_ = {};
  own_raw_.clear();
  own_carry_.clear();
  DecodedBody.clear();
  cursor_ = 0;
  skipped_ = 0;
  encoding_ = 0;
  begun_ = decoded_ = false;
  Queued = InRelated = false;
  TransferEncoding.clear();
}

// `raw_` is a view, so a text made by the part itself needs an owner that lives as long;
// `own_raw_` is that owner. The decoding flags are left alone, which EncodeBodyBase64 relies on.
void TMailPart::SetRaw(std::string text) {
  own_raw_ = std::move(text);
  raw_ = own_raw_;
}

void TMailPart::LoadFromText(std::string_view text, bool with_headers) {
  if (message_ == this) {
    message_->LoadMessage(text, with_headers);
    return;
  }
  std::string copy(text);  // `text` may be this part's own text
  ClearPart();
  // The old text is replaced only after ClearPart has dropped the views into it. The new one must
  // stay in the part, since `raw_` and the sub-parts will point into it.
  own_text_ = std::move(copy);
  Load(own_text_, with_headers, 1);
}

// Collects the header lines, joins folded ones, and returns the offset where the body starts. An
// empty line ends the headers and is skipped; a line that cannot be a header ends them too, but
// stays in the body.
size_t TMailPart::ReadHeaders(std::string_view text) {
  size_t pos = 0;
  bool cut = false;
  while (pos < text.size()) {
    size_t next = 0;
    const std::string_view line = LineAt(text, pos, next);
    if (line.empty()) {
      pos = next;
      break;
    }
    if (IsBlank(line[0])) {
      if (HeaderLines.empty()) break;
      // Once the limit is reached, continuation lines are dropped as well; otherwise they would be
      // appended to the last kept header, to which they do not belong.
      if (!cut) {
        std::string& last = HeaderLines.back();
        last += ' ';
        last.append(line.substr(1));
      }
    } else if (IsHeaderField(line)) {
      if (static_cast<int>(HeaderLines.size()) >= kMaxHeaderLines)
        cut = true;
      else
        HeaderLines.emplace_back(line);
    } else if (!(pos == 0 && line.starts_with("From "))) {
      // A line that is no header begins the body (an mbox separator before
      // the first header is skipped).
      break;
    }
    pos = next;
  }
  if (cut && !message_->HeaderCutLogged) {
    message_->HeaderCutLogged = true;
    LogEmailScan("MIME: more than " + std::to_string(kMaxHeaderLines) + " header lines; the rest ignored", 1);
  }
  // Done after all folded lines are joined, because a quoted stretch can run across a fold and the
  // blanks inside it must be kept.
  for (std::string& h : HeaderLines) h = NormalizeHeaderLine(h);
  return pos;
}

// Reads the headers and then picks one of three ways: a multipart body is split into sub-parts, a
// plain text body of a part without parent is searched for uuencode blocks, and anything else is
// kept encoded as a view. `depth` is 0 for the message and grows by one with each nested
// multipart.
void TMailPart::Load(std::string_view text, bool with_headers, int depth) {
  const size_t body_start = with_headers ? ReadHeaders(text) : 0;
  const std::string_view body = text.substr(std::min(body_start, text.size()));
  TransferEncoding = GetHeaderValue("Content-Transfer-Encoding");
  const std::string type = GetContentTypeLower();
  if (type.starts_with("multipart/")) {
    if (depth >= kMaxMimeDepth) {
      if (!message_->DepthCutLogged) {
        message_->DepthCutLogged = true;
        LogEmailScan("MIME: parts nested deeper than " + std::to_string(kMaxMimeDepth) + " levels kept whole", 1);
      }
      // A container beyond the depth limit gets no sub-parts and is later handled as a single
      // leaf, which also bounds the recursion.
      raw_ = body;
      return;
    }
    LoadMultipart(body, depth);
    return;
  }
  const std::string cte = LowerAscii(TrimBlanks(TransferEncoding));
  // A body declared as base64 or quoted-printable is not searched, since a "begin" line there
  // would be encoded data rather than a block.
  const bool plain_text = type.empty() || (type == "text/plain" && cte != "base64" && cte != "quoted-printable");
  raw_ = body;
  if (plain_text && parent_ == nullptr) LoadUuencoded(body);
}

namespace {

// "begin" mode name: the file name of a uuencode block's first line, "" when
// the line is none.
std::string UuBeginName(std::string_view line) {
  if (!line.starts_with("begin ")) return {};
  size_t i = 6;
  size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i, ++digits;
  // The mode must be three or four octal digits followed by a blank. "begin 644 a.bin" gives
  // "a.bin", while a sentence such as "begin with this" has no digits and is no block.
  if (digits < 3 || digits > 4 || i >= line.size() || line[i] != ' ') return {};
  return std::string(TrimBlanks(line.substr(i + 1)));
}

}  // namespace

void TMailPart::LoadUuencoded(std::string_view body) {
  size_t pos = 0;
  size_t first_block = std::string_view::npos;
  while (pos < body.size()) {
    size_t next = 0;
    const std::string_view line = LineAt(body, pos, next);
    if (!UuBeginName(line).empty()) {
      first_block = pos;
      break;
    }
    pos = next;
  }
  // Nothing has been changed up to here, so a text without blocks stays an ordinary single part.
  if (first_block == std::string_view::npos) return;

  // The part becomes multipart/mixed: its text before the first block is the
  // first sub-part, each block one attachment part.
  const std::string charset_param = GetHeaderParam("Content-Type", "charset");
  std::string text = std::string(body.substr(0, first_block));
  // The line break before the "begin" line belongs to the separation, not to the text, just as
  // LoadMultipart treats the one before a delimiter.
  if (text.ends_with("\r\n")) text.resize(text.size() - 2);
  auto first = std::make_unique<TMailPart>(message_, this);
  // The text may contain any bytes, so it is stored quoted-printable, and the headers set below
  // must say so, because BeginDecode picks the decoder from them.
  first->SetRaw(QPEncode(text));
  first->SetHeaderValue("Content-Type", "text/plain");
  first->SetHeaderParam("Content-Type", "charset",
                        "\"" + (charset_param.empty() ? message_->Charset : charset_param) + "\"");
  first->SetHeaderValue("Content-Transfer-Encoding", "quoted-printable");
  first->TransferEncoding = "quoted-printable";
  char counter[16];
  // The counter is written as eight hex digits: 1 gives "boundary00000001".
  std::snprintf(counter, sizeof counter, "%08X", ++boundary_counter_);
  const std::string boundary = std::string("boundary") + counter;
  SetHeaderValue("Content-Type", "multipart/mixed");
  SetHeaderParam("Content-Type", "boundary", "\"" + boundary + "\"");
  first->Boundary = boundary;
  ++message_->PartCount;
  SubParts.Add(std::move(first));
  // The text now lives in the first sub-part, so the container keeps no body of its own.
  raw_ = {};

  pos = first_block;
  while (pos < body.size()) {
    size_t next = 0;
    std::string_view line = LineAt(body, pos, next);
    const std::string name = UuBeginName(line);
    pos = next;
    if (name.empty()) continue;
    std::string decoded;
    while (pos < body.size()) {
      line = LineAt(body, pos, next);
      pos = next;
      // No data line can be mistaken for this: uuencoded characters end at the backquote, 96, and
      // "e" is 101. A block without an "end" line runs to the end of the body.
      if (line.starts_with("end")) break;
      decoded += UUDecodeLine(line);
    }
    if (message_->PartCount >= kMaxMimeParts) break;
    auto part = std::make_unique<TMailPart>(message_, this);
    part->DecodedBody = std::move(decoded);
    // The body is already decoded, so both flags are set to keep BeginDecode from clearing it.
    // EncodeBodyBase64 then builds the matching raw text and needs DecodedBody filled first.
    part->decoded_ = part->begun_ = true;
    part->EncodeBodyBase64();
    part->SetHeaderValue("Content-Type", MimeTypeOfFileName(name));
    part->SetHeaderParam("Content-Type", "name", "\"" + name + "\"");
    part->SetHeaderValue("Content-Disposition", "attachment");
    part->SetHeaderParam("Content-Disposition", "filename", "\"" + name + "\"");
    part->Boundary = boundary;
    ++message_->PartCount;
    SubParts.Add(std::move(part));
  }
}

// Splits the body at its delimiter lines and loads each section as a sub-part, which may itself be
// multipart. Without a boundary parameter or any delimiter line, the whole body stays in `raw_`.
void TMailPart::LoadMultipart(std::string_view body, int depth) {
  const std::string boundary = GetBoundary();
  if (boundary.empty()) {
    raw_ = body;
    return;
  }
  std::string delim = "--" + boundary;
  if (delim.size() > kMaxBoundaryLine) delim.resize(kMaxBoundaryLine);

  // A delimiter line begins with the delimiter, followed by nothing, "--"
  // (the closing one) or blanks. `at` is the start of the line.
  auto find_delimiter = [&](size_t from, size_t& at, size_t& after, bool& closing) {
    size_t p = from;
    while (true) {
      size_t hit = body.find(delim, p);
      if (hit == std::string_view::npos) return false;
      // A hit that turns out to be no delimiter is passed by one character, so the search goes on
      // behind it.
      p = hit + 1;
      // The delimiter counts only at the start of a line, that is, at the start of the body or
      // right after CR LF.
      if (hit != 0 && (hit < 2 || body.substr(hit - 2, 2) != "\r\n")) continue;
      size_t next = 0;
      const std::string_view line = LineAt(body, hit, next);
      std::string_view tail = line.substr(delim.size());
      closing = tail.starts_with("--");
      if (closing) tail = tail.substr(2);
      // Guards against boundaries that begin alike: with the boundary "a", the line "--ab" belongs
      // to another container and is not a delimiter here.
      if (!TrimBlanks(tail).empty()) continue;
      at = hit;
      after = next;
      return true;
    }
  };

  size_t at = 0, after = 0;
  bool closing = false;
  if (!find_delimiter(0, at, after, closing)) {
    raw_ = body;  // no boundary line: the whole body is the preamble
    return;
  }
  // Text before the first delimiter is kept as the container's own raw text, without the CR LF
  // that leads into the delimiter.
  raw_ = body.substr(0, at >= 2 ? at - 2 : 0);
  while (!closing) {
    const size_t start = after;
    size_t next_at = 0, next_after = 0;
    bool next_closing = false;
    const bool found = find_delimiter(start, next_at, next_after, next_closing);
    size_t end = found ? (next_at >= 2 ? next_at - 2 : next_at) : body.size();
    // When two delimiter lines follow each other, the next one begins at `start` and taking off
    // its CR LF would put the end two characters before it. Without this, the length below would
    // wrap around.
    if (end < start) end = start;
    const std::string_view section = body.substr(start, end - start);
    if (!section.empty()) {
      if (message_->PartCount >= kMaxMimeParts) {
        if (!message_->PartCutLogged) {
          message_->PartCutLogged = true;
          LogEmailScan("MIME: more than " + std::to_string(kMaxMimeParts) + " parts; the rest ignored", 1);
        }
        return;
      }
      // Counted before loading, because nested parts raise the same message-wide count while Load
      // runs.
      ++message_->PartCount;
      auto part = std::make_unique<TMailPart>(message_, this);
      TMailPart* p = part.get();
      SubParts.Add(std::move(part));
      p->Load(section, true, depth + 1);
      // This is the boundary the part was separated by, that of its parent, not the one in its own
      // Content-Type.
      p->Boundary = boundary;
    }
    if (!found) return;  // a boundary that never closes: the last section runs to the end
    after = next_after;
    closing = next_closing;
  }
}

int TMailPart::LocateHeaderLine(std::string_view name, int occurrence) const {
  for (size_t i = 0; i < HeaderLines.size(); ++i) {
    const std::string& h = HeaderLines[i];
    // The name must be followed directly by the colon, which NormalizeHeaderLine ensures, so "To"
    // does not match "Topic:". The occurrence is counted down last in the condition, so that only
    // lines with the right name count.
    if (h.size() > name.size() && h[name.size()] == ':' && IStartsWith(h, name) && occurrence-- == 0)
      return static_cast<int>(i);
  }
  return -1;
}

std::string TMailPart::GetHeaderValue(std::string_view name, int occurrence) const {
  const int at = LocateHeaderLine(name, occurrence);
  if (at < 0) return {};
  // A missing header and one with an empty value both give an empty text; HasHeader tells them
  // apart.
  const std::string_view value = std::string_view(HeaderLines[static_cast<size_t>(at)]).substr(name.size() + 1);
  if (!IsStructuredHeader(name)) return std::string(TrimBlanks(value));
  return Unquote(SplitOutsideQuotes(value, ";")[0]);
}

// Reads the plain form name=value and the RFC 2231 forms, where a value can be split and
// percent-encoded. For example filename*0*=utf-8'en'a%20; filename*1=b.txt gives "a b.txt". If any
// extended segment is present, the plain value is ignored.
std::string TMailPart::GetHeaderParam(std::string_view name, std::string_view param) const {
  const int at = LocateHeaderLine(name, 0);
  if (at < 0) return {};
  const std::string_view value = std::string_view(HeaderLines[static_cast<size_t>(at)]).substr(name.size() + 1);
  auto pieces = SplitOutsideQuotes(value, ";");
  std::string plain;
  bool have_plain = false;
  // RFC 2231: name*=charset'lang'%XX..., name*0*=..., name*1=...
  std::vector<std::pair<int, std::pair<bool, std::string>>> segments;
  bool extended = false;
  // Piece 0 is the main value, so the parameters start at 1.
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = LowerAscii(TrimBlanks(piece.substr(0, eq)));
    std::string raw = std::string(TrimBlanks(piece.substr(eq + 1)));
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      std::string unq;
      for (size_t k = 1; k + 1 < raw.size(); ++k) {
        if (raw[k] == '\\' && k + 2 < raw.size()) ++k;
        unq += raw[k];
      }
      raw = unq;
    }
    const std::string lower_param = LowerAscii(param);
    if (key == lower_param) {
      // The first plain occurrence wins; repeated ones are ignored.
      if (!have_plain) plain = Unquote(raw), have_plain = true;
      continue;
    }
    if (!key.starts_with(lower_param + "*")) continue;
    std::string_view rest = std::string_view(key).substr(lower_param.size() + 1);
    bool encoded = false;
    if (rest.ends_with("*")) encoded = true, rest.remove_suffix(1);
    int index = 0;
    if (rest.empty()) {
      encoded = true;  // name*=
    } else if (AllDigits(rest)) {
      index = ToInt(rest);
    } else {
      continue;
    }
    extended = true;
    segments.push_back({index, {encoded, raw}});
  }
  if (!extended) return plain;
  // Segments may stand in any order in the header. They are sorted by number, not as text, so
  // segment 10 follows segment 2.
  std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string charset, bytes;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string_view v = segments[i].second.second;
    if (segments[i].second.first) {
      // Only the first segment carries the charset'language' prefix. In later ones an apostrophe
      // is ordinary text.
      if (i == 0) {
        const size_t q1 = v.find('\'');
        const size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
        if (q2 != std::string_view::npos) {
          charset = std::string(v.substr(0, q1));
          v = v.substr(q2 + 1);
        }
      }
      for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] == '%' && k + 2 < v.size() && HexValue(v[k + 1]) >= 0 && HexValue(v[k + 2]) >= 0) {
          bytes += static_cast<char>(HexValue(v[k + 1]) * 16 + HexValue(v[k + 2]));
          k += 2;
        } else {
          bytes += v[k];
        }
      }
    } else {
      bytes += v;
    }
  }
  // The bytes of all segments are joined before conversion, because a multi-byte character may be
  // split between two of them.
  return MailTextToUtf8(bytes, charset);
}

bool TMailPart::HasHeader(std::string_view name) const { return LocateHeaderLine(name, 0) >= 0; }

bool TMailPart::HasHeaderOccurrence(std::string_view name, int occurrence) const {
  return LocateHeaderLine(name, occurrence) >= 0;
}

bool TMailPart::HasHeaderParam(std::string_view name, std::string_view param) const {
  const int at = LocateHeaderLine(name, 0);
  if (at < 0) return false;
  auto pieces = SplitOutsideQuotes(std::string_view(HeaderLines[static_cast<size_t>(at)]).substr(name.size() + 1), ";");
  for (size_t i = 1; i < pieces.size(); ++i) {
    const size_t eq = pieces[i].find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = LowerAscii(TrimBlanks(pieces[i].substr(0, eq)));
    const std::string p = LowerAscii(param);
    // The extended forms, such as name*= and name*0=, count as the parameter too, matching what
    // GetHeaderParam can read.
    if (key == p || key.starts_with(p + "*")) return true;
  }
  return false;
}

// Replaces the main value and keeps the parameters: setting multipart/mixed on "Content-Type:
// text/plain; charset=x" gives "Content-Type: multipart/mixed; charset=x". An empty value removes
// the header line, and a missing header is added at the end.
void TMailPart::SetHeaderValue(std::string_view name, std::string_view value) {
  int at = LocateHeaderLine(name, 0);
  const std::string_view v = TrimBlanks(value);
  if (v.empty()) {
    if (at >= 0) HeaderLines.erase(HeaderLines.begin() + at);
    return;
  }
  if (at < 0) {
    HeaderLines.push_back(NormalizeHeaderLine(std::string(name) + ": "));
    at = static_cast<int>(HeaderLines.size()) - 1;
  }
  // The reference is taken only after a possible push_back, which may move the strings.
  std::string& line = HeaderLines[static_cast<size_t>(at)];
  const size_t colon = line.find(':');
  const size_t main_length = SplitOutsideQuotes(std::string_view(line).substr(colon + 1), ";")[0].size();
  line = line.substr(0, colon + 1) + " " + std::string(v) + line.substr(colon + 1 + main_length);
}

void TMailPart::SetHeaderParam(std::string_view name, std::string_view param, std::string_view value) {
  int at = LocateHeaderLine(name, 0);
  // Without the header there is nothing to attach a parameter to, so SetHeaderValue must come
  // first. The value is written as given; callers add the quotes themselves.
  if (at < 0) return;
  std::string& line = HeaderLines[static_cast<size_t>(at)];
  const size_t colon = line.find(':');
  auto pieces = SplitOutsideQuotes(std::string_view(line).substr(colon + 1), ";");
  std::string out = line.substr(0, colon + 1) + std::string(pieces[0]);
  bool replaced = false;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const size_t eq = pieces[i].find('=');
    if (eq != std::string_view::npos && IEquals(TrimBlanks(pieces[i].substr(0, eq)), param)) {
      out += "; " + std::string(param) + "=" + std::string(value);
      replaced = true;
    } else {
      out += ";" + std::string(pieces[i]);
    }
  }
  if (!replaced) out += "; " + std::string(param) + "=" + std::string(value);
  // The pieces are views into `line`, so the result is built apart and assigned only at the end.
  line = out;
}

std::string TMailPart::GetFileName() const {
  std::string name = GetHeaderParam("Content-Type", "name");
  if (name.empty()) name = GetHeaderParam("Content-Disposition", "filename");
  if (name.empty()) name = GetHeaderValue("Content-ID");
  if (name.empty()) return {};
  // Many senders put encoded words into the parameter, so the name is decoded before it is tested
  // for a dot and cleaned. Cleaning comes last because decoding can bring forth characters that
  // are not allowed in a file name.
  name = DecodeHeaderText(name);
  if (name.find('.') == std::string::npos) name += ExtensionOfMimeType(GetContentTypeLower());
  return SanitizeMimeFileName(name);
}

std::string TMailPart::GetContentTypeLower() const { return LowerAscii(GetHeaderValue("Content-Type")); }

std::string TMailPart::GetBoundary() const { return GetHeaderParam("Content-Type", "boundary"); }

// Chooses the decoder from the header and resets the cursor. It does nothing once decoding has
// begun, so repeated calls do not lose progress.
void TMailPart::BeginDecode() {
  if (decoded_ || begun_) return;
  if (raw_.empty()) {
    DecodedBody.clear();
    decoded_ = begun_ = true;
    return;
  }
  const std::string cte = LowerAscii(TrimBlanks(GetHeaderValue("Content-Transfer-Encoding")));
  if (cte == "quoted-printable")
    encoding_ = 1;
  else if (cte == "base64")
    encoding_ = 2;
  else if (cte == "uucode" || cte == "x-uuencode" || cte == "uuencode" || cte == "x-uue")
    encoding_ = 3;
  else
    encoding_ = 0;
  begun_ = true;
  cursor_ = 0;
  DecodedBody.clear();
  // An unknown or missing encoding needs no work by lines: the body is copied at once and the part
  // is finished.
  if (encoding_ == 0) {
    DecodedBody.assign(raw_);
    decoded_ = true;
    return;
  }
  DecodedBody.reserve(encoding_ == 2 ? raw_.size() * 3 / 4 : raw_.size());
}

// Decodes one line and returns true when the part is complete, so a caller can spread a large body
// over many calls.
bool TMailPart::DecodeStep() {
  if (!begun_) BeginDecode();
  if (decoded_) return true;
  size_t next = 0;
  const size_t eol = raw_.find("\r\n", cursor_);
  next = eol == std::string_view::npos ? raw_.size() : eol + 2;
  // The line keeps its CR LF, because QPDecodeLine must see whether it follows a soft "=" or is
  // part of the text.
  const std::string_view line = raw_.substr(cursor_, next - cursor_);
  switch (encoding_) {
    case 1:
      DecodedBody += QPDecodeLine(line);
      break;
    case 2:
      // Base64 groups need not end at a line end, so the open group is carried from one line to
      // the next in the part.
      Base64Append(line, DecodedBody, own_carry_, &skipped_);
      break;
    case 3:
      if (!line.starts_with("begin ") && !line.starts_with("end")) DecodedBody += UUDecodeLine(line);
      break;
  }
  cursor_ = next;
  if (cursor_ >= raw_.size()) {
    decoded_ = true;
    own_carry_.clear();
    if (skipped_ > 0 && !message_->Base64Logged) {
      message_->Base64Logged = true;
      LogEmailScan("MIME: " + std::to_string(skipped_) + " characters that are not base64 skipped in a part of \"" +
                       message_->GetHeaderValue("Subject") + "\"",
                   1);
    }
    // The raw text and its header now say base64 instead of uuencode. This comes last because it
    // replaces `raw_`, which the steps above were still reading.
    if (encoding_ == 3) EncodeBodyBase64();
  }
  return decoded_;
}

void TMailPart::Decode() {
  BeginDecode();
  while (!DecodeStep()) {
  }
}

void TMailPart::EncodeBodyBase64() {
  SetRaw(Base64Encode(DecodedBody, true));
  SetHeaderValue("Content-Transfer-Encoding", "base64");
  TransferEncoding = "base64";
}

std::string TMailPart::DecodedText() const {
  // This converts what is already decoded and does not start decoding, so Decode must have run
  // before.
  std::string charset = GetHeaderParam("Content-Type", "charset");
  return MailTextToUtf8(DecodedBody, charset);
}

// --- TMailRecipients ---------------------------------------------------------------

void TMailRecipients::Parse() {
  // The lists are built on demand, and again when the total length of the header lines differs
  // from the one last seen.
  const long length = message_.HeaderTextLength();
  if (length == parsed_length_) return;
  parsed_length_ = length;
  names_.clear();
  addresses_.clear();
  // All headers of this name are joined into one list, whereas GetAddressValue reads only the
  // first. Names and addresses are stored in pairs, so one index serves both.
  for (int i = 0; message_.HasHeaderOccurrence(header_, i); ++i)
    for (TAddressEntry& e : ParseAddressEntries(message_.GetHeaderValue(header_, i))) {
      names_.push_back(std::move(e.name));
      addresses_.push_back(std::move(e.address));
    }
}

int TMailRecipients::Count() {
  Parse();
  return static_cast<int>(names_.size());
}

std::string TMailRecipients::GetName(int index) {
  Parse();
  return index >= 0 && index < static_cast<int>(names_.size()) ? names_[static_cast<size_t>(index)] : "";
}

std::string TMailRecipients::GetAddress(int index) {
  Parse();
  return index >= 0 && index < static_cast<int>(addresses_.size()) ? addresses_[static_cast<size_t>(index)] : "";
}

// --- TMailMessage2000 ----------------------------------------------------------------

TMailMessage2000::TMailMessage2000()
    : TMailPart(nullptr, nullptr, "TMailMessage2000"), To(*this, "To"), Cc(*this, "Cc"), Bcc(*this, "Bcc") {
  // The base class was given null, since the message owns itself. LoadFromText compares this
  // pointer to recognise the message among its parts.
  message_ = this;
}

TMailMessage2000::~TMailMessage2000() = default;

long TMailMessage2000::HeaderTextLength() const {
  long n = 0;
  // Two more for the CR LF that each line would have.
  for (const std::string& h : HeaderLines) n += static_cast<long>(h.size()) + 2;
  return n;
}

void TMailMessage2000::LoadMessage(std::string_view text, bool with_headers) {
  std::string keep;
  // The text may be a view into `text_`, which is cleared below; copying it first keeps it
  // readable.
  if (text.data() >= text_.data() && text.data() < text_.data() + text_.size()) {
    keep.assign(text);  // reloading from our own text
    text = keep;
  }
  ClearPart();
  Attachments.clear();
  PlainBodyPart = HtmlBodyPart = MixedPart = RelatedPart = AlternativePart = nullptr;
  PlainBody.clear();
  HtmlBody.clear();
  To.Reset(), Cc.Reset(), Bcc.Reset();
  // The message counts as the first part, so the limit includes it.
  PartCount = 1;
  DepthCutLogged = PartCutLogged = HeaderCutLogged = CharsetLogged = Base64Logged = false;
  if (text.size() > kLargeMessageBytes)
    LogEmailScan("MIME: a message of " + std::to_string(text.size() >> 20) + " MB", 1);
  // Lone LFs become CR LF, so that LF files read as CR LF ones.
  text_.clear();
  text_.reserve(text.size() + text.size() / 32);
  size_t from = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    // A line end that is already CR LF stays in the pending stretch. For "a\nb\r\n" the first LF
    // writes "a" and CR LF, the second is skipped, and the rest is appended after the loop.
    if (lf > 0 && text[lf - 1] == '\r') continue;
    text_.append(text.substr(from, lf - from));
    text_ += "\r\n";
    from = lf + 1;
  }
  text_.append(text.substr(from));
  NeedsClassifying = true;
  // The parts now point into `text_`, so it must be complete before this call. Reset follows
  // because Classify needs the whole tree.
  Load(text_, with_headers, 0);
  Reset();
}

bool TMailMessage2000::OfferAsBody(TMailPart& part, const std::string& type) {
  const bool plain = type == "text/plain" && !PlainBodyPart;
  const bool html = type == "text/html" && !HtmlBodyPart;
  if (!plain && !html) return false;
  part.Decode();
  // An empty text part does not take the body slot, which stays free for a later part; Classify
  // then lists the empty one as an attachment if it is a leaf.
  if (part.DecodedBody.empty()) return false;
  if (plain) {
    PlainBodyPart = &part;
    PlainBody = part.DecodedText();
  } else {
    HtmlBodyPart = &part;
    HtmlBody = part.DecodedText();
  }
  return true;
}

// Visits the tree with parents before children, so a container is known when its children are
// judged. In a mixed message holding an alternative part (plain, HTML) and a PDF, the two texts
// become the bodies and the PDF an attachment.
void TMailMessage2000::Classify(TMailPart& part) {
  const std::string type = part.GetContentTypeLower();
  std::string main_type(TrimBlanks(std::string_view(type).substr(0, type.find(';'))));
  // A part without a type is plain text (its parent's default); so is one
  // whose type has no subtype ("text", as some senders write it), which is
  // no valid type.
  if ((main_type.empty() && &part != this) || (!main_type.empty() && main_type.find('/') == std::string::npos))
    main_type = "text/plain";
  bool container = false;
  // Subtypes other than related and alternative (report, signed, digest...)
  // are read as mixed, as for any multipart subtype a reader does not know.
  const bool mixed = main_type.starts_with("multipart/") && main_type != "multipart/related" &&
                     main_type != "multipart/alternative";
  // Only the first container of each kind is remembered. A later one is not offered as such, but
  // its children are still visited.
  if (mixed && !MixedPart) MixedPart = &part, container = true;
  if (main_type == "multipart/related" && !RelatedPart) RelatedPart = &part, container = true;
  if (main_type == "multipart/alternative" && !AlternativePart) AlternativePart = &part, container = true;
  if (!container) {
    bool taken = false;
    const bool leaf = part.SubParts.Count() == 0;
    if (&part == this && main_type.starts_with("text/") && leaf) {
      taken = OfferAsBody(part, main_type);
    } else if (&part == this && main_type.empty() && leaf) {
      taken = OfferAsBody(part, "text/plain");
    } else if (&part != this) {
      // A child of a nested mixed-like part (a signed message's mixed
      // content) is offered as one of the first mixed container is.
      TMailPart* parent = part.Parent();
      const std::string parent_type = LowerAscii(parent->GetHeaderValue("Content-Type"));
      const bool mixed_parent = parent == MixedPart || (parent_type.starts_with("multipart/") &&
                                                         parent_type != "multipart/related" &&
                                                         parent_type != "multipart/alternative");
      // An alternative container that holds no parts (one that reused its
      // parent's boundary, so its parts became its parent's) takes no body.
      const bool alternative_bodies = AlternativePart && AlternativePart->SubParts.Count() > 0;
      if ((mixed_parent && !alternative_bodies) || parent == RelatedPart || parent == AlternativePart)
        taken = OfferAsBody(part, main_type);
    }
    if (!taken && leaf) {
      // Marks parts that belong to the related container, such as pictures used by the HTML body,
      // but still lists them as attachments.
      part.InRelated = part.Parent() && part.Parent() == RelatedPart;
      Attachments.push_back(&part);
    }
  }
  for (int i = 0; i < part.SubParts.Count(); ++i) Classify(*part.SubParts.GetPart(i));
}

void TMailMessage2000::Reset() {
  // Classifying decodes bodies and is done once per load; further calls return here and keep the
  // results.
  if (!NeedsClassifying) return;
  NeedsClassifying = false;
  Attachments.clear();
  PlainBodyPart = HtmlBodyPart = MixedPart = RelatedPart = AlternativePart = nullptr;
  PlainBody.clear();
  HtmlBody.clear();
  Classify(*this);
}

std::string TMailMessage2000::GetAddressName(std::string_view header, int index) {
  // Only the first header of this name is read, and it is parsed anew on each call. An index out
  // of range gives an empty text.
  auto entries = ParseAddressEntries(GetHeaderValue(header, 0));
  return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(index)].name : "";
}

std::string TMailMessage2000::GetAddressValue(std::string_view header, int index) {
  auto entries = ParseAddressEntries(GetHeaderValue(header, 0));
  return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(index)].address
                                                                : "";
}

std::string TMailMessage2000::GetFromName() { return GetAddressName("From", 0); }
std::string TMailMessage2000::GetFromAddress() { return GetAddressValue("From", 0); }
std::string TMailMessage2000::GetReplyToName() { return GetAddressName("Reply-To", 0); }
std::string TMailMessage2000::GetReplyToAddress() { return GetAddressValue("Reply-To", 0); }

std::string TMailMessage2000::GetSubject() {
  bool unknown = false;
  std::string subject = DecodeHeaderText(GetHeaderValue("Subject", 0), &unknown);
  // The flag limits the log to one line per message, however often the subject is asked for. The
  // subject is returned in either case.
  if (unknown && !CharsetLogged) {
    CharsetLogged = true;
    LogEmailScan("MIME: unknown character set in the subject \"" + subject + "\"", 1);
  }
  return subject;
}

TDateTime TMailMessage2000::GetDate() {
  TDateTime date = ParseMailDate(GetHeaderValue("Date", 0));
  if (date != 0) return date;
  int last = -1;
  // Each relay adds its Received line at the top, so the last one is the oldest and the closest to
  // the time of sending.
  for (int i = 0; HasHeaderOccurrence("Received", i); ++i) last = i;
  if (last < 0) return 0;
  const std::string value = GetHeaderValue("Received", last);
  int depth = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    // The date follows the first ";" outside parentheses and brackets: in "by x (a; b); 3 Mar
    // 2020" the one inside the comment is passed over.
    if (c == ';' && depth == 0) return ParseMailDate(TrimBlanks(std::string_view(value).substr(i + 1)));
  }
  return 0;
}

}  // namespace j8
