#pragma once
// The saved-search packages built into the program (generated at build time
// from ui/saved/packages by make_carried_data.cmake): one blob that holds
// each installer's "Data" stream in turn, and where each stream lies.
#include <cstddef>

namespace j8 {

struct TCarriedStream {
  const char* Installer;
  size_t Offset;
  size_t Size;
};

extern const unsigned char kCarriedMainForm[];
extern const size_t kCarriedMainFormSize;
extern const TCarriedStream kCarriedStreams[];
extern const size_t kCarriedStreamCount;

}  // namespace j8
