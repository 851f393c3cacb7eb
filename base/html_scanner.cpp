/*
 * Cuts HTML text into tag and text chunks, and takes a single tag apart into its name and
 * attributes. A caller loops over THtmlScanner::Next and hands the tag chunks to THtmlTag::Parse,
 * after which NextAttribute continues from the cursor that Parse left behind the name. Chunks,
 * names and values are views into the caller's text, so nothing is copied. The scanner carries one
 * piece of context from chunk to chunk, whether it is inside a script.
 */
#include "base/html_scanner.h"

#include <algorithm>
#include <cstring>

#include "platform/sys/ascii.h"

namespace j8 {
namespace {

// s[pos...] starts with `lower` (given in lower case), ignoring ASCII case.
bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view lower) {
  // Needs pos <= s.size(), or the unsigned difference would wrap around.
  if (s.size() - pos < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (plat::AsciiLower(s[pos + i]) != lower[i]) return false;
  return true;
}

// The position of the next `lower` at or after pos, ignoring case; npos when
// there is none.
size_t FindNoCase(std::string_view s, size_t pos, std::string_view lower) {
  for (; pos + lower.size() <= s.size(); ++pos) {
    // Jumps from "<" to "<", so `lower` must begin with that character.
    pos = s.find('<', pos);
    if (pos == std::string_view::npos) return pos;
    if (StartsWithNoCase(s, pos, lower)) return pos;
  }
  return std::string_view::npos;
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsNameChar(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

void THtmlScanner::Reset() {
  // Without a "<" the position becomes the text's size, and Next returns false at once.
  pos_ = std::min(text_.find('<'), text_.size());
  inScript_ = false;
}

bool THtmlScanner::Next(std::string_view& chunk, bool& isTag, size_t& offset) {
  if (pos_ >= text_.size()) return false;
  const size_t start = pos_;
  // Inside a script only its end tag is a tag. The end tag is taken at any
  // "</script", not only an exact "</script>", so that an empty script closed
  // by "</script >" does not end the walk early.
  isTag = text_[start] == '<' && (!inScript_ || StartsWithNoCase(text_, start, "</script"));
  size_t end;
  if (isTag) {
    if (StartsWithNoCase(text_, start, "<!--")) {
      // The search starts behind the four opening characters, so their dashes cannot count as part
      // of the closing "-->".
      const size_t close = text_.find("-->", start + 4);
      end = close == std::string_view::npos ? text_.size() : close + 3;
    } else {
      const size_t close = text_.find('>', start + 1);
      end = close == std::string_view::npos ? text_.size() : close + 1;
      if (StartsWithNoCase(text_, start, "<script"))
        inScript_ = true;
      else if (StartsWithNoCase(text_, start, "</script"))
        inScript_ = false;
    }
  } else if (inScript_) {
    const size_t close = FindNoCase(text_, start, "</script");
    end = close == std::string_view::npos ? text_.size() : close;
  } else {
    end = std::min(text_.find('<', start), text_.size());
  }
  // `end` is past `start` in each branch, so every call that returns true moves forward and a loop
  // over Next ends.
  pos_ = end;
  chunk = text_.substr(start, end - start);
  offset = start;
  return true;
}

void THtmlTag::SkipBlanks() {
  while (pos_ < tag_.size() && IsHtmlSpace(tag_[pos_])) ++pos_;
}

bool THtmlTag::ReadName(std::string_view& name) {
  const size_t start = pos_;
  if (pos_ >= tag_.size() || !(tag_[pos_] == '/' || IsLetter(tag_[pos_]))) return false;
  size_t end = pos_ + 1;
  while (end < tag_.size() && IsNameChar(tag_[end])) ++end;
  // A lone "/" is refused with the cursor unmoved, which is how the "/>" of "<br/>" ends the
  // attribute walk.
  if (end - start == 1 && tag_[start] == '/') return false;
  name = tag_.substr(start, end - start);
  pos_ = end;
  return true;
}

bool THtmlTag::Parse(std::string_view tag) {
  tag_ = tag;
  pos_ = 0;
  // Cleared first, so that after a failed Parse both GetName and NextAttribute return false.
  name_ = {};
  SkipBlanks();
  if (pos_ + 1 >= tag_.size() || tag_[pos_] != '<' || IsHtmlSpace(tag_[pos_ + 1])) return false;
  ++pos_;
  std::string_view name;
  if (!ReadName(name)) return false;
  if (tag_.find('>', pos_) == std::string_view::npos) return false;
  name_ = name;
  return true;
}

bool THtmlTag::GetName(std::string_view& name) const {
  name = name_;
  return !name_.empty();
}

bool THtmlTag::NextAttribute(std::string_view& name, std::string_view& value) {
  if (name_.empty()) return false;
  SkipBlanks();
  if (!ReadName(name)) return false;
  value = {};
  size_t after = pos_;
  while (after < tag_.size() && IsHtmlSpace(tag_[after])) ++after;
  // An attribute without "=" leaves the cursor right behind its name; the blanks were only looked
  // past through `after`.
  if (after >= tag_.size() || tag_[after] != '=') return true;
  pos_ = after + 1;
  SkipBlanks();
  if (pos_ < tag_.size() && (tag_[pos_] == '"' || tag_[pos_] == '\'')) {
    const char quote = tag_[pos_++];
    const size_t close = tag_.find(quote, pos_);
    const size_t end = close == std::string_view::npos ? tag_.size() : close;
    value = tag_.substr(pos_, end - pos_);
    // Steps over the closing quote, so that an empty value such as alt="" does not stop the walk:
    // the next call starts behind both quotes.
    pos_ = close == std::string_view::npos ? end : end + 1;
  } else {
    const size_t start = pos_;
    while (pos_ < tag_.size() && !IsHtmlSpace(tag_[pos_]) && tag_[pos_] != '>') ++pos_;
    value = tag_.substr(start, pos_ - start);
  }
  return true;
}

bool IsUrlChar(char c) {
  if (IsLetter(c) || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero, so a zero byte has to be ruled out first.
  return c != 0 && std::strchr("!$%&()*+,-./:;?@_", c) != nullptr;
}

bool IsHtmlSpace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace j8
