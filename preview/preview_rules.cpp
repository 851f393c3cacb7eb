/*
 * Works out from a path alone which view fits a file, how much of it a text dump shows and how its
 * URL reads, and fills the page for media files. The view choice rests on the picture, HTML and
 * media tests, which compare the upper-cased extension with fixed lists. BuildMediaPage brings the
 * other parts together: it reads a template into memory, puts in the escaped URL, then the tag
 * rows of an .mp3, and writes the result. The functions share no changeable state.
 */
#include "preview/preview_rules.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mail/email_preview.h"

namespace j8 {
namespace fs = std::filesystem;

namespace {

// Works byte by byte and keeps the length, so an offset found in the result also holds in the
// original. The unsigned cast matters: toupper is undefined for the negative values of bytes above
// 0x7F.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Entries in the list must be upper case and carry their dot, since only the name is converted.
bool ExtensionIn(const std::string& name, std::initializer_list<const char*> list) {
  const std::string ext = UpperExtension(name);
  return !ext.empty() && std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

// weakly_canonical accepts a path whose last parts do not exist. On an error the path is compared
// as given.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? path : p.string();
}

// Replaces every `marker` (any case) by `with`.
void ReplaceAnyCase(std::string& text, const std::string& marker, const std::string& with) {
  const std::string up_marker = Upper(marker);
  std::string up = Upper(text);
  // Matches are found in the upper-cased copy but cut from the original. Inserted text is not
  // searched again, as pos runs over the source only. The marker must not be empty, or pos would
  // stop advancing.
  size_t pos = 0;
  std::string out;
  for (size_t at; (at = up.find(up_marker, pos)) != std::string::npos; pos = at + marker.size())
    out += text.substr(pos, at - pos) + with;
  out += text.substr(pos);
  text = std::move(out);
}

}  // namespace

std::string UpperExtension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Upper(name.substr(dot));
}

bool IsPictureFile(const std::string& name) { return ExtensionIn(name, {".JPG", ".JPEG", ".BMP", ".GIF"}); }
bool IsHtmlFile(const std::string& name) { return ExtensionIn(name, {".HTML", ".HTM"}); }
bool IsMediaFile(const std::string& name) {
  return ExtensionIn(name, {".MP3", ".WAV", ".MPG", ".AVI", ".WMA", ".WMV", ".MPEG", ".ASF", ".M3U", ".ASX", ".WAX",
                            ".WPL", ".WVX", ".MID", ".RMI", ".MIDI", ".MP2", ".M1V", ".SND", ".AU", ".AIF", ".WM"});
}

bool IsInDataFolder(const std::string& file, const std::string& data_path) {
  if (data_path.empty()) return false;
  std::string f = Canonical(file);
  const size_t slash = f.find_last_of('/');
  f = slash == std::string::npos ? std::string() : f.substr(0, slash);
  // The file's folder has no trailing slash, so "/d/.j8/" would not be a prefix of "/d/.j8" unless
  // its slash went too.
  std::string d = Canonical(data_path);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return Upper(f).rfind(Upper(d), 0) == 0;
}

int ChoosePreviewKind(const std::string& name, int kind, bool viewer_usable) {
  if (kind == pkChoose) {
    if (viewer_usable && !IsMediaFile(name) && !IsPictureFile(name) && !IsHtmlFile(name))
      kind = pkViewer;
    else
      kind = IsPictureFile(name) ? pkPicture : pkBrowser;
  }
  // Matters for a caller that asked for the viewer outright; the choice above picks it only when
  // usable.
  if (kind == pkViewer && !viewer_usable) kind = pkBrowser;
  return kind;
}

int TextDumpLimit(const std::string& name) { return UpperExtension(name) == ".DOC" ? 50000 : 20000; }

std::string LocalFileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    // Bytes from 0x80 up stay raw, so a UTF-8 name passes unchanged. Others are written as two hex
    // digits, high half first: '#' is 0x23 and becomes "%23".
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::optional<std::vector<std::string>> GetMp3InfoLines(const std::string& file, bool html) {
  try {
    // False skips the audio properties (length, bit rate), which no row needs.
    TagLib::FileRef ref(file.c_str(), false);
    if (ref.isNull() || !ref.tag() || ref.tag()->isEmpty()) return std::nullopt;
    const TagLib::Tag* tag = ref.tag();
    auto text = [](const TagLib::String& s) { return s.to8Bit(true); };
    const std::pair<const char*, std::string> rows[] = {
        {"Title: ", text(tag->title())},
        {"Artist: ", text(tag->artist())},
        {"Album: ", text(tag->album())},
        {"Track: ", tag->track() ? std::to_string(tag->track()) : std::string()},
        {"Year: ", tag->year() ? std::to_string(tag->year()) : std::string()},
        {"Genre: ", text(tag->genre())},
    };
    std::vector<std::string> lines;
    if (html) lines.push_back("<table>");
    // Tag values come from the file and are escaped in the HTML form; the labels are constants.
    // Six rows result, plus the two table lines for HTML.
    for (const auto& [label, value] : rows)
      lines.push_back(html ? "<tr><td>" + std::string(label) + "</td><td>" + HtmlEscapeText(value) + "</td></tr>"
                           : label + value);
    if (html) lines.push_back("</table>");
    return lines;
  } catch (...) {
    return std::nullopt;
  }
}

bool BuildMediaPage(const std::string& file, const std::string& template_path, const std::string& output_path) {
  std::string page;
  {
    std::ifstream in(template_path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    page = ss.str();
  }
  ReplaceAnyCase(page, "<!--FILENAME-->", HtmlEscapeText(LocalFileUrl(file)));
  const size_t dot = file.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For another extension, or without a tag, the marker stays in the page, where it is an HTML
  // comment and shows nothing.
  if (ext == ".mp3")
    if (auto lines = GetMp3InfoLines(file, true)) {
      std::string joined;
      for (const std::string& l : *lines) joined += l + "\n";
      ReplaceAnyCase(page, "<!--INFORMATION-->", joined);
    }
  std::error_code ec;
  // The error is ignored, since having no earlier page is normal. A link at this path is removed
  // itself, not written through.
  fs::remove(output_path, ec);
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out << page;
  return static_cast<bool>(out);
}

const char* const kMediaTemplateHtml =
    "<html><body style=\"font-family:Verdana,sans-serif;font-size:8pt\">\n"
    "<audio controls autoplay src=\"<!--FILENAME-->\" style=\"width:100%\"></audio>\n"
    "<!--INFORMATION-->\n</body></html>\n";
// Has no file name marker, so the page never refers to the media file, yet can still take its tag
// rows.
const char* const kMediaDontViewHtml =
    "<html><body style=\"font-family:Verdana,sans-serif;font-size:8pt\">\n"
    "<h3>Media Player has been disabled.</h3>\n<!--INFORMATION-->\n</body></html>\n";
const char* const kDontShowHtml =
    "<html><body><p style=\"color:red\">This file cannot be displayed because it is being used by J8.</p>"
    "</body></html>\n";

}  // namespace j8
