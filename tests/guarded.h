// Memory that ends right before a page that can be neither read nor
// written: a read or a write past its end faults at once. Shared by the
// unit and fuzz tests.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace cgibind {

class GuardedBytes {
 public:
  // SIZE bytes, all 0.
  explicit GuardedBytes(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    readable_ = (size_ + page - 1) / page * page;
    total_ = readable_ + page;
    void *p = mmap(nullptr, total_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<char *>(p);
    if (mprotect(base_ + readable_, page, PROT_NONE) != 0) std::abort();
  }
  // A copy of BYTES.
  explicit GuardedBytes(const std::string &bytes) : GuardedBytes(bytes.size()) {
    PLACE_AT_END(bytes);
  }
  ~GuardedBytes() { munmap(base_, total_); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  char *data() { return base_ + readable_ - size_; }
  size_t size() const { return size_; }

  // The last BYTES.size() bytes (at most size()), filled with BYTES.
  char *PLACE_AT_END(const std::string &bytes) {
    if (bytes.size() > size_) std::abort();
    char *at = data() + size_ - bytes.size();
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }

 private:
  size_t size_;
  size_t readable_ = 0;
  size_t total_ = 0;
  char *base_ = nullptr;
};

}  // namespace cgibind
