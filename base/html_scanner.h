#pragma once
// A tag scanner for HTML text, and a reader of one tag's name and attributes.
// Both work on bytes (UTF-8 passes through untouched), never read outside the
// text they are given, and belong to the caller's thread.
#include <cstddef>
#include <string_view>

namespace j8 {

// Splits an HTML text into tag chunks and text chunks. Text before the first
// "<" is never returned. Comments ("<!--" to "-->") come back as one tag
// chunk; the content of a script comes back as text, even where it holds "<",
// up to the next "</script" (any case). A tag runs to the next ">" (quotes
// are not considered); an unterminated tag or comment runs to the end.
class THtmlScanner {
 public:
  // The text must outlive the scanner.
  explicit THtmlScanner(std::string_view text) : text_(text) { Reset(); }

  // Back to the first "<", outside a script.
  void Reset();

  // The next chunk: its bytes, whether it is a tag, and its byte offset from
  // the start of the text. False at the end of the text.
  bool Next(std::string_view& chunk, bool& isTag, size_t& offset);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool inScript_ = false;
};

// Reads the name and attributes of one tag chunk.
class THtmlTag {
 public:
  // Parses a tag: optional blanks, "<", then a name (first character "/" or a
  // letter, then letters, digits, "-" or "."; "/" alone does not count), and
  // a ">" somewhere after the name. On success the cursor is right after the
  // name. The text must outlive the reader.
  bool Parse(std::string_view tag);

  // The tag's name ("/b" for an end tag); false when no tag was parsed.
  bool GetName(std::string_view& name) const;

  // The next attribute: its name and its value (without quotes; empty for an
  // attribute without "=" or with an empty value). False when no further
  // attribute name follows (">" or "/>" ends the walk). A quoted value runs
  // to its closing quote, or to the end when unclosed; a bare value up to a
  // blank or ">".
  bool NextAttribute(std::string_view& name, std::string_view& value);

 private:
  bool ReadName(std::string_view& name);
  void SkipBlanks();

  std::string_view tag_;
  size_t pos_ = 0;
  std::string_view name_;
};

// True for ! $ % & ( ) * + , - . / 0-9 : ; ? @ A-Z _ a-z.
bool IsUrlChar(char c);
// True for TAB, LF, CR and blank.
bool IsHtmlSpace(char c);

}  // namespace j8
