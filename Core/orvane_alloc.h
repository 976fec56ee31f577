// Allocate-or-stop: every creation of model state goes through these, so that a failure
// always ends the run with the caller's message through the fatal path.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

#include "Core/orvane_array.h"
#include "Core/orvane_msgp.h"

namespace orvane {

// Allocates one array with the given extents; stops with `msg` when it cannot.
template <class A, class... E>
void alloc_or_stop(std::string_view msg, A& a, E... ext) {
  if (!a.allocate(ext...)) orvane_msgp::parallel_abort(msg);
}

// One creation request of several arrays sharing one failure message:
//   AllocGroup g("MAIN: dynamical arrays allocation failure");
//   g(eta1, npa)(eta2, npa)(su2, nvrt, nsa);
class AllocGroup {
 public:
  explicit AllocGroup(std::string_view msg) : msg_(msg) {}
  template <class A, class... E>
  AllocGroup& operator()(A& a, E... ext) {
    alloc_or_stop(msg_, a, ext...);
    return *this;
  }

 private:
  std::string_view msg_;
};

// Runs make, which creates or grows library containers; a failed allocation inside stops
// the run with msg.
template <class F>
void create_or_stop(std::string_view msg, F&& make) {
  try {
    make();
  } catch (const std::bad_alloc&) {
    orvane_msgp::parallel_abort(msg);
  }
}

// Sizes a vector (of MPI handles, say) to n copies of init; stops with `msg` when memory is
// short.
// The array test switch (alloc_failure_at) counts these creations too.
template <class T>
void assign_or_stop(std::string_view msg, std::vector<T>& v, std::size_t n, const T& init) {
  if (alloc_failure_at > 0 && --alloc_failure_at == 0) orvane_msgp::parallel_abort(msg);
  create_or_stop(msg, [&] { v.assign(n, init); });
}

// Releases arrays (any number, any kinds).
template <class... A>
void release(A&... a) {
  (a.deallocate(), ...);
}

}  // namespace orvane
