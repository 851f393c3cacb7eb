/*
 * Reads registry text in the REGEDIT4 format and writes its values into the user's or the
 * machine's hive, but only at or below the program's own key under Software. A file is split into
 * lines, and these are worked through in order: a bracketed line opens a key, kept in key_, and
 * the value lines after it are written there. Values are written as they are met, so an error
 * further down leaves the earlier ones in the registry.
 */
#include "install/reg_import.h"

#include <cctype>
#include <fstream>

#include "platform/sys/ascii.h"
#include "services/identity.h"

namespace j8 {

namespace {

// A text of nothing but blanks comes back empty, since the first loop stops at the end.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// The cast matters for bytes above 127: a negative char must not be passed to isxdigit.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every run of hexadecimal digits is one byte; a run longer than two digits
// has no byte value and counts as an error.
bool ParseByteList(const std::string& text, std::string& bytes) {
  // Whatever is not a hex digit only separates, so "0a,ff" and "a ff" both give the bytes 10 and
  // 255, while "0aff" is refused.
  for (size_t i = 0; i < text.size();) {
    if (!IsHex(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && IsHex(text[j])) ++j;
    if (j - i > 2) return false;
    bytes += static_cast<char>(std::stoi(text.substr(i, j - i), nullptr, 16));
    i = j;
  }
  return true;
}

}  // namespace

void TExRegistry::ImportRegFile(const std::string& file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw ERegImportError("Cannot open " + file_name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The header must match exactly, so a Windows line end would make it fail if the carriage
    // return stayed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  ImportRegLines(lines, file_name);
}

void TExRegistry::ImportRegLines(const std::vector<std::string>& all, const std::string& file_name) {
  size_t first = 0;
  while (first < all.size() && (Trim(all[first]).empty() || Trim(all[first])[0] == ';')) ++first;
  // The header is compared untrimmed, and at least one line must follow it.
  if (first >= all.size() || all[first] != "REGEDIT4" || first + 1 >= all.size())
    throw ERegImportError("Bad file format.  Missing REGEDIT4 in first line.");
  // Builds the error without throwing it; the callers throw.
  auto syntax = [&](size_t n) {
    return ERegImportError("Syntax error in reg file " + file_name + " at line " + std::to_string(n));
  };
  // The registry refuses some names (a zero byte, a line break): that is
  // an error of the file like any other.
  auto write = [&](const std::string& name, const plat::RegValue& value) {
    try {
      key_->Write(name, value);
    } catch (const std::exception&) {
      throw ERegImportError("Unable to set registry data for " + name);
    }
  };
  for (size_t i = first + 1; i < all.size(); ++i) {
    // Counted from the header, not from the top of the file: with the header at index 2, the line
    // at index 5 is reported as 3. A continued line keeps the number of its first piece.
    const size_t number = i - first;
    std::string line = Trim(all[i]);
    // Joining comes before the comment test, so a comment ending in a backslash takes the next
    // line with it. The next line's indent stays, which does no harm among hex bytes, where blanks
    // separate.
    while (!line.empty() && line.back() == '\\' && i + 1 < all.size()) {
      line.pop_back();
      line += all[++i];
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') throw syntax(number);
      const std::string inner = line.substr(1, line.size() - 2);
      const auto slash = inner.find('\\');
      if (slash == std::string::npos || slash + 1 >= inner.size()) throw syntax(number);
      const std::string root = inner.substr(0, slash), path = inner.substr(slash + 1);
      if (root == "HKEY_CURRENT_USER")
        root_ = plat::Hive::CurrentUser;
      else if (root == "HKEY_LOCAL_MACHINE")
        root_ = plat::Hive::LocalMachine;
      else
        throw syntax(number);
      const std::string own = "Software\\" + RegKeyName;
      // The backslash in the second comparison keeps out neighbours: with the name Foo,
      // Software\Foo\Bar passes but Software\FooBar does not.
      if (!(plat::SameTextAscii(path, own) ||
            (path.size() > own.size() && plat::SameTextAscii(path.substr(0, own.size() + 1), own + "\\"))))
        throw syntax(number);
      try {
        key_ = plat::RegKey::Open(root_, path, plat::RegAccess::Write, true);
      } catch (const std::exception&) {
        // Drops the previous section's key, so that a key that fails to open is reported below.
        key_.reset();
      }
      if (!key_) throw ERegImportError("Unable to open registry key " + inner);
      continue;
    }
    // An @ line sets the key's default value: its name stays empty.
    if (line[0] != '"' && line[0] != '@') throw syntax(number);
    if (!key_) throw syntax(number);
    std::string name;
    size_t pos = 1;
    if (line[0] == '"') {
      const auto close = line.find('"', 1);
      if (close == std::string::npos) throw syntax(number);
      name = line.substr(1, close - 1);
      pos = close + 1;
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') throw syntax(number);
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::string value = line.substr(pos);
    if (!value.empty() && value[0] == '"') {
      std::string text;
      const std::string inner = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
      for (size_t k = 0; k < inner.size(); ++k) {
        if (inner[k] == '\\' && k + 1 < inner.size()) ++k;
        text += inner[k];
      }
      write(name, plat::RegValue::String(text));
      continue;
    }
    const auto word_end = value.find_first_of(" (:");
    std::string word = value.substr(0, word_end);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = word_end == std::string::npos ? value.size() : word_end;
    if (word == "hex") {
      // Plain hex is binary data, type 3; a number in brackets replaces it, so hex(7) gives type
      // 7.
      uint32_t type = 3;
      if (at < value.size() && value[at] == '(') {
        const auto close = value.find(')', at);
        if (close == std::string::npos) throw syntax(number);
        try {
          type = static_cast<uint32_t>(std::stoul(value.substr(at + 1, close - at - 1)));
        } catch (const std::exception&) {
          throw syntax(number);
        }
        at = close + 1;
      }
      if (at >= value.size() || value[at] != ':') throw syntax(number);
      std::string bytes;
      if (!ParseByteList(value.substr(at + 1), bytes)) throw syntax(number);
      write(name, plat::RegValue{static_cast<plat::RegType>(type), bytes});
    } else if (word == "dword") {
      if (at >= value.size() || value[at] != ':') throw syntax(number);
      std::string digits = Trim(value.substr(at + 1));
      size_t used = 0;
      unsigned long n = 0;
      try {
        n = std::stoul(digits, &used, 16);
      } catch (const std::exception&) {
        throw ERegImportError("'" + digits + "' is not a valid integer value");
      }
      // Refuses trailing characters, as in "12xy", and values over 32 bits, which stoul accepts
      // where long is 64 bits wide. "0000001f" gives 31.
      if (used != digits.size() || n > 0xFFFFFFFFul) throw ERegImportError("'" + digits + "' is not a valid integer value");
      write(name, plat::RegValue::Dword(static_cast<uint32_t>(n)));
    } else {
      throw syntax(number);
    }
  }
}

}  // namespace j8
