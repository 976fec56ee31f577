// Model arrays: contiguous, column-major (first index fastest), a lower bound per
// dimension, zero-filled on allocation, bounds-checked when ORVANE_BOUNDS_CHECK is defined.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "Core/orvane_sp.h"  // most users of arrays also use sp()

namespace orvane {

// Reports an index tuple outside the array through the fatal path, naming every extent and
// every index (bounds-checked builds).
[[noreturn]] void array_bounds_failure(int rank, const std::int64_t* index, const std::int64_t* lo,
                                       const std::int64_t* n);
// Reports a 1-based raw index outside 1..n (bounds-checked builds).
[[noreturn]] void raw_bounds_failure(std::int64_t index, std::int64_t n);

// A 1-based view of contiguous storage, for hot loops that index as the model does
// (`a[i]` is element i, 1..n) without forming a pointer before the first element.
template <class T>
class Base1 {
 public:
  Base1() = default;
  Base1(T* p, std::int64_t n) : p_(p), n_(n) {}
  T& operator[](std::int64_t i) const {
#ifdef ORVANE_BOUNDS_CHECK
    if (i < 1 || i > n_) raw_bounds_failure(i, n_);
#endif
    return p_[i - 1];
  }
  T* data() const {
    return p_;
  }
  std::int64_t size() const {
    return n_;
  }

 private:
  T* p_ = nullptr;
  std::int64_t n_ = 0;
};
// Reports use of an array that was never allocated (bounds-checked builds).
[[noreturn]] void array_unallocated_failure();

// One dimension's extent: `n` means 1..n, `{lo, hi}` means lo..hi.
struct Ext {
  int lo = 1;
  int hi = 0;
  Ext(int n) : lo(1), hi(n) {}  // NOLINT: implicit by design, `allocate(nvrt, nsa)`
  Ext(int l, int h) : lo(l), hi(h) {}
};

// Test switch of allocate: armed with k >= 1, the k-th allocate from then on (of any array)
// fails as when memory is short, and the switch rests at 0 again.
inline int alloc_failure_at = 0;

template <class T, int N>
class Array {
  static_assert(N >= 1 && N <= 6);

 public:
  Array() = default;
  Array(const Array& o) { copy_from(o); }
  Array& operator=(const Array& o) {
    if (this != &o) copy_from(o);
    return *this;
  }
  Array(Array&&) noexcept = default;
  Array& operator=(Array&&) noexcept = default;

  // Allocates and zero-fills; false when already allocated, an extent is negative or
  // memory is short. The caller stops with its own message.
  [[nodiscard]] bool allocate(Ext a) requires(N == 1) { return alloc({a}); }
  [[nodiscard]] bool allocate(Ext a, Ext b) requires(N == 2) { return alloc({a, b}); }
  [[nodiscard]] bool allocate(Ext a, Ext b, Ext c) requires(N == 3) { return alloc({a, b, c}); }
  [[nodiscard]] bool allocate(Ext a, Ext b, Ext c, Ext d) requires(N == 4) {
    return alloc({a, b, c, d});
  }
  [[nodiscard]] bool allocate(Ext a, Ext b, Ext c, Ext d, Ext e) requires(N == 5) {
    return alloc({a, b, c, d, e});
  }
  [[nodiscard]] bool allocate(Ext a, Ext b, Ext c, Ext d, Ext e, Ext f) requires(N == 6) {
    return alloc({a, b, c, d, e, f});
  }

  void deallocate() {
    data_.reset();
    size_ = 0;
    for (int d = 0; d < N; ++d) n_[d] = 0, lo_[d] = 1;
  }

  bool allocated() const { return data_ != nullptr; }
  std::int64_t size() const { return size_; }
  int lbound(int dim) const { return int(lo_[dim - 1]); }
  int ubound(int dim) const { return int(lo_[dim - 1] + n_[dim - 1] - 1); }
  int extent(int dim) const { return int(n_[dim - 1]); }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  // All elements in storage order as a 1-based view (element 1 is data()[0]).
  Base1<T> base1() { return Base1<T>(data_.get(), size_); }
  Base1<const T> base1() const { return Base1<const T>(data_.get(), size_); }

  void fill(const T& v) {
    for (std::int64_t i = 0; i < size_; ++i) data_[i] = v;
  }

  // Linear position of an index tuple (0-based into data()).
  template <class... I>
  std::int64_t index(I... i) const {
    static_assert(sizeof...(I) == N, "one index per dimension");
    const std::int64_t idx[N] = {std::int64_t(i)...};
#ifdef ORVANE_BOUNDS_CHECK
    if (!data_) array_unallocated_failure();
    for (int d = 0; d < N; ++d)
      if (idx[d] < lo_[d] || idx[d] >= lo_[d] + n_[d]) array_bounds_failure(N, idx, lo_, n_);
#endif
    std::int64_t p = offset_;
    for (int d = 0; d < N; ++d) p += idx[d] * stride_[d];
    return p;
  }

  template <class... I>
  T& operator()(I... i) {
    return data_[index(i...)];
  }
  template <class... I>
  const T& operator()(I... i) const {
    return data_[index(i...)];
  }

  // Address of an element, for handing a column or an entity block to MPI or a solver.
  template <class... I>
  T* ptr(I... i) {
    return data_.get() + index(i...);
  }
  template <class... I>
  const T* ptr(I... i) const {
    return data_.get() + index(i...);
  }

 private:
  bool alloc(std::array<Ext, N> ext) {
    if (alloc_failure_at > 0 && --alloc_failure_at == 0) return false;
    if (data_) return false;
    std::int64_t total = 1;
    for (int d = 0; d < N; ++d) {
      const std::int64_t n = std::int64_t(ext[d].hi) - ext[d].lo + 1;
      if (n < 0) return false;
      lo_[d] = ext[d].lo;
      n_[d] = n;
      total *= n;
    }
    std::int64_t stride = 1;
    offset_ = 0;
    for (int d = 0; d < N; ++d) {
      stride_[d] = stride;
      offset_ -= lo_[d] * stride;
      stride *= n_[d];
    }
    if (total > std::int64_t(PTRDIFF_MAX / sizeof(T))) return false;
    try {
      data_.reset(new T[total > 0 ? total : 1]());
    } catch (const std::bad_alloc&) {
      return false;
    }
    size_ = total;
    return true;
  }

  void copy_from(const Array& o) {
    deallocate();
    if (!o.data_) return;
    data_.reset(new T[o.size_ > 0 ? o.size_ : 1]());
    for (std::int64_t i = 0; i < o.size_; ++i) data_[i] = o.data_[i];
    size_ = o.size_;
    offset_ = o.offset_;
    for (int d = 0; d < N; ++d) lo_[d] = o.lo_[d], n_[d] = o.n_[d], stride_[d] = o.stride_[d];
  }

  std::unique_ptr<T[]> data_;
  std::int64_t size_ = 0;
  std::int64_t offset_ = 0;
  std::int64_t lo_[N] = {};
  std::int64_t n_[N] = {};
  std::int64_t stride_[N] = {};
};

template <class T>
using Array1 = Array<T, 1>;
template <class T>
using Array2 = Array<T, 2>;
template <class T>
using Array3 = Array<T, 3>;
template <class T>
using Array4 = Array<T, 4>;
template <class T>
using Array5 = Array<T, 5>;

}  // namespace orvane
