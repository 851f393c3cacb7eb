// Export of 100,000 result rows to delimited text and to .xlsx (targets:
// under 2 s and under 10 s). Rows look like Files-tab rows: source, name,
// type, date/time, size, path, flags and a long-ish text.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ui/commands/export_writer.h"
#include "ui/model/tab_model.h"

namespace {

constexpr int64_t kRows = 100000;

// The order here is that of the cells in Shown and Stored, which Rows() fills with eight values
// each.
const std::vector<j8::TExportColumn> kColumns = {
    {"Source", j8::kColText},    {"Name", j8::kColText},      {"Type", j8::kColText}, {"Date/Time", j8::kColDateTime},
    {"Size", j8::kColSize},      {"Path", j8::kColText},      {"Flags", j8::kColFileFlags},
    {"Title", j8::kColLongText}};

// Gives a generator that fills one row per call and returns false after kRows rows. The count sits
// behind a shared pointer, so copies of the generator continue one sequence.
j8::TNextExportRow Rows() {
  auto n = std::make_shared<int64_t>(0);
  return [n](j8::TExportRow& row) {
    if (*n >= kRows) return false;
    const int64_t i = (*n)++;
    const std::string name = "report " + std::to_string(i) + ", draft.txt";
    // Sizes run from 1000 to 900999: for i = 30000, 1110000 % 900000 is 210000, giving 211000.
    const std::string size = std::to_string(1000 + i * 37 % 900000);
    row.Shown = {"Files", name, "Text", "12/9/2025 12:00 PM", size, "/home/user/documents/projects/2025/", "Indexed ",
                 "Quarterly report on the state of the projects"};
    // The stored date is a day number with .5 for noon, cycling through 1000 days while the shown
    // text stays fixed. Shown must be filled first, as its last cell is reused here.
    row.Stored = {"Files", name, "Text", std::to_string(46000 + i % 1000) + ".5", size,
                  "/home/user/documents/projects/2025/", "010", row.Shown[7]};
    return true;
  };
}

template <class F>
double Seconds(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "j8_export_bench";
  std::filesystem::create_directories(dir);
  std::string error;
  bool ok = true;
  const double text = Seconds([&] {
    // The export stands left of &&, so it runs whatever ok holds, and an earlier failure is kept.
    // Each export needs its own Rows(), since a used generator is at its end.
    ok = j8::ExportToTextFile((dir / "out.txt").string(), kColumns, kRows, Rows(), '\t', error) && ok;
  });
  const double xlsx = Seconds([&] {
    ok = j8::ExportToXlsx((dir / "out.xlsx").string(), kColumns, kRows, Rows(), error) && ok;
  });
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "export failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("export rows=%lld text: %.1f s\n", static_cast<long long>(kRows), text);
  std::printf("export rows=%lld xlsx: %.1f s\n", static_cast<long long>(kRows), xlsx);
  return 0;
}
