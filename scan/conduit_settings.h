#pragma once
// The settings both threads need, carried in every conduit copy, with the
// values a new copy starts with. Loaded from and saved to the settings store
// by IScannerVarConduit::LoadSettings and SaveSettings (scan/conduit.h).
#include <string>

namespace j8 {

struct TConduitSettings {
  bool AutoScroll = true;
  bool HighlightRes = true;
  bool CarryOverSearchTerms = true;
  int CarryOverClickType = 0;
  bool IndexMinimized = true;
  bool MinimizeToSysTray = true;
  bool PreserveSearch = true;
  bool AutoPlayMediaFiles = false;
  bool UseDefaultClient = false;
  int IndexRecycleBin = 0;  // a folder check state; 5 is stored as 4
  int MaxContentIndexSize = 31457280;
  bool AppMinimized = false;
  bool IgnoreAppointmentsPublic = true;
  bool IgnoreEmailPublic = true;
  bool IgnoreJournalPublic = true;
  bool IgnoreNotesPublic = true;
  bool IgnoreTasksPublic = true;
  bool IgnoreContactsPublic = true;
  bool AppActive = true;
  bool AppActiveKnown = false;
  bool PoliteBackground = true;
};

// The largest content size the older "MaxContentIndexSize" key may give.
constexpr int kMaxContentIndexSizeCap = 31457280;

// The default longest postponement (minutes) of a source: 30 for the mail
// sources 1 to 5, 60 for the files (11), 120 for every other source.
int DefaultPostponeValue(int source);

}  // namespace j8
