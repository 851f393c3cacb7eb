#pragma once
// A synthetic corpus of file-like items for benchmarks: names, paths, sizes,
// dates and a few words of content, with words drawn from a Zipf
// distribution over a made-up vocabulary. Deterministic for a seed.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace j8::bench {

struct CorpusItem {
  std::string name;     // "word word_123.ext"
  std::string path;     // "/home/user/word/word"
  std::string size;     // bytes, decimal
  std::string date;     // day number since 1899-12-30, with a fraction
  std::string content;  // a few words
};

class CorpusGenerator {
 public:
  explicit CorpusGenerator(uint32_t seed = 42, size_t vocabulary = 30000);
  CorpusItem Next();
  // `bytes` or a little more of words, separated by spaces.
  std::string Text(size_t bytes);
  // A word drawn from the same distribution.
  const std::string& Word();

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

}  // namespace j8::bench
