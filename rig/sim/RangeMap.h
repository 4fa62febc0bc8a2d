// A partition of the address space [0, 2^Width) into ranges that each carry
// one value. Every address below the limit lies in exactly one range; the
// ranges are sorted, contiguous, and two neighbours never carry equal values
// (they are merged). The GCD memory-space and I/O-space maps are both built
// on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

template <class Value>
class RangeMap {
 public:
  struct Range {
    uint64_t Base = 0;
    uint64_t Length = 0;
    Value Fields{};
    uint64_t End() const { return Base + Length; }  // exclusive
  };

  static constexpr unsigned kMaxWidth = 63;

  RangeMap(unsigned Width, const Value &Initial) : Width_(Width) {
    if (Width < 1 || Width > kMaxWidth) {
      throw std::invalid_argument("address width must be 1 to " + std::to_string(kMaxWidth) + " bits, got " +
                                  std::to_string(Width));
    }
    Limit_ = uint64_t{1} << Width;
    Ranges_.push_back({0, Limit_, Initial});
  }

  unsigned Width() const { return Width_; }
  uint64_t Limit() const { return Limit_; }  // first address beyond the map
  const std::vector<Range> &Ranges() const { return Ranges_; }

  // True when [Base, Base + Length) is a non-empty range inside the map.
  bool Covers(uint64_t Base, uint64_t Length) const {
    return Length != 0 && Base < Limit_ && Length <= Limit_ - Base;
  }

  // The whole range containing Address, or nullptr at or above the limit.
  const Range *Find(uint64_t Address) const {
    return Address < Limit_ ? &Ranges_[IndexOf(Address)] : nullptr;
  }

  // Whether Pred holds for the value of every range overlapping
  // [Base, Base + Length). The span must be covered.
  template <class Pred>
  bool AllOf(uint64_t Base, uint64_t Length, Pred P) const {
    RequireCovered(Base, Length);
    const uint64_t Last = Base + (Length - 1);
    for (size_t I = IndexOf(Base); I < Ranges_.size() && Ranges_[I].Base <= Last; ++I) {
      if (!P(Ranges_[I].Fields)) return false;
    }
    return true;
  }

  // Replaces the value of every address in [Base, Base + Length) by
  // Mutate(old value): ranges are split at both ends, changed, then merged.
  template <class Mutate>
  void Update(uint64_t Base, uint64_t Length, Mutate M) {
    RequireCovered(Base, Length);
    const uint64_t End = Base + Length;
    SplitAt(Base);
    if (End < Limit_) SplitAt(End);
    size_t First = IndexOf(Base);
    size_t Last = First;  // one past the last changed range
    while (Last < Ranges_.size() && Ranges_[Last].Base < End) {
      Ranges_[Last].Fields = M(static_cast<const Value &>(Ranges_[Last].Fields));
      ++Last;
    }
    MergeBetween(First == 0 ? 0 : First - 1, Last);
  }

  // Checks the invariants; tests use it after every operation.
  bool Consistent() const {
    if (Ranges_.empty() || Ranges_.front().Base != 0 || Ranges_.back().End() != Limit_) return false;
    for (size_t I = 0; I < Ranges_.size(); ++I) {
      if (Ranges_[I].Length == 0) return false;
      if (I > 0 && (Ranges_[I - 1].End() != Ranges_[I].Base || Ranges_[I - 1].Fields == Ranges_[I].Fields)) {
        return false;
      }
    }
    return true;
  }

 private:
  void RequireCovered(uint64_t Base, uint64_t Length) const {
    if (!Covers(Base, Length)) throw std::out_of_range("range outside the address map");
  }

  // Index of the range containing Address (Address below the limit).
  size_t IndexOf(uint64_t Address) const {
    size_t Lo = 0, Hi = Ranges_.size();  // answer in [Lo, Hi)
    while (Hi - Lo > 1) {
      const size_t Mid = Lo + (Hi - Lo) / 2;
      if (Ranges_[Mid].Base <= Address) {
        Lo = Mid;
      } else {
        Hi = Mid;
      }
    }
    return Lo;
  }

  // Makes a range start exactly at Address (below the limit).
  void SplitAt(uint64_t Address) {
    const size_t I = IndexOf(Address);
    Range &R = Ranges_[I];
    if (R.Base == Address) return;
    Range Upper{Address, R.End() - Address, R.Fields};
    R.Length = Address - R.Base;
    Ranges_.insert(Ranges_.begin() + static_cast<std::ptrdiff_t>(I) + 1, Upper);
  }

  // Merges equal neighbours among ranges [First, Last] (Last included when present).
  void MergeBetween(size_t First, size_t Last) {
    size_t I = First;
    size_t Stop = Last;
    while (I + 1 < Ranges_.size() && I < Stop) {
      if (Ranges_[I].Fields == Ranges_[I + 1].Fields) {
        Ranges_[I].Length += Ranges_[I + 1].Length;
        Ranges_.erase(Ranges_.begin() + static_cast<std::ptrdiff_t>(I) + 1);
        --Stop;
      } else {
        ++I;
      }
    }
  }

  unsigned Width_;
  uint64_t Limit_;
  std::vector<Range> Ranges_;
};

}  // namespace sim
