/*
 * Builds the option tree as a flat vector, derives banner texts and paths from it, words the
 * schedule of a scanner node and vets a folder for the data files. Nodes refer to their parents by
 * index into the vector from MakeOptionNodes, so BannerTitle and FirstNodeOfPage rely on the order
 * of its rows. The folder check works on facts handed in by the caller, and SystemDataFolderFacts
 * gathers the real ones. Apart from constant tables nothing is kept between calls.
 */
#include "ui/dialogs/options_model.h"

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/date_utils.h"
#include "base/temp_file.h"
#include "scan/folder_rules.h"
#include "scan/mount_table.h"
#include "services/data_folder.h"
#include "services/identity.h"

namespace j8 {

namespace {

namespace fs = std::filesystem;

// Replaces the first "%s" only; a text without one comes back unchanged.
std::string FormatPercentS(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// The folder with its links resolved as far as it exists, ending with "/".
std::string Resolved(const std::string& folder) {
  // With an error code the call does not throw, and a folder that cannot be resolved is compared
  // as it was given. The closing "/" makes prefix tests stop at folder borders: "/tmpfiles/" does
  // not start with "/tmp/".
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(folder), ec);
  return NormalizeFolderPath(ec ? folder : p.string());
}

}  // namespace

std::vector<TNodeSettings> MakeOptionNodes() {
  struct Row {
    const char* text;
    int parent, page;
    const char* banner;
    int tab, source;
  };
  // The parent column holds row indexes: 3 is Indexing, 5 Email and 11 Contacts. A row inserted in
  // the middle shifts the later ones, so the parents here and the fixed 3 and 1 in FirstNodeOfPage
  // must follow. The banner column holds either a key of BannerText or the sentence itself.
  static const Row rows[] = {
      {"J8", -1, opBasic, "", -1, -1},
      {"Basic Options", 0, opBasic, "IDS_1000", -1, -1},
      {"Display", 0, opDisplay, "Set display options", -1, -1},
      {"Indexing", 0, opIndexing, "IDS_1001", -1, -1},
      {"Files", 3, opScanner, "IDS_1002", 0, 11},
      {"Email", 3, opEmailClients, "IDS_1003", -1, -1},
      {"Outlook", 5, opScanner, "IDS_1004", 2, 1},
      {"Outlook Express", 5, opScanner, "IDS_1005", 2, 2},
      {"Eudora", 5, opScanner, "IDS_1006", 2, 3},
      {"Mozilla", 5, opScanner, "IDS_1007", 2, 4},
      {"Lotus", 5, opScanner, "Set options for indexing Lotus Email", 2, 5},
      {"Contacts", 3, opEmailClients, "IDS_1008", -1, -1},
      {"Outlook", 11, opScanner, "IDS_1009", 6, 6},
      {"Lotus", 11, opScanner, "Set options for indexing Lotus Contacts", 6, 10},
      {"Keyboard Shortcuts", 0, opKeyboard, "IDS_1010", -1, -1},
      {"Searching", 0, opSearching, "IDS_1011", -1, -1},
      {"Server", 0, opServer, "IDS_1013", -1, -1},
  };
  std::vector<TNodeSettings> nodes;
  for (const Row& r : rows) {
    TNodeSettings n;
    n.Text = SubstituteProductName(r.text);
    n.Parent = r.parent;
    n.PageIndex = r.page;
    n.BannerKey = r.banner;
    n.TabId = r.tab;
    n.Source = r.source;
    nodes.push_back(n);
  }
  return nodes;
}

std::string BannerText(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"IDS_1000", "Set general options for running J8"},
      {"IDS_1001", "Set general options for indexing types of data"},
      {"IDS_1002", "Set options for indexing Files"},
      {"IDS_1003", "Set options for indexing Email"},
      {"IDS_1004", "Set options for indexing Outlook Email"},
      {"IDS_1005", "Set options for indexing Outlook Express Email"},
      {"IDS_1006", "Set options for indexing Eudora Email"},
      {"IDS_1007", "Set options for indexing Mozilla Mail or Thunderbird"},
      {"IDS_1008", "Set options for indexing Contacts"},
      {"IDS_1009", "Set options for indexing Outlook Contacts"},
      {"IDS_1010", "Set hotkeys for launching J8 and accessing saved searches"},
      {"IDS_1011", "Set general options for searching"},
      {"IDS_1013", "Set options for running J8 in server mode"},
  };
  // The map is built on the first call, while the product name is put in on each call. A banner
  // that is already a sentence is no key and gives "".
  auto it = texts.find(key);
  return it == texts.end() ? "" : SubstituteProductName(it->second);
}

std::string BannerTitle(const std::vector<TNodeSettings>& nodes, int entry) {
  std::string title;
  // Climbs from the entry and puts each caption in front. Entry 6 gives "Outlook", then "Email -
  // Outlook", then "Indexing - Email - Outlook". The loop stops at index 0, so the root's caption
  // is left out and entry 0 gives "". It ends because each row's parent stands before it.
  for (int e = entry; e > 0; e = nodes[e].Parent) title = nodes[e].Text + (title.empty() ? "" : " - " + title);
  return title;
}

int FirstNodeOfPage(const std::vector<TNodeSettings>& nodes, int page) {
  const char* wanted = nullptr;
  switch (page & 0xFFFF) {
    case 1:
      wanted = "Files";
      break;
    case 3:
      wanted = "Email";
      break;
    case 4:
      wanted = "Contacts";
      break;
  }
  // The parent is tested along with the caption, so only direct children of Indexing qualify. If
  // none matches, the result falls through to entry 1.
  if (wanted)
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].Parent == 3 && nodes[i].Text == wanted) return static_cast<int>(i);
  return 1;
}

std::string FormatOptionsDateTime(TDateTime value) {
  char buf[64];
  // FormatDateTimeStr takes the day number as text. Ten decimals of a day are about 9
  // microseconds, fine enough to keep the time of day.
  std::snprintf(buf, sizeof buf, "%.10f", value);
  return FormatDateTimeStr(buf);
}

TScheduleTexts ScheduleTexts(const std::string& node_text, int state, TDateTime last_full, int stored_type,
                             TDateTime interval_start, int interval_ms, TDateTime daily_time, TDateTime now) {
  TScheduleTexts t;
  // The running and paused states return before the schedule is looked at. While running,
  // NextUpdate stays empty.
  if (state == 1) {
    t.Button = FormatPercentS("Stop Indexing %s", node_text);
    t.LastUpdate = "Currently indexing";
    return t;
  }
  if (state == 2) {
    t.Button = FormatPercentS("Resume Indexing %s", node_text);
    t.LastUpdate = "Indexing is paused";
    t.NextUpdate = "(click resume)";
    return t;
  }
  t.Button = FormatPercentS("Index %s now", node_text);
  t.LastUpdate = last_full == 0 ? "Index has not yet been updated" : FormatOptionsDateTime(last_full);
  std::string next;
  if (stored_type == 1) {
    // The interval becomes a fraction of a day: 1800000 ms / 86400000.0 is 1/48, half an hour. The
    // divisor must be floating point, as an integer division would give 0 for less than a day. A
    // start of 0 means no time can be worked out.
    next = interval_start == 0 ? "unknown" : FormatOptionsDateTime(interval_start + interval_ms / 86400000.0);
  } else if (stored_type == 2) {
    const double today = std::floor(now);
    // Only the time of day counts, so a date part in daily_time is dropped.
    const double time = daily_time - std::floor(daily_time);
    double when = today + time;
    // At 40000.125 (03:00) a daily time of 02:00 gives 40000.083, which has passed, so the text
    // shows 40001.083. A time equal to now stays today.
    if (when < now) when += 1;
    next = FormatOptionsDateTime(when);
  } else {
    next = "no update scheduled";
  }
  t.NextUpdate = "(currently " + next + ")";
  return t;
}

bool CheckDataFolder(const std::string& chosen, const TDataFolderFacts& facts, std::string& result,
                     std::string& error) {
  // Refuses an empty or relative path before the file system is touched.
  if (chosen.empty() || chosen[0] != '/') {
    error = "The specified path is not valid.";
    return false;
  }
  // The resolved path serves the comparisons only, so that a link leading into a temporary folder
  // is recognised. The folder handed back keeps the spelling the user chose.
  const std::string real = Resolved(chosen);
  for (const std::string& temp : facts.TempFolders) {
    if (temp.empty()) continue;
    if (real.starts_with(Resolved(temp))) {
      error = "The specified path is in the TEMP folder";
      return false;
    }
  }
  std::string folder = NormalizeFolderPath(chosen);
  // For the display name "J8" and user "u", "/disk/data/" becomes "/disk/data/J8/u/". The checks
  // below then apply to the extended folder. With an empty LocalAppData nothing is appended.
  if (!facts.LocalAppData.empty() && !real.starts_with(Resolved(facts.LocalAppData)))
    folder += facts.DisplayName + "/" + facts.UserName + "/";
  // Must come before create_directories, so that a refused network folder leaves no new folders
  // behind. Without an IsNetwork function the check is skipped.
  if (facts.IsNetwork && facts.IsNetwork(folder)) {
    error = "Data files cannot be stored on the network.";
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists is no error for create_directories, so access decides whether it
  // can be used. Creating files in a folder needs both write and search permission.
  if (ec || access(folder.c_str(), W_OK | X_OK) != 0) {
    error = "The data folder " + folder + " cannot be created or written to.";
    return false;
  }
  // The closing "/" is cut off, except for "/" itself, which would become empty. The result is
  // assigned only here, so a refusal leaves the caller's value alone.
  result = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  return true;
}

TDataFolderFacts SystemDataFolderFacts() {
  TDataFolderFacts f;
  const char* tmpdir = std::getenv("TMPDIR");
  f.TempFolders = {"/tmp", "/var/tmp"};
  if (tmpdir && *tmpdir) f.TempFolders.push_back(tmpdir);
  // A failure here only shortens the list; the folders added above still count.
  try {
    f.TempFolders.push_back(GetSystemTempFolder());
  } catch (const std::exception&) {
    // No private temporary folder.
  }
  f.LocalAppData = GetLocalAppDataFolder();
  f.DisplayName = AppDisplayName;
  // getpwuid gives null for a user without an account entry, and the numeric id then stands in for
  // the name. The name is copied because the record belongs to the C library.
  if (passwd* pw = getpwuid(getuid())) f.UserName = pw->pw_name;
  if (f.UserName.empty()) f.UserName = std::to_string(getuid());
  // IsNetwork is a plain function pointer, so the lambda can capture nothing. It reads the mount
  // table on each call and thus sees later mounts.
  f.IsNetwork = [](const std::string& folder) { return IsNetworkPath(folder, TMountTable::ReadCurrent()); };
  return f;
}

std::string ClearIndexMessage() {
  return "Warning -- this operation will erase your Files, Email, and Contacts indexes.\r\n"
         "They will be rebuilt according to their scheduled settings.\r\n"
         "Click OK to continue.";
}

}  // namespace j8
