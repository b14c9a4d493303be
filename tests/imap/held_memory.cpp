/*
 * Replaces the global operator new and delete so that the program's C++ allocations are counted in
 * two counters shared by all threads: the bytes held now and the most held at once. The new
 * operators go through take() and the delete operators through give(), which measure a block the
 * same way, so allocating and freeing one leaves the total unchanged. The functions in held read
 * the counters or restart the peak.
 */
#include "imap/held_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_now{0};
std::atomic<std::size_t> g_peak{0};

void* take(std::size_t n, std::size_t align = 0) {
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    // malloc already serves alignments up to max_align_t. A size of 0 is asked for as 1, because
    // new must not return null on success.
    if (posix_memalign(&p, align, n == 0 ? 1 : n) != 0) p = nullptr;
  } else {
    p = std::malloc(n == 0 ? 1 : n);
  }
  if (p == nullptr) throw std::bad_alloc();
  // The usable size may exceed n, but give() has only the pointer and can ask for this same
  // figure.
  std::size_t size = malloc_usable_size(p);
  std::size_t after = g_now.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t top = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads top, so the loop also ends once another thread has stored a higher
  // peak.
  while (after > top && !g_peak.compare_exchange_weak(top, after, std::memory_order_relaxed)) {
  }
  return p;
}

void give(void* p) {
  if (p == nullptr) return;
  g_now.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace held {
std::size_t now() { return g_now.load(std::memory_order_relaxed); }
std::size_t peak() { return g_peak.load(std::memory_order_relaxed); }
void mark() { g_peak.store(g_now.load(std::memory_order_relaxed), std::memory_order_relaxed); }
}  // namespace held

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void* operator new(std::size_t n, std::align_val_t a) { return take(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return take(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return take(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return take(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
