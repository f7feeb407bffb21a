// The nodes' allocation: row after row nodes come and go in the same few
// sizes, so each thread keeps some freed blocks for the next ones.
#include <cstddef>
#include <new>

#include "host/trExpressions.h"

namespace {

// The sanitizers must see every block freed, to catch a node used after it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheNodes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCacheNodes = false;
#else
constexpr bool kCacheNodes = true;
#endif
#else
constexpr bool kCacheNodes = true;
#endif

constexpr size_t kCachedSizes = 4;  // blocks of 16, 32, 48 and 64 bytes
constexpr int kCachedBlocks = 64;   // of each size

struct TFreeBlock {
  TFreeBlock* Next;
};

struct TNodeCache {
  TFreeBlock* Free[kCachedSizes] = {};
  int Count[kCachedSizes] = {};
  ~TNodeCache();
};
thread_local TNodeCache gNodeCache;
thread_local bool gNodeCacheGone = false;  // nodes freed at thread exit after the cache go straight back

TNodeCache::~TNodeCache() {
  gNodeCacheGone = true;
  for (TFreeBlock* list : Free)
    while (list) {
      TFreeBlock* next = list->Next;
      ::operator delete(list);
      list = next;
    }
}

size_t SizeClass(std::size_t size) { return (size - 1) / 16; }

}  // namespace

void* TwdExpression::operator new(std::size_t size) {
  if (!kCacheNodes || size > 16 * kCachedSizes) return ::operator new(size);
  size_t c = SizeClass(size);
  if (!gNodeCacheGone) {
    TNodeCache& cache = gNodeCache;
    if (TFreeBlock* block = cache.Free[c]) {
      cache.Free[c] = block->Next;
      --cache.Count[c];
      return block;
    }
  }
  return ::operator new(16 * (c + 1));
}

void TwdExpression::operator delete(void* block, std::size_t size) {
  if (!kCacheNodes || size > 16 * kCachedSizes) return ::operator delete(block);
  size_t c = SizeClass(size);
  if (!gNodeCacheGone) {
    TNodeCache& cache = gNodeCache;
    if (cache.Count[c] < kCachedBlocks) {
      auto* free = static_cast<TFreeBlock*>(block);
      free->Next = cache.Free[c];
      cache.Free[c] = free;
      ++cache.Count[c];
      return;
    }
  }
  ::operator delete(block);
}
