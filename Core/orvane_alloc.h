// Allocate-or-stop: every creation of model state goes through these, so that a failure
// always ends the run with the caller's message through the fatal path.
#pragma once

#include <string_view>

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

// Releases arrays (any number, any kinds).
template <class... A>
void release(A&... a) {
  (a.deallocate(), ...);
}

}  // namespace orvane
