// The sorter service: one task that performs every sort of a formatter,
// one at a time, for any number of requesting tasks.
//
// The sorter (and so the collator and its working buffers) is only ever
// used by the service's own task. Up to 100 requests wait in the queue
// without blocking their requesters; each requester then waits on its own
// reply, so answers never cross. A requester must not touch its list while
// the sort is in progress.
//
// A sorter in plain byte order keeps nothing between sorts, so callers with
// many keys at hand (a directory's block) may sort them in that order
// themselves (InByteOrder), in parallel and without a round trip to the
// service's task; the order is the same.
#ifndef XOQLIST_OUTPUT_SORTING_SORTER_SERVICE_H_
#define XOQLIST_OUTPUT_SORTING_SORTER_SERVICE_H_

#include <memory>

#include "pkgs/xoqlist/output/sorting/sorter.h"

namespace xoq::xoqlist::sorting {

class Service {
 public:
  virtual ~Service() = default;
  // Ends the sorter task once the requests already queued are answered.
  // The lister never calls it: its task lives until the process ends. A
  // Sort after Finish is a programming error (it aborts).
  virtual void Finish() = 0;
  // Blocks the caller until list is sorted. Safe for concurrent use.
  virtual void Sort(Lister& list) = 0;
  // Whether the service's sorter sorts in plain byte order (see
  // SorterT::InByteOrder), so that a caller may sort by byte order itself.
  virtual bool InByteOrder() const = 0;
};

// Starts the sorter task (a service thread outside the task pool, so a
// sort never queues behind pooled work) over sorter.
std::shared_ptr<Service> NewSorterService(std::shared_ptr<SorterT> sorter);

}  // namespace xoq::xoqlist::sorting

#endif  // XOQLIST_OUTPUT_SORTING_SORTER_SERVICE_H_
