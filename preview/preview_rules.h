#pragma once
// The preview pane's choices that need no window: which view shows a file,
// the extension tests, the data-folder test, the text-dump limits, the
// file's URL, the media page and the tag lines of music files.
//
// Thread: any.
#include <optional>
#include <string>
#include <vector>

namespace j8 {

// Views of the pane (the pane's Kind values).
enum TPreviewKind : int { pkViewer = 1, pkBrowser = 2, pkPicture = 3, pkChoose = 4 };

// Tests on the upper-cased extension of the name's last part (from its last
// dot, the dot included; a dot in a folder name does not count).
std::string UpperExtension(const std::string& name);
bool IsPictureFile(const std::string& name);
bool IsHtmlFile(const std::string& name);
bool IsMediaFile(const std::string& name);

// Whether the file lies in the data folder: the file's folder, upper-cased,
// begins with the upper-cased data folder (a plain prefix test, as the
// folder's own files and any folder whose name begins with it are never
// previewed). Both sides are made canonical first, so "/./" or a symbolic
// link does not get round it.
bool IsInDataFolder(const std::string& file, const std::string& data_path);

// Kind 4 chooses: the viewer for what it shows (neither media, picture nor
// HTML), a picture, else the browser; the viewer falls back to the browser
// when it is not usable.
int ChoosePreviewKind(const std::string& name, int kind, bool viewer_usable);

// The bytes of a file the text dump shows: 50000 of a ".DOC", else 20000.
int TextDumpLimit(const std::string& name);

// A "file://" URL of a local path, every character that a URL cannot hold
// percent-encoded (a space as "%20").
std::string LocalFileUrl(const std::string& path);

// The tag lines of a music file: "Title: ", "Artist: ", "Album: ",
// "Track: " (empty when 0), "Year: ", "Genre: "; in the HTML form a
// "<table>" of "<tr><td>label</td><td>value</td></tr>" rows with the values
// escaped. Nothing when the file has no readable tag.
std::optional<std::vector<std::string>> GetMp3InfoLines(const std::string& file, bool html);

// The media page from a template: every "<!--FILENAME-->" (any case) becomes
// the file's URL (attribute-escaped), every "<!--INFORMATION-->" the HTML
// tag lines of an ".mp3". False (nothing written) when the template cannot
// be read or the page cannot be written.
bool BuildMediaPage(const std::string& file, const std::string& template_path, const std::string& output_path);

// The templates written when the program folder has none.
extern const char* const kMediaTemplateHtml;
extern const char* const kMediaDontViewHtml;
extern const char* const kDontShowHtml;

}  // namespace j8
