// How long a party that did not answer a request is left alone: asked once,
// then not again for a second, twice as long after each further request it
// did not answer, up to half a minute; with a note of the caller's own kept
// beside each party while it is remembered. Single-threaded: the caller's
// thread only. The one table of such periods: accessible applications,
// their own addresses and PRIMARY's owners are each kept in one.
#ifndef SELECTION_LINUX_QUIET_H_
#define SELECTION_LINUX_QUIET_H_

#include <algorithm>
#include <chrono>
#include <map>

namespace selection {
namespace linux_backend {

// A note that says nothing.
struct NoNote {};

template <typename Key, typename Note = NoNote>
class QuietPeriods {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kLongest{30000};
  // At most this many parties are remembered; the longest quiet go last.
  static constexpr size_t kMostKept = 256;

  // Whether `key` may be asked now: it answered its last request, or its
  // quiet period is over.
  bool MayAsk(const Key& key, Clock::time_point now = Clock::now()) const {
    auto found = silent_.find(key);
    return found == silent_.end() || now >= found->second.until;
  }

  // `key` answered. Answers meanwhile do not start its periods over: only a
  // whole longest period since it last did not answer does.
  void Answered(const Key& key, Clock::time_point now = Clock::now()) {
    auto found = silent_.find(key);
    if (found != silent_.end() && now - found->second.last >= kLongest) silent_.erase(found);
  }

  // `key` did not answer: it is left alone from `now`. Its note, kept from
  // before or new.
  Note& Silent(const Key& key, Clock::time_point now = Clock::now()) {
    if (silent_.find(key) == silent_.end() && silent_.size() >= kMostKept) MakeRoom(now);
    Silence& silence = silent_[key];
    silence.last = now;
    silence.strikes = std::min(silence.strikes + 1, 16);
    silence.until = now + std::min<std::chrono::milliseconds>(kFirst * (1 << (silence.strikes - 1)), kLongest);
    return silence.note;
  }

  // When `key`'s quiet period ends; the distant past when it has none.
  Clock::time_point Until(const Key& key) const {
    auto found = silent_.find(key);
    return found == silent_.end() ? Clock::time_point() : found->second.until;
  }

  // The note of `key` while it is remembered (it did not answer, and has
  // not been forgotten since); null otherwise.
  Note* NoteOf(const Key& key) {
    auto found = silent_.find(key);
    return found == silent_.end() ? nullptr : &found->second.note;
  }

  void Forget(const Key& key) { silent_.erase(key); }
  void Clear() { silent_.clear(); }
  size_t size() const { return silent_.size(); }

 private:
  struct Silence {
    Clock::time_point until;  // not asked before then
    Clock::time_point last;   // when it last did not answer
    int strikes = 0;          // requests it did not answer, while remembered
    Note note;
  };

  // Forgets those not silent for a whole longest period, else the one whose
  // quiet ends first.
  void MakeRoom(Clock::time_point now) {
    for (auto it = silent_.begin(); it != silent_.end();) {
      it = now - it->second.last >= kLongest ? silent_.erase(it) : std::next(it);
    }
    if (silent_.size() < kMostKept) return;
    silent_.erase(std::min_element(silent_.begin(), silent_.end(), [](const auto& a, const auto& b) {
      return a.second.until < b.second.until;
    }));
  }

  std::map<Key, Silence> silent_;
};

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_QUIET_H_
