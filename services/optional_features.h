#pragma once
// Optional features switched by name in the settings section
// [OptionalFeatures]: "LargeCopies", "DragAndDrop", "Lotus", "CalendarTab",
// "JournalTab", "NotesTab", "TasksTab", "BCM". No administrator override.
// Thread: LoadOptionalFeatures on the main thread at start-up; the answers
// may be read from any thread afterwards.
#include <string>
#include <vector>

namespace j8 {

extern const std::vector<std::string> kOptionalFeatureNames;

// Reads every feature's flag once (ReadOptionalFeature).
void LoadOptionalFeatures();
// [OptionalFeatures] Name equals 1 when the key exists; otherwise
// [OptionalFeatures] Master35Features (default 0) equals 1.
bool ReadOptionalFeature(const std::string& name);
// The loaded flag of `name` (any case); false for a name not in the list or
// before LoadOptionalFeatures.
bool IsOptionalFeatureOn(const std::string& name);

}  // namespace j8
