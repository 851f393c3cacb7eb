#pragma once
// The progress a scanner shows in the status bar: the least the scanner
// framework needs (percentage, engine build and merge position, whether the
// scanner may be shown). The status-bar display builds on it. Written on the
// scanner thread and read by the user-interface thread, so every value is
// atomic.
#include <atomic>

namespace j8 {

class TScanProgress {
 public:
  // Resets the percentage and the engine position.
  void Reset() {
    percent_ = 0;
    total_ = 0;
    position_ = 0;
  }
  void SetShown(bool value) { shown_ = value; }
  bool IsShown() const { return shown_; }
  void SetPercent(double value) { percent_ = value; }
  double GetPercent() const { return percent_; }
  void SetTotal(int total) { total_ = total; }
  void SetPosition(int position) {
    position_ = position;
    const int total = total_;
    if (total > 0) percent_ = 100.0 * position / total;
  }
  int GetTotal() const { return total_; }
  int GetPosition() const { return position_; }
  void SetBuilding(bool value) { building_ = value; }
  void SetMerging(bool value) { merging_ = value; }
  bool IsBuilding() const { return building_; }
  bool IsMerging() const { return merging_; }

 private:
  std::atomic<bool> shown_{false};
  std::atomic<double> percent_{0};
  std::atomic<int> total_{0};
  std::atomic<int> position_{0};
  std::atomic<bool> building_{false};
  std::atomic<bool> merging_{false};
};

}  // namespace j8
