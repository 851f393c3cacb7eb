// textExtractor: the text-extraction process. Started by the program as
// "textExtractor <channel fd> <program pid>"; serves requests on the channel
// until told to close, until the channel closes, or until the program ends.
#include "extractor/process_main.h"

int main(int argc, char** argv) {
  return j8::extract::ExtractorMain(argc, argv, {});
}
