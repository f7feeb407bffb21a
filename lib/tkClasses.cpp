#include "tkClasses.h"

#include "platform/com/Dispatch.h"

#include <algorithm>
#include <cstring>

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (pos_ >= Size()) return 0;
  size_t n = std::min(count, static_cast<size_t>(Size() - pos_));
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count) {
  size_t end = static_cast<size_t>(pos_) + count;
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = static_cast<int64_t>(end);
  return count;
}

tulka::com::HRESULT TtkInterfacedObject::QueryInterface(const tulka::com::Guid& iid, void** out) {
  if (!out) return tulka::com::E_POINTER;
  if (Supports(iid, out)) return tulka::com::S_OK;
  *out = nullptr;
  return tulka::com::E_NOINTERFACE;
}

bool TtkInterfacedObject::Supports(const tulka::com::Guid& iid, void** out) {
  if (iid == tulka::com::IID_IUnknown) {
    *out = static_cast<tulka::com::IUnknown*>(this);
    return true;
  }
  return false;
}

TObject* TtkObjectList::Items(int index) const {
  if (index < 0 || index >= Count()) RaiseFmt("List index out of bounds (%d)", index);
  return items_[static_cast<size_t>(index)];
}

int TtkObjectList::IndexOf(const TObject* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TtkObjectList::Clear(bool freeItems) {
  std::vector<TObject*> items;
  items.swap(items_);
  if (freeItems)
    for (TObject* o : items) delete o;
}

// Each library that holds this foundation counts its own live objects.
std::atomic<long>& tulka::com::moduleServerCounter() {
  static std::atomic<long> count{0};
  return count;
}
