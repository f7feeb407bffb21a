#include "Fiber.h"

#include <cxxabi.h>
#include <glib.h>
#include <sys/mman.h>

#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "agent/WorkQueue.h"
#include "platform/ui/MainLoop.h"

#if defined(__SANITIZE_ADDRESS__)
#define TULKA_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TULKA_FIBER_ASAN 1
#endif
#endif
#ifdef TULKA_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

// Switches stacks: saves the callee-saved registers and the floating-point
// control words on the running stack, stores its pointer in *from and goes on
// where `to` was saved. ucontext's swapcontext does the same plus a system
// call for the signal mask, which a fiber never changes: three of them per
// request (make, resume, end).
extern "C" void tulkaSwitchStack(void** from, void* to);
#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
  .type tulkaSwitchStack, @function
tulkaSwitchStack:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size tulkaSwitchStack, .-tulkaSwitchStack
)");
#elif defined(__aarch64__)
// The saved frame, 176 bytes: x19-x28, x29 (frame), x30 (return), d8-d15,
// the FPCR, and 8 bytes that keep the stack 16-byte aligned.
asm(R"(
  .text
  .p2align 4
  .type tulkaSwitchStack, %function
tulkaSwitchStack:
  .cfi_startproc
  sub sp, sp, #176
  stp x19, x20, [sp, #0]
  stp x21, x22, [sp, #16]
  stp x23, x24, [sp, #32]
  stp x25, x26, [sp, #48]
  stp x27, x28, [sp, #64]
  stp x29, x30, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  mrs x9, fpcr
  str x9, [sp, #160]
  mov x9, sp
  str x9, [x0]
  mov sp, x1
  ldr x9, [sp, #160]
  msr fpcr, x9
  ldp d14, d15, [sp, #144]
  ldp d12, d13, [sp, #128]
  ldp d10, d11, [sp, #112]
  ldp d8, d9, [sp, #96]
  ldp x29, x30, [sp, #80]
  ldp x27, x28, [sp, #64]
  ldp x25, x26, [sp, #48]
  ldp x23, x24, [sp, #32]
  ldp x21, x22, [sp, #16]
  ldp x19, x20, [sp, #0]
  add sp, sp, #176
  ret
  .cfi_endproc
  .size tulkaSwitchStack, .-tulkaSwitchStack
)");
#else
#error "fibers switch stacks in x86-64 or AArch64 code: add this processor's switch"
#endif

namespace tulka::agent {

namespace {

// As large as the main thread's: the libraries' dialogs and printing run on
// fibers too. Only what a fiber touches takes memory.
constexpr size_t kStackSize = 8u << 20;
constexpr size_t kGuardSize = 64u << 10;  // unmapped below the stack: an overflow faults
constexpr size_t kSpareStacks = 8;

// The C++ runtime keeps the exceptions being handled per thread (the Itanium
// ABI's __cxa_eh_globals): each fiber has its own, swapped with its stack.
struct ExceptionState {
  void* caught;
  unsigned int uncaught;
};
ExceptionState& threadExceptions() { return *reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals()); }

struct Fiber {
  uint64_t id;
  void* context = nullptr;  // its stack pointer while it does not run
  void* caller = nullptr;   // that of the code that resumed it, while it runs
  char* mapping;
  std::function<void()> work;
  int* parked;
  int depth = 0;  // g_main_depth() where it was last resumed: its own level
  bool suspended = false;
  bool done = false;
  ExceptionState exceptions{};
  // What AddressSanitizer must be told of each switch.
  void* fakeStack = nullptr;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
};

Fiber* current = nullptr;
Fiber* starting = nullptr;  // read by the trampoline on the first switch
uint64_t nextId = 1;
int nestedLoopCount = 0;

std::unordered_map<uint64_t, std::unique_ptr<Fiber>>& fibers() {
  static std::unordered_map<uint64_t, std::unique_ptr<Fiber>> all;
  return all;
}

std::vector<char*>& spareStacks() {
  static std::vector<char*> spare;
  return spare;
}

char* takeStack() {
  if (!spareStacks().empty()) {
    char* s = spareStacks().back();
    spareStacks().pop_back();
    return s;
  }
  void* p = mmap(nullptr, kGuardSize + kStackSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (mprotect(p, kGuardSize, PROT_NONE) != 0) {
    munmap(p, kGuardSize + kStackSize);
    throw std::bad_alloc();
  }
  return static_cast<char*>(p);
}

void giveBack(char* mapping) {
  if (spareStacks().size() < kSpareStacks)
    spareStacks().push_back(mapping);
  else
    munmap(mapping, kGuardSize + kStackSize);
}

void startSwitch([[maybe_unused]] void** fakeStackSave, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] size_t size) {
#ifdef TULKA_FIBER_ASAN
  __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#endif
}

void finishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottomOld,
                  [[maybe_unused]] size_t* sizeOld) {
#ifdef TULKA_FIBER_ASAN
  __sanitizer_finish_switch_fiber(fakeStack, bottomOld, sizeOld);
#endif
}

[[noreturn]] void trampoline() {
  Fiber* f = starting;
  finishSwitch(nullptr, &f->callerBottom, &f->callerSize);
  tulka::ui::runGuarded(f->work);
  f->work = nullptr;  // what it held goes while the fiber still runs
  f->done = true;
  startSwitch(nullptr, f->callerBottom, f->callerSize);
  void* gone;
  tulkaSwitchStack(&gone, f->caller);
  __builtin_unreachable();
}

#if defined(__x86_64__)
// A new fiber's stack as tulkaSwitchStack leaves one: the control words, six
// registers, and the trampoline to return to, called as from a frame whose
// return address is null (where unwinding stops).
void* firstFrame(char* top) {
  auto* sp = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(top) & ~uintptr_t(15));
  *--sp = 0;
  *--sp = reinterpret_cast<uint64_t>(&trampoline);
  for (int i = 0; i < 6; ++i) *--sp = 0;
  uint32_t mxcsr;
  uint16_t fpu;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(fpu));
  *--sp = uint64_t(mxcsr) | uint64_t(fpu) << 32;
  return sp;
}
#elif defined(__aarch64__)
// A new fiber's stack as tulkaSwitchStack leaves one: registers zero (a null
// frame pointer, where unwinding stops), the trampoline as the return
// address, the running FPCR.
void* firstFrame(char* top) {
  auto* sp = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(top) & ~uintptr_t(15)) - 176);
  for (int i = 0; i < 22; ++i) sp[i] = 0;
  sp[11] = reinterpret_cast<uint64_t>(&trampoline);  // x30
  uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  sp[20] = fpcr;
  return sp;
}
#endif

// Switches to `f` until it suspends or ends; an ended fiber is freed.
void resume(Fiber* f) {
  Fiber* previous = current;
  current = f;
  f->depth = g_main_depth();
  f->suspended = false;
  ExceptionState mine = threadExceptions();
  threadExceptions() = f->exceptions;
  void* fakeStack = nullptr;
  startSwitch(&fakeStack, f->mapping + kGuardSize, kStackSize);
  tulkaSwitchStack(&f->caller, f->context);
  finishSwitch(fakeStack, nullptr, nullptr);
  f->exceptions = threadExceptions();
  threadExceptions() = mine;
  current = previous;
  if (f->done) {
    giveBack(f->mapping);
    fibers().erase(f->id);
  }
}

void suspend(Fiber* f) {
  f->suspended = true;
  startSwitch(&f->fakeStack, f->callerBottom, f->callerSize);
  tulkaSwitchStack(&f->context, f->caller);
  finishSwitch(f->fakeStack, &f->callerBottom, &f->callerSize);
}

}  // namespace

void runOnFiber(std::function<void()> work, int* parked) {
  auto owned = std::make_unique<Fiber>();
  Fiber* f = owned.get();
  f->id = nextId++;
  f->work = std::move(work);
  f->parked = parked;
  f->mapping = takeStack();
  f->context = firstFrame(f->mapping + kGuardSize + kStackSize);
  fibers().emplace(f->id, std::move(owned));
  starting = f;
  resume(f);
}

size_t liveFibers() { return fibers().size(); }

bool FiberWait::suspends() { return current && g_main_depth() == current->depth; }

int FiberWait::nestedLoops() { return nestedLoopCount; }

void FiberWait::wait() {
  if (signalled_) return;
  if (suspends()) {
    Fiber* f = current;
    fiber_ = f->id;
    parked_ = f->parked;
    if (parked_) ++*parked_;
    while (!signalled_) suspend(f);
    fiber_ = 0;
    return;
  }
  // Counted down also if the loop throws through here.
  struct Nested {
    Nested() { ++nestedLoopCount; }
    ~Nested() { --nestedLoopCount; }
  } nested;
  while (!signalled_) g_main_context_iteration(nullptr, TRUE);
}

void FiberWait::signal() {
  if (signalled_) return;
  signalled_ = true;
  if (!fiber_) return;  // a nested loop sees it when the dispatch that called this returns
  if (parked_) --*parked_;
  // Resumed from the queue, not from here: the signalling code may be in the
  // middle of something (a message's handling, a timer) that must finish first.
  postWork([id = fiber_] {
    auto it = fibers().find(id);
    if (it != fibers().end() && it->second->suspended) resume(it->second.get());
  });
}

}  // namespace tulka::agent
