#pragma once
// The language files in the program folder: "languages.ini" names the
// languages ([Languages] 1=English ...) and "translations.sil" holds the
// texts, one section per language named as in "languages.ini", each line
// key=text (UTF-8). "Localization/translations.sil" is taken when it exists.
//
// Thread: loaded on the main thread; lookups from any thread afterwards.
#include <map>
#include <string>
#include <vector>

namespace j8 {

// The translation file in `app_dir`: "Localization/translations.sil" when it
// exists, else "translations.sil"; empty when neither exists.
std::string FindTranslationFile(const std::string& app_dir);

class TLanguageTexts {
 public:
  // Reads both files; missing files give no languages and no texts.
  void Load(const std::string& languages_ini, const std::string& translations_sil);
  const std::vector<std::string>& Languages() const { return languages_; }
  // Makes the language number `number` (1 = the first) active.
  void SetActive(int number);
  // The active language's text for `key`; `fallback` when it has none.
  std::string Text(const std::string& key, const std::string& fallback = "") const;
  bool Has(const std::string& key) const;

 private:
  std::vector<std::string> languages_;
  std::map<std::string, std::map<std::string, std::string>> texts_;  // language -> key -> text
  std::string active_;
};

// The program's language texts (loaded by the start-up).
TLanguageTexts& LanguageTexts();
// The active language's text of `key`, or `fallback`.
std::string LanguageText(const std::string& key, const std::string& fallback = "");

}  // namespace j8
