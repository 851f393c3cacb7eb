/*
 * Reads the language list and the translated texts into memory and answers lookups for the active
 * language. One small parser turns both files into sections of key and text pairs; Load fills the
 * tables from them and picks the first language. Lookups then go through the active language's
 * name, which must match a section of the translation file.
 */
#include "app/language_files.h"

#include <filesystem>
#include <fstream>

namespace j8 {
namespace {

// Sections of an ini-like file: name -> ordered key/text pairs.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> ReadSections(const std::string& path) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  std::ifstream in(path, std::ios::binary);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A byte order mark before the first "[" would otherwise hide that section's header.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    // Only the first "=" splits, so "IDS_2=a=b" gives the text "a=b". Pairs before any section
    // header are dropped.
    if (eq == std::string::npos || section.empty()) continue;
    out[section].emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

}  // namespace

std::string FindTranslationFile(const std::string& app_dir) {
  std::error_code ec;
  for (const char* name : {"Localization/translations.sil", "translations.sil"}) {
    std::string p = app_dir + "/" + name;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

void TLanguageTexts::Load(const std::string& languages_ini, const std::string& translations_sil) {
  languages_.clear();
  texts_.clear();
  auto names = ReadSections(languages_ini);
  // The order in the file sets a language's number; the key before the "=" is not looked at.
  for (const auto& [key, name] : names["Languages"]) languages_.push_back(name);
  for (auto& [section, pairs] : ReadSections(translations_sil)) {
    auto& texts = texts_[section];
    // emplace keeps the first text when a key occurs twice.
    for (auto& [key, text] : pairs) texts.emplace(key, text);
  }
  SetActive(1);
}

void TLanguageTexts::SetActive(int number) {
  // Numbers start at 1. One outside the list leaves the active language as it was.
  if (number >= 1 && static_cast<size_t>(number) <= languages_.size()) active_ = languages_[number - 1];
}

std::string TLanguageTexts::Text(const std::string& key, const std::string& fallback) const {
  auto lang = texts_.find(active_);
  if (lang == texts_.end()) return fallback;
  auto it = lang->second.find(key);
  return it == lang->second.end() ? fallback : it->second;
}

bool TLanguageTexts::Has(const std::string& key) const {
  auto lang = texts_.find(active_);
  return lang != texts_.end() && lang->second.count(key) != 0;
}

TLanguageTexts& LanguageTexts() {
  static TLanguageTexts texts;
  return texts;
}

std::string LanguageText(const std::string& key, const std::string& fallback) {
  return LanguageTexts().Text(key, fallback);
}

}  // namespace j8
