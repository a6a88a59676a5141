#include "pkgs/xoqlist/output/sorting/sorter_service.h"

#include <condition_variable>
#include <mutex>

#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq::xoqlist::sorting {

namespace {

// How many requests may wait without blocking their requesters.
constexpr std::size_t kQueueRoom = 100;

// A requester's private reply: one signal, handed over once.
struct Reply {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void Signal() {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

struct Request {
  Lister* list;
  Reply* reply;
};

// Shared by the service object and its task, so neither outlives what it
// uses.
struct State {
  explicit State(std::shared_ptr<SorterT> s) : sorter(std::move(s)), queue(kQueueRoom) {}
  std::shared_ptr<SorterT> sorter;
  Channel<Request> queue;
};

void Loop(std::shared_ptr<State> state) {
  // Receive drains what was queued before Finish, then ends.
  while (std::optional<Request> r = state->queue.Receive()) {
    state->sorter->Sort(*r->list);
    r->reply->Signal();
  }
}

class ServiceImpl final : public Service {
 public:
  explicit ServiceImpl(std::shared_ptr<SorterT> sorter)
      : state_(std::make_shared<State>(std::move(sorter))) {
    std::shared_ptr<State> s = state_;
    StartService([s] { Loop(s); });
  }
  // A service nobody can reach any more ends its task.
  ~ServiceImpl() override { state_->queue.Close(); }

  void Finish() override { state_->queue.Close(); }

  void Sort(Lister& list) override {
    Reply reply;
    if (!state_->queue.Send(Request{&list, &reply})) Panic("sort requested after the sorter service finished");
    reply.Wait();
  }

  bool InByteOrder() const override { return state_->sorter->InByteOrder(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::shared_ptr<Service> NewSorterService(std::shared_ptr<SorterT> sorter) {
  return std::make_shared<ServiceImpl>(std::move(sorter));
}

}  // namespace xoq::xoqlist::sorting
