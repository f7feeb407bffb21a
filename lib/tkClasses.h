// Base classes shared by both libraries: the exception root, memory streams,
// the owning object list and the interface-answering object without reference
// counting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/printf.h>

#include "platform/com/Exception.h"
#include "platform/com/Unknown.h"

using tulka::com::EOleSysError;
using tulka::com::EOSError;
using tulka::com::Exception;

// A broken promise between caller and callee (a programming error); raised,
// not fatal, so that the automation boundary reports it like any other error.
TULKA_EXCEPTION_CLASS(EAssertionFailed, Exception);
inline void Assert(bool condition, const char* what) {
  if (!condition) throw EAssertionFailed(what);
}
// A virtual operation that the object's class does not implement.
TULKA_EXCEPTION_CLASS(EAbstractError, Exception);
// Stream failures; EFCreateError: a file could not be created.
TULKA_EXCEPTION_CLASS(EStreamError, Exception);
TULKA_EXCEPTION_CLASS(EFileStreamError, EStreamError);
TULKA_EXCEPTION_CLASS(EFCreateError, EFileStreamError);

// Raises an Exception with a printf-like formatted message.
template <class... Args>
[[noreturn]] void RaiseFmt(const char* format, const Args&... args) {
  throw Exception(fmt::sprintf(format, args...));
}

// The root of plain objects that lists own.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A byte stream with a position.
class TStream : public TObject {
 public:
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t pos) = 0;
  // Reads up to `count` bytes at the position; returns how many were read.
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t count) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const override { return pos_; }
  void SetPosition(int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  const std::vector<uint8_t>& Bytes() const { return data_; }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }

 protected:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// Answers interface queries for the interfaces its class declares (through
// Supports), but its reference counting does nothing: AddRef and Release
// return -1 and the owner frees the object.
class TtkInterfacedObject : public TObject, public tulka::com::IUnknown {
 public:
  tulka::com::HRESULT QueryInterface(const tulka::com::Guid& iid, void** out) override;
  uint32_t AddRef() override { return static_cast<uint32_t>(-1); }
  uint32_t Release() override { return static_cast<uint32_t>(-1); }

 protected:
  // Sets *out to this object as the interface `iid` when the class has it.
  virtual bool Supports(const tulka::com::Guid& iid, void** out);
};

// An ordered list that owns its objects.
class TtkObjectList : public TtkInterfacedObject {
 public:
  TtkObjectList() = default;
  TtkObjectList(const TtkObjectList&) = delete;
  TtkObjectList& operator=(const TtkObjectList&) = delete;
  ~TtkObjectList() override { Clear(true); }

  void Add(TObject* item) { items_.push_back(item); }
  int Count() const { return static_cast<int>(items_.size()); }
  TObject* Items(int index) const;  // 0-based; raises for an index out of range
  int IndexOf(const TObject* item) const;
  void Clear(bool freeItems);

 private:
  std::vector<TObject*> items_;
};
