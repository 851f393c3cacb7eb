/*
 * Builds a vocabulary of syllable words and a cumulative Zipf table once, then answers later draws
 * from the two. words_ and cdf_ run in parallel, so a position found in cdf_ is the index of the
 * word. Draws advance the shared rng_, so earlier calls decide what later ones return.
 */
#include "bench/gen_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace j8::bench {

CorpusGenerator::CorpusGenerator(uint32_t seed, size_t vocabulary) : rng_(seed) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ra", "te", "vo", "pi", "da", "gor",
                                           "bel", "tan", "fir", "que", "zu", "ho", "wex", "jy", "cal", "dri",
                                           "sta", "mon", "el", "ar", "in", "ost", "ub", "ye", "xi"};
  const size_t n = sizeof(kSyllables) / sizeof(kSyllables[0]);
  std::mt19937 words(seed * 7 + 1);
  while (words_.size() < vocabulary) {
    std::string w;
    int parts = 1 + static_cast<int>(words() % 3);
    for (int i = 0; i < parts; ++i) w += kSyllables[words() % n];
    words_.push_back(w);
  }
  // Zipf with exponent 1 over the vocabulary.
  double sum = 0;
  cdf_.reserve(vocabulary);
  for (size_t r = 1; r <= vocabulary; ++r) cdf_.push_back(sum += 1.0 / static_cast<double>(r));
  // Scales the last entry to 1. With four words the table is 0.48, 0.72, 0.88, 1, so a draw of 0.5
  // picks the second word. The vocabulary needs at least one word.
  for (double& c : cdf_) c /= sum;
}

const std::string& CorpusGenerator::Word() {
  double u = std::uniform_real_distribution<double>(0, 1)(rng_);
  size_t i = static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  return words_[std::min(i, words_.size() - 1)];
}

std::string CorpusGenerator::Text(size_t bytes) {
  std::string out;
  // The longest word has 9 letters, so with its space the text ends at most 9 bytes past `bytes`.
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    if (!out.empty()) out.push_back(' ');
    out += Word();
  }
  return out;
}

CorpusItem CorpusGenerator::Next() {
  static const char* const kExt[] = {"txt", "doc", "pdf", "xls", "jpg", "mp3", "html", "cpp"};
  CorpusItem it;
  it.name = Word() + " " + Word() + "_" + std::to_string(rng_() % 1000) + "." + kExt[rng_() % 8];
  it.path = "/home/user/" + Word() + "/" + Word();
  if (rng_() % 2) it.path += "/" + Word();
  it.size = std::to_string(rng_() % 100000000);
  char date[32];
  std::snprintf(date, sizeof date, "%.5f", 36000.0 + static_cast<double>(rng_() % 10000000) / 1000.0);
  it.date = date;
  for (int i = 0; i < 5; ++i) it.content += (i ? " " : "") + Word();
  return it;
}

}  // namespace j8::bench
