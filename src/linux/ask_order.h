// The order in which the bus daemon is asked which applications are a
// process's: the daemon numbers unique names as connections come
// (":1.41" after ":1.40"), and applications connect as they start, so that
// the start times of a few spread over the names tell where that process's
// name most likely is. Only an order: the daemon's answers decide. Plain
// C++, for the backend thread and the unit tests.
#ifndef SELECTION_LINUX_ASK_ORDER_H_
#define SELECTION_LINUX_ASK_ORDER_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace selection {
namespace linux_backend {

// The two numbers of a unique name ":A.B"; absent as {UINT64_MAX, UINT64_MAX}
// (put last) for a name of another form.
inline std::pair<uint64_t, uint64_t> ConnectionNumber(const std::string& name) {
  constexpr std::pair<uint64_t, uint64_t> kOther{UINT64_MAX, UINT64_MAX};
  if (name.size() < 4 || name[0] != ':') return kOther;
  uint64_t parts[2] = {0, 0};
  int part = 0;
  size_t digits = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.' && part == 0 && digits > 0) {
      part = 1;
      digits = 0;
      continue;
    }
    if (c < '0' || c > '9' || digits >= 18) return kOther;
    parts[part] = parts[part] * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (part != 1 || digits == 0) return kOther;
  return {parts[0], parts[1]};
}

// `names` in the order their connections were made (other names last, as they came).
inline void SortByConnection(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return ConnectionNumber(a) < ConnectionNumber(b);
  });
}

// The positions of a sample spread evenly over `count` names, the first and
// last among them: about the square root of `count` of them.
inline std::vector<size_t> SpreadSample(size_t count) {
  std::vector<size_t> sample;
  if (count == 0) return sample;
  size_t size = 2;
  while (size * size < count) ++size;
  size = std::min(size, count);
  for (size_t i = 0; i < size; ++i) {
    const size_t position = size == 1 ? 0 : i * (count - 1) / (size - 1);
    if (sample.empty() || sample.back() != position) sample.push_back(position);
  }
  return sample;
}

// A name of the sample, at `position`, whose process started at `start`.
struct Sampled {
  size_t position;
  uint64_t start;
};

// The positions between two sampled names (by position, `sampled` in any
// order) whose start times bracket `start`, that of the process sought,
// and those before the first or after the last where it started before or
// after every one: where its name most likely is. Sampled positions are
// not among them; none when nothing was sampled.
inline std::vector<size_t> Bracketed(std::vector<Sampled> sampled, uint64_t start, size_t count) {
  std::vector<size_t> positions;
  if (sampled.empty()) return positions;
  std::sort(sampled.begin(), sampled.end(), [](const Sampled& a, const Sampled& b) { return a.position < b.position; });
  const auto add = [&](size_t from, size_t to) {  // [from, to)
    for (size_t i = from; i < to && i < count; ++i) {
      if (positions.empty() || positions.back() < i) positions.push_back(i);
    }
  };
  if (start <= sampled.front().start) add(0, sampled.front().position);
  for (size_t i = 0; i + 1 < sampled.size(); ++i) {
    const uint64_t low = std::min(sampled[i].start, sampled[i + 1].start);
    const uint64_t high = std::max(sampled[i].start, sampled[i + 1].start);
    if (low <= start && start <= high) add(sampled[i].position + 1, sampled[i + 1].position);
  }
  if (start >= sampled.back().start) add(sampled.back().position + 1, count);
  return positions;
}

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_ASK_ORDER_H_
