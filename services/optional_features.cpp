/*
 * Reads on/off flags from the settings into a map that ignores the case of names, and answers
 * lookups from it under a mutex. A changed setting shows only after LoadOptionalFeatures runs
 * again.
 */
#include "services/optional_features.h"

#include <strings.h>

#include <map>
#include <mutex>

#include "services/helpers_settings.h"

namespace j8 {

const std::vector<std::string> kOptionalFeatureNames = {
    "LargeCopies", "DragAndDrop", "Lotus", "CalendarTab", "JournalTab", "NotesTab", "TasksTab", "BCM"};

namespace {

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::mutex g_mutex;
std::map<std::string, bool, CaseLess> g_features;

}  // namespace

bool ReadOptionalFeature(const std::string& name) {
  // An existing key decides alone: a value of 0 or 2 switches the feature off even when
  // Master35Features is 1.
  if (SettingsValueExists("OptionalFeatures", name))
    return SettingsReadInteger("OptionalFeatures", name, 0) == 1;
  return SettingsReadInteger("OptionalFeatures", "Master35Features", 0) == 1;
}

void LoadOptionalFeatures() {
  // Filled before the lock is taken, so readers see the old set or the new one, not a mix.
  std::map<std::string, bool, CaseLess> features;
  for (const auto& name : kOptionalFeatureNames) features[name] = ReadOptionalFeature(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_features = std::move(features);
}

bool IsOptionalFeatureOn(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_features.find(name);
  return it != g_features.end() && it->second;
}

}  // namespace j8
