#pragma once
// The progress a scanner shows in the status bar: a percentage that only
// grows and slows down near the end, so that the bar never jumps back and
// never shows 100 before the work is done. A scan reports its total and the
// amount done (bytes or items; or, while the engine builds or merges the
// index, the engine's counters); the last five points and then half of what
// is left are held back.
//
// Written on the scanner thread. The status bar reads the percentage and
// whether the scanner may be shown from the user-interface thread: those two
// are atomic.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace j8 {

class TScanProgress {
 public:
  // The flags off, the percentage 0 and the position 0.
  void Reset() {
    total_unknown_ = building_ = merging_ = false;
    percent_ = 0;
    last_done_ = 0;
  }
  void SetShown(bool value) { shown_ = value; }
  bool IsShown() const { return shown_; }

  double GetPercent() const { return percent_; }
  void SetPercent(double value) { percent_ = Clamp(value); }

  // While the engine builds or merges, the engine's total; else the scan's.
  int64_t GetTotal() const { return Engine() ? static_cast<int64_t>(engine_total_) : total_; }
  void SetTotal(int64_t total) {
    if (Engine())
      engine_total_ = static_cast<uint32_t>(total);
    else
      total_ = total;
  }
  bool GetTotalUnknown() const { return total_unknown_; }
  // Also starts counting the amount done from 0.
  void SetTotalUnknown(bool value) {
    total_unknown_ = value;
    last_done_ = 0;
  }
  void SetBuilding(bool value) {
    if (value != building_) engine_done_ = 0;
    building_ = value;
  }
  void SetMerging(bool value) {
    if (value != merging_) engine_done_ = 0;
    merging_ = value;
  }
  bool IsBuilding() const { return building_; }
  bool IsMerging() const { return merging_; }

  // The amount done so far; a smaller amount than before changes nothing.
  void SetPosition(int64_t done) {
    int64_t remaining = 0;
    int64_t delta = 0;
    if (!Engine()) {
      remaining = total_ - last_done_;
      if (!total_unknown_) done = std::min(done, total_);
      done = std::max(done, last_done_);
      delta = done - last_done_;
      last_done_ = done;
    } else {
      remaining = static_cast<int64_t>(engine_total_) - engine_done_;
      done = std::min<int64_t>(done, engine_total_);
      done = std::max<int64_t>(done, engine_done_);
      delta = done - engine_done_;
      engine_done_ = static_cast<uint32_t>(done);
    }
    if (delta == 0) return;
    double percent = percent_;
    const double left = 100 - percent;
    if (!Engine()) {
      if (total_unknown_) {
        percent += static_cast<double>(delta) * left / 2000000;
      } else if (remaining > 0) {
        const double f = static_cast<double>(delta) / static_cast<double>(remaining);
        percent += left > 10 ? f * (left - 5) : f * left / 2;
      }
    } else if (remaining > 0) {
      if (left > 10) {
        percent += static_cast<double>(delta) / engine_total_ * (building_ ? 0.1 : 0.5);
      } else {
        const double f = static_cast<double>(delta) / static_cast<double>(remaining);
        percent += building_ ? f * left / 100 : f * left / 20;
      }
    }
    percent_ = Clamp(percent);
  }

 private:
  bool Engine() const { return building_ || merging_; }
  static double Clamp(double v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

  int64_t total_ = 0;
  int64_t last_done_ = 0;
  uint32_t engine_total_ = 0;
  uint32_t engine_done_ = 0;
  std::atomic<double> percent_{0};
  bool total_unknown_ = false;
  bool building_ = false;
  bool merging_ = false;
  std::atomic<bool> shown_{false};
};

}  // namespace j8
