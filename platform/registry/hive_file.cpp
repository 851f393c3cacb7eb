/*
 * Turns REGEDIT4 text into a sorted map of keys and back. The map is indexed by the normalized,
 * lower-cased path, while each key holds the spelling to show, so lookups ignore ASCII case and
 * output keeps it. Parse fills the map through Create and Set, and Format walks it in order. Lines
 * that Parse cannot use are stored as text, before the first key, under their key or with other
 * roots' sections, and Format writes them out again.
 */
#include "platform/registry/hive_file.h"

#include <cstdio>

#include "platform/sys/ascii.h"

namespace j8::plat::detail {
namespace {

char Lower(char c) { return AsciiLower(c); }
bool SameName(std::string_view a, std::string_view b) { return SameTextAscii(a, b); }

// Escapes just the backslash and the quote, so a\b becomes "a\\b". Line breaks pass through
// unchanged, which is why FormatValueData does not send texts with them here.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Reads a quoted text at s[pos] (which is '"'); advances pos past the closing
// quote. False when there is none.
bool Unquote(std::string_view s, size_t& pos, std::string& out) {
  // A backslash makes the next character literal, whatever it is, so an escaped quote does not end
  // the text. On failure pos is unchanged but out may hold a part.
  out.clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      pos = i + 1;
      return true;
    } else {
      out += s[i];
    }
  }
  return false;
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned cast a byte above 7f could be sign-extended and print as more than two
    // digits.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i) out += ',';
    out += buf;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads pairs of digits; blanks, tabs and commas between pairs are skipped. "0a,ff" gives two
// bytes, "0a,f" fails on the lone digit, and empty text gives empty data.
bool ParseHexBytes(std::string_view s, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',')) ++i;
    if (i >= s.size()) break;
    if (i + 1 >= s.size()) return false;
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool ParseValueData(std::string_view s, RegValue& v) {
  if (!s.empty() && s[0] == '"') {
    size_t pos = 0;
    v.type = RegType::Sz;
    return Unquote(s, pos, v.data);
  }
  if (s.substr(0, 6) == "dword:") {
    std::string_view digits = s.substr(6);
    // Eight digits are the most that fit 32 bits; fewer are accepted, so "dword:1f" is 31.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t n = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return false;
      n = n * 16 + static_cast<uint32_t>(d);
    }
    v = RegValue::Dword(n);
    return true;
  }
  if (s.substr(0, 4) == "hex:") {
    v.type = RegType::Binary;
    return ParseHexBytes(s.substr(4), v.data);
  }
  if (s.substr(0, 4) == "hex(") {
    // For "hex(7):61" the bracket is found at 5, the type digits are the one character from 4, and
    // the bytes start at 7. A bracket at 4 means there is no type number.
    size_t close = s.find("):");
    if (close == std::string_view::npos || close == 4) return false;
    uint32_t type = 0;
    for (char c : s.substr(4, close - 4)) {
      int d = HexDigit(c);
      if (d < 0) return false;
      type = type * 16 + static_cast<uint32_t>(d);
    }
    // The number is taken as it is, even without a named type, and FormatValueData writes it back
    // in the same form.
    v.type = static_cast<RegType>(type);
    return ParseHexBytes(s.substr(close + 2), v.data);
  }
  return false;
}

std::string FormatValueData(const RegValue& v) {
  switch (v.type) {
    case RegType::Sz:
      // The length of 3 is needed to include the NUL in the search. A line break inside quotes
      // would split the value over two lines, so such text is written as bytes.
      if (v.data.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) return Quote(v.data);
      return "hex(1):" + HexBytes(v.data);
    case RegType::Dword:
      // Data that does not read as a number falls through to the general hex form, which keeps its
      // bytes and type.
      if (auto n = v.AsDword()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", *n);
        return buf;
      }
      break;
    case RegType::Binary:
      return "hex:" + HexBytes(v.data);
    default:
      break;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
  return buf + HexBytes(v.data);
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string FoldName(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string NormalizeKeyPath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

const char* HiveRootName(Hive hive) {
  return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

const RegValue* KeyData::Find(std::string_view name) const {
  for (const auto& [n, v] : values)
    if (SameName(n, name)) return &v;
  return nullptr;
}

// A match replaces the value but keeps the first spelling and position of the name, so of two
// equal names in a file the later value wins.
void KeyData::Set(std::string_view name, const RegValue& value) {
  for (auto& [n, v] : values) {
    if (SameName(n, name)) {
      v = value;
      return;
    }
  }
  values.emplace_back(std::string(name), value);
}

bool KeyData::Erase(std::string_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (SameName(it->first, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

const KeyData* HiveData::Find(std::string_view path) const {
  // The root can be looked up even in an empty hive. This const version cannot insert it, so it
  // hands out a shared empty key; the other version adds a real one.
  static const KeyData kEmptyRoot;
  std::string folded = FoldName(NormalizeKeyPath(path));
  auto it = keys_.find(folded);
  if (it != keys_.end()) return &it->second;
  return folded.empty() ? &kEmptyRoot : nullptr;
}

KeyData* HiveData::Find(std::string_view path) {
  std::string folded = FoldName(NormalizeKeyPath(path));
  auto it = keys_.find(folded);
  if (it != keys_.end()) return &it->second;
  return folded.empty() ? &keys_[""] : nullptr;
}

// Adds the root and each ancestor that is not there yet: A\B\C gives A, A\B and A\B\C. IsProtected
// relies on there being no gaps. Keys already present keep their spelling.
KeyData& HiveData::Create(std::string_view path) {
  std::string norm = NormalizeKeyPath(path);
  KeyData* key = &keys_[""];
  size_t i = 0;
  while (i < norm.size()) {
    size_t j = norm.find('\\', i);
    if (j == std::string::npos) j = norm.size();
    std::string prefix = norm.substr(0, j);
    auto [it, added] = keys_.try_emplace(FoldName(prefix));
    if (added) it->second.path = prefix;
    key = &it->second;
    i = j + 1;
  }
  return *key;
}

bool HiveData::EraseTree(std::string_view path) {
  std::string folded = FoldName(NormalizeKeyPath(path));
  // Erasing the root empties the map but leaves the stored preamble and foreign lines.
  if (folded.empty()) {
    bool had = !keys_.empty();
    keys_.clear();
    return had;
  }
  auto it = keys_.find(folded);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  // Keys like "a b" sort between "a" and "a\x", so look from the prefix on.
  const std::string prefix = folded + '\\';
  for (auto jt = keys_.lower_bound(prefix);
       jt != keys_.end() && jt->first.compare(0, prefix.size(), prefix) == 0;)
    jt = keys_.erase(jt);
  return true;
}

// Protection is inherited: a mark on the root or on an ancestor covers the path, even when the key
// itself does not exist. The walk can stop at the first absent ancestor, since nothing can exist
// below it.
bool HiveData::IsProtected(std::string_view path) const {
  std::string norm = NormalizeKeyPath(path);
  if (const KeyData* root = Find(""); root && root->is_protected) return true;
  size_t i = 0;
  while (i < norm.size()) {
    size_t j = norm.find('\\', i);
    if (j == std::string::npos) j = norm.size();
    auto it = keys_.find(FoldName(std::string_view(norm).substr(0, j)));
    if (it == keys_.end()) return false;
    if (it->second.is_protected) return true;
    i = j + 1;
  }
  return false;
}

std::vector<std::string> HiveData::SubKeyNames(std::string_view path) const {
  std::vector<std::string> out;
  std::string folded = FoldName(NormalizeKeyPath(path));
  std::string prefix = folded.empty() ? "" : folded + '\\';
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.size() == prefix.size()) continue;  // the root itself
    // A further backslash means a deeper key: below a, the key a\b counts and a\b\c does not.
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
    const std::string& p = it->second.path;
    out.push_back(p.substr(p.rfind('\\') == std::string::npos ? 0 : p.rfind('\\') + 1));
  }
  return out;
}

// Lists the key itself first and then all keys below it, a parent before its children because its
// path is a prefix of theirs. An absent key gives an empty list, but the root is listed even when
// it is not stored.
std::vector<std::string> HiveData::TreePaths(std::string_view path) const {
  std::vector<std::string> out;
  std::string folded = FoldName(NormalizeKeyPath(path));
  auto self = keys_.find(folded);
  if (self == keys_.end() && !folded.empty()) return out;
  out.push_back(self == keys_.end() ? "" : self->second.path);
  std::string prefix = folded.empty() ? "" : folded + '\\';
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // With an empty prefix the walk meets the root again, which is already in the list.
    if (it->first != folded) out.push_back(it->second.path);
  }
  return out;
}

bool HiveData::IsHiveText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return true;  // an empty hive
  const size_t end = text.find('\n', start);
  return SameName(TrimRight(text.substr(start, end == std::string_view::npos ? end : end - start)),
                  "REGEDIT4");
}

HiveData HiveData::Parse(std::string_view text, Hive hive) {
  HiveData hd;
  const std::string root = HiveRootName(hive);
  // The section being read: current is its key, or foreign is true when it belongs to another
  // root. Before the first section neither is set.
  KeyData* current = nullptr;
  bool foreign = false;
  bool header_seen = false;
  size_t pos = 0;
  std::string line;
  // Where a line that is not understood goes.
  auto keep = [&] {
    if (foreign)
      hd.foreign_.push_back(line);
    else if (current)
      current->kept.push_back(line);
    else
      hd.preamble_.push_back(line);
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line.assign(TrimRight(text.substr(pos, end - pos)));
    pos = end + 1;
    // Hex data may be continued on the next line after a "\".
    while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
           pos < text.size()) {
      line.pop_back();
      end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view next = TrimRight(text.substr(pos, end - pos));
      while (!next.empty() && (next.front() == ' ' || next.front() == '\t')) next.remove_prefix(1);
      line.append(next);
      pos = end + 1;
    }
    if (line.empty()) continue;
    if (!header_seen) {
      // Just the first line with text can be the header; if it is something else it is handled
      // like the lines after it.
      header_seen = true;
      std::string_view first = line;
      if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);
      if (first == "REGEDIT4") continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      std::string_view name = std::string_view(line).substr(1, line.size() - 2);
      current = nullptr;
      foreign = false;
      // The root's name must be followed by a backslash or the end, so a longer name that merely
      // begins with it counts as foreign.
      if (SameName(name.substr(0, root.size()), root) &&
          (name.size() == root.size() || name[root.size()] == '\\')) {
        current = &hd.Create(name.substr(root.size()));
      } else {
        // Set before keep() so that the section's own heading is stored with its lines.
        foreign = true;
        keep();
      }
      continue;
    }
    if (!current || foreign) {
      keep();
      continue;
    }
    if (line == ";protected") {
      current->is_protected = true;
      continue;
    }
    std::string name;
    // Index just after the name: for "a"=dword:1 it is 3, where the equals sign must stand. An @
    // stands for the default value, whose name is empty.
    size_t p = 0;
    if (line[0] == '@') {
      p = 1;
    } else if (line[0] != '"' || !Unquote(line, p, name)) {
      keep();
      continue;
    }
    RegValue v;
    if (p < line.size() && line[p] == '=' && ParseValueData(std::string_view(line).substr(p + 1), v))
      current->Set(name, v);
    else
      keep();
  }
  return hd;
}

std::string HiveData::Format(Hive hive) const {
  std::string out = "REGEDIT4\n";
  for (const std::string& line : preamble_) out += line + "\n";
  const std::string root = HiveRootName(hive);
  for (const auto& [folded, key] : keys_) {
    // A root with nothing to say gets no section. Other empty keys are written, since their
    // existence is information too.
    if (folded.empty() && key.values.empty() && !key.is_protected && key.kept.empty()) continue;
    out += "\n[" + root + (key.path.empty() ? "" : "\\" + key.path) + "]\n";
    if (key.is_protected) out += ";protected\n";
    for (const auto& [name, v] : key.values)
      out += (name.empty() ? std::string("@") : Quote(name)) + "=" + FormatValueData(v) + "\n";
    for (const std::string& line : key.kept) out += line + "\n";
  }
  // These come last, so that their headings do not take over lines of our own keys. Parse stores
  // no empty line, so front() has a character to read.
  for (const std::string& line : foreign_) out += (line.front() == '[' ? "\n" : "") + line + "\n";
  return out;
}

}  // namespace j8::plat::detail
