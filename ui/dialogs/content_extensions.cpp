/*
 * Holds the basic and the full list of file extensions, reads them from the settings on first use
 * and hands the one in force to the scanner conduits. The getters load silently; only
 * LoadWhitelists and LoadWhitelistsInto pass a list on, so a list first loaded by a getter reaches
 * no conduit until a forced LoadWhitelists. Both lists are kept sorted and without repeats.
 * ResetWhitelists empties them, and the next use reads the settings again.
 */
#include "ui/dialogs/content_extensions.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "scan/conduit.h"
#include "scan/document_viewer.h"
#include "services/settings_admin_ini.h"

namespace j8 {

const char kExtensionsAdminSection[] = "GeneralFilesIndexingOptions";

namespace {

// The default lists name every format the extraction process reads: the
// word processor, spreadsheet and presentation packages and the other text
// formats in the basic one, archives and compressed files among the extras.
constexpr const char* kDefaultBasic =
    ".TXT,.DOC,.XLS,.CSV,.HTM,.HTML,.DBF,.MP3,.RTF,.WK1,.WK3,.WK4,.WP,.WPD,"
    ".DOCX,.DOCM,.DOT,.XLSX,.XLSM,.PPTX,.PPTM,.ODT,.ODS,.ODP,.ODG,.TEXT,.LOG,.INI,.MD,.XML,.XHTML,"
    ".OTT,.OTS,.OTP,.OTG,.DOTX,.DOTM,.XLTX,.XLTM,.POTX,.POTM,.PPSX";
constexpr const char* kFullExtras[] = {".PPT", ".PDF", ".ZIP", ".GZ",  ".LZA", ".LZH", ".Z", ".TAR",
                                       ".PPS", ".JAR", ".PK4", ".LHA", ".TGZ", ".BZ2", ".XZ"};

// Without a value means not loaded, so call EnsureLoaded before dereferencing either one.
std::optional<TExtensionList> g_basic;
std::optional<TExtensionList> g_full;

void SortUnique(TExtensionList& list) {
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

TExtensionList WithExtras(TExtensionList list) {
  for (const char* extra : kFullExtras) list.push_back(extra);
  SortUnique(list);
  return list;
}

std::string ReadListSetting(const char* key, const char* admin_key) {
  // Without settings the empty text leads EnsureLoaded to the default lists.
  if (!AppSettings) return "";
  return AppSettings->ReadString("General", key, "", true, kExtensionsAdminSection, admin_key);
}

// Loads both lists when not loaded yet; true when one of them was loaded now.
bool EnsureLoaded() {
  bool loaded = false;
  if (!g_basic) {
    TExtensionList list = ParseExtensionList(ReadListSetting("FileWhitelist", "IndexExtensionsBasic"));
    // An empty or blank setting counts as not set, so an empty list cannot come from the settings.
    g_basic = list.empty() ? DefaultBasicWhitelist() : std::move(list);
    loaded = true;
  }
  if (!g_full) {
    TExtensionList list = ParseExtensionList(ReadListSetting("FileWhitelist2", "IndexExtensionsPro"));
    // Built from the basic list in force, so it must be loaded first. A basic setting of ".ABC"
    // alone gives a full list of .ABC plus the extras.
    g_full = list.empty() ? WithExtras(*g_basic) : std::move(list);
    loaded = true;
  }
  return loaded;
}

std::string CommaText(const TExtensionList& list) {
  std::string out;
  for (const std::string& e : list) out += (out.empty() ? "" : ",") + e;
  return out;
}

}  // namespace

// Trims blanks and quotes, turns to upper case and drops empty items and repeats. The text .doc,
// "pdf",,.DOC gives .DOC and PDF; no dot is added here.
TExtensionList ParseExtensionList(const std::string& text) {
  TExtensionList out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    const size_t b = item.find_first_not_of(" \t\"");
    const size_t e = item.find_last_not_of(" \t\"");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  SortUnique(out);
  return out;
}

TExtensionList DefaultBasicWhitelist() { return ParseExtensionList(kDefaultBasic); }
TExtensionList DefaultFullWhitelist() { return WithExtras(DefaultBasicWhitelist()); }

const TExtensionList& LoadWhitelists(bool force) {
  // EnsureLoaded stands first so that a forced call loads as well. Without `force`, lists that
  // were already loaded are not sent again.
  if (EnsureLoaded() || force) GetScannerVarConduit(true)->SetExtensions(&GetFileWhitelist());
  return GetFileWhitelist();
}

void LoadWhitelistsInto(IScannerVarConduit& conduit) {
  if (EnsureLoaded()) conduit.SetExtensions(&GetFileWhitelist());
}

const TExtensionList& BasicWhitelist() {
  EnsureLoaded();
  return *g_basic;
}

const TExtensionList& FullWhitelist() {
  EnsureLoaded();
  return *g_full;
}

const TExtensionList& GetFileWhitelist() { return GetUseStellant() ? FullWhitelist() : BasicWhitelist(); }

// Marks both lists as loaded without saving or sending them: call SaveWhitelists to keep them and
// LoadWhitelists(true) to pass them on. Case is left as given, unlike in ParseExtensionList.
void SetWhitelists(TExtensionList basic, TExtensionList full) {
  SortUnique(basic);
  SortUnique(full);
  g_basic = std::move(basic);
  g_full = std::move(full);
}

void SaveWhitelists() {
  if (!AppSettings) return;
  // Lists not loaded yet are read first, so defaults are written out where no setting exists.
  EnsureLoaded();
  AppSettings->WriteString("General", "FileWhitelist", CommaText(*g_basic), true, kExtensionsAdminSection,
                           "IndexExtensionsBasic");
  AppSettings->WriteString("General", "FileWhitelist2", CommaText(*g_full), true, kExtensionsAdminSection,
                           "IndexExtensionsPro");
  AppSettings->UpdateFile();
}

void LoadAndSaveWhitelists() {
  // Loaded here first, the lists still reach the scanners.
  LoadWhitelists(false);
  SaveWhitelists();
}

void ResetWhitelists() {
  // References handed out earlier by the getters become invalid here.
  g_basic.reset();
  g_full.reset();
}

// Turns typed text into one list entry: "*.doc" loses the star and becomes .DOC, and "gz" becomes
// .GZ. `entry` is written only on success and `error` only on failure.
bool MakeExtensionEntry(const std::string& answer, std::string& entry, std::string& error) {
  static const std::string kRemoved = "\",'*?\\/:><|";
  std::string text;
  for (char c : answer)
    if (kRemoved.find(c) == std::string::npos) text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t b = text.find_first_not_of(" \t");
  const size_t e = text.find_last_not_of(" \t");
  text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  if (!text.empty() && text[0] != '.') text.insert(text.begin(), '.');
  // Catches an empty answer and a lone dot.
  if (text.size() < 2) {
    error = "Please type an extension, for example .doc.";
    return false;
  }
  // Starts after the leading dot, so "tar.gz", by now .TAR.GZ, is refused at its second dot.
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      error = "An extension holds no dot after its first character: type the last part only, for example .gz.";
      return false;
    }
    // Outer blanks are gone by now, so this meets inner ones and control characters; bytes above
    // 0x7f pass.
    if (c <= ' ' || c == 0x7f) {
      error = "An extension holds no blanks.";
      return false;
    }
  }
  entry = text;
  return true;
}

}  // namespace j8
