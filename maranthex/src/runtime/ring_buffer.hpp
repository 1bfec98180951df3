// A fixed-capacity history of the most recent rows of one topic.
//
// Rows are kept oldest first. Storage for `capacity` rows is reserved up front, so pushes up to
// the capacity never reallocate and a push at capacity reuses the slot of the row it drops.
// A capacity of 0 (a run configured with `data_count` 0) keeps the newest row only, so the
// buffer can never grow without bound.
//
// Not synchronised: the runtime shares its buffers behind an asynchronous mutex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "maranthex/src/datasource/rows.hpp"

namespace maranthex::runtime::ring_buffer {

template <class Row>
class RingBuffer {
 public:
  explicit RingBuffer(std::size_t capacity) : capacity_(capacity), limit_(std::max<std::size_t>(capacity, 1)) {
    slots_.reserve(limit_);
  }

  // Appends `row`, dropping the oldest row first when the buffer is full.
  void push(Row row) {
    if (slots_.size() < limit_) {
      slots_.push_back(std::move(row));
      return;
    }
    slots_[start_] = std::move(row);
    start_ = (start_ + 1) % limit_;
  }

  // The capacity the buffer was created with (0 stays 0; it keeps one row).
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

  // The i-th row, oldest first.
  const Row& operator[](std::size_t i) const { return slots_[(start_ + i) % slots_.size()]; }
  const Row& front() const { return (*this)[0]; }
  const Row& back() const { return (*this)[size() - 1]; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = const Row*;
    using reference = const Row&;
    const_iterator() = default;
    const_iterator(const RingBuffer* b, std::size_t i) : b_(b), i_(i) {}
    reference operator*() const { return (*b_)[i_]; }
    pointer operator->() const { return &(*b_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto c = *this;
      ++i_;
      return c;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const RingBuffer* b_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // A copy of the rows, oldest first.
  std::vector<Row> to_vector() const { return std::vector<Row>(begin(), end()); }

 private:
  std::size_t capacity_;
  std::size_t limit_;
  std::vector<Row> slots_;
  std::size_t start_ = 0;  // index of the oldest row once the buffer has wrapped
};

// The row type the runtime keeps: one candle or data row (a shared, read-only handle).
using Row = datasource::rows::Row;
using RowBuffer = RingBuffer<Row>;

}  // namespace maranthex::runtime::ring_buffer
