// What a read asks ahead: the requests the last read of the same element
// made after its first batch, asked again within the next read's first
// batch, their answers taken once by the same requests. Backend thread only.
#ifndef SELECTION_LINUX_ASK_AHEAD_H_
#define SELECTION_LINUX_ASK_AHEAD_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "linux/holders.h"
#include "linux/requests.h"

namespace selection {
namespace linux_backend {

// Requests asked ahead for a read of `element`: those the last read of it
// made after its first batch, asked again within the next one's first batch,
// so that a read whose objects stay as they were (a browser's paragraph,
// read through the document's links) costs the round trips of its first
// batch. While it lives, a request that is the same as one asked ahead
// (target, member and arguments) takes that answer, once, instead of going
// out; and the requests that go out after the first batch are what the next
// read of `element` asks ahead. One at a time: a second one made while one
// lives does nothing. Requests asked ahead go as any other (Calls::Send): no
// request for text before its object's role is known this call. `kind`
// tells reads apart by what they ask besides the selection's text (where it
// is, what is around it, as bits the caller chooses): a read asks ahead only
// what the last read of the same element and kind asked, so that a read of
// the text alone asks nothing that only a richer read needs.
class AskedAhead {
 public:
  explicit AskedAhead(const Node& element, unsigned kind = 0);
  ~AskedAhead();
  AskedAhead(const AskedAhead&) = delete;
  AskedAhead& operator=(const AskedAhead&) = delete;

  // Adds the requests to ask ahead to `first`, the read's first batch.
  void AddTo(Calls& first);
  // Once `first` is answered: keeps those answers for the requests to come,
  // and records those requests from now on.
  void Answered(const Calls& first);

  // The one of the read running now once its first batch is answered; else null.
  static AskedAhead* Recording();
  // Records `request`, about to go, as one the next read asks ahead, and
  // gives it the answer asked ahead for it, if any: true then (it need not go).
  bool Take(Calls::Request& request);

 private:
  struct Ahead {
    std::string key;
    size_t index;  // among the first batch's requests
  };
  Node element_;
  unsigned kind_;
  std::vector<Ahead> asked_;
  std::unordered_map<std::string, Variant> answers_;
  std::vector<Calls::Request> recorded_;
  bool recording_ = false;
};

}  // namespace linux_backend
}  // namespace selection

#endif  // SELECTION_LINUX_ASK_AHEAD_H_
