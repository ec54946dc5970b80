#include "platform/fault.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/xdg_folders.h"

namespace platform {

namespace {

// The signals that carry faults, and what they held before us.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);
struct sigaction g_previous[kSignalCount];
pthread_once_t g_installOnce = PTHREAD_ONCE_INIT;
std::atomic<FaultFilter> g_filter{nullptr};

// The stack the handler runs on: large enough for the filter's work in a
// sanitizer build.
constexpr size_t kFaultStackSize = 256 * 1024;

// A fault this far below the lowest address of the thread's stack (or in
// its lowest page) is the stack running out.
constexpr uint64_t kStackOverflowReach = 256 * 1024;

// Per-thread state, plain data so that the handler may read it.
struct GuardFrame {
  sigjmp_buf jump;
  GuardFrame* previous;
};
thread_local GuardFrame* t_guard = nullptr;
thread_local uint64_t t_stackLow = 0;

struct FaultStack {
  void* memory;
  stack_t previous;
};
pthread_key_t g_stackKey;
pthread_once_t g_stackKeyOnce = PTHREAD_ONCE_INIT;

// Two buffers so that a new folder is written while a fault may read the
// old one.
char g_folderBuffers[2][1024];
std::atomic<const char*> g_folder{nullptr};
std::atomic<uint32_t> g_nextLogNumber{1};

// Exception codes by signal and signal code; the first row of a signal
// with code 0 is its default.
struct SignalCode {
  int signal;
  int siCode;
  uint32_t code;
};
constexpr SignalCode kSignalCodes[] = {
    {SIGSEGV, 0, FAULT_ACCESS_VIOLATION},
    {SIGSEGV, SEGV_BNDERR, FAULT_ARRAY_BOUNDS_EXCEEDED},
    {SIGBUS, 0, FAULT_IN_PAGE_ERROR},  // a mapped file's pages are gone
    {SIGBUS, BUS_ADRALN, FAULT_DATATYPE_MISALIGNMENT},
    {SIGFPE, 0, FAULT_FLT_INVALID_OPERATION},
    {SIGFPE, FPE_INTDIV, FAULT_INT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_INTOVF, FAULT_INT_OVERFLOW},
    {SIGFPE, FPE_FLTDIV, FAULT_FLT_DIVIDE_BY_ZERO},
    {SIGFPE, FPE_FLTOVF, FAULT_FLT_OVERFLOW},
    {SIGFPE, FPE_FLTUND, FAULT_FLT_UNDERFLOW},
    {SIGFPE, FPE_FLTRES, FAULT_FLT_INEXACT_RESULT},
    {SIGFPE, FPE_FLTSUB, FAULT_ARRAY_BOUNDS_EXCEEDED},
    {SIGILL, 0, FAULT_ILLEGAL_INSTRUCTION},
    {SIGILL, ILL_PRVOPC, FAULT_PRIV_INSTRUCTION},
    {SIGILL, ILL_PRVREG, FAULT_PRIV_INSTRUCTION},
    {SIGTRAP, 0, FAULT_BREAKPOINT},  // int3 reports SI_KERNEL
    {SIGTRAP, TRAP_TRACE, FAULT_SINGLE_STEP},
    {SIGTRAP, TRAP_HWBKPT, FAULT_SINGLE_STEP},
};

int SignalIndex(int signal) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kFaultSignals[i] == signal) return i;
  return -1;
}

// Instructions that user code may not run; in user mode they raise a
// general protection fault, which arrives as SIGSEGV with SI_KERNEL.
bool IsPrivilegedInstruction(uint64_t rip) {
  unsigned char code[8];
  size_t n = ReadMemorySafely(rip, code, sizeof(code));
  size_t i = 0;
  while (i < n && i < 4 && (code[i] == 0x66 || code[i] == 0x67 || code[i] == 0xF2 || code[i] == 0xF3 ||
                            (code[i] >= 0x40 && code[i] <= 0x4F)))
    ++i;
  if (i >= n) return false;
  static const unsigned char kOneByte[] = {0xF4, 0xFA, 0xFB, 0xE4, 0xE5, 0xE6, 0xE7, 0xEC, 0xED, 0xEE, 0xEF};
  for (unsigned char c : kOneByte)
    if (code[i] == c) return true;
  if (code[i] != 0x0F || i + 1 >= n) return false;
  static const unsigned char kTwoByte[] = {0x06, 0x08, 0x09, 0x20, 0x21, 0x22, 0x23, 0x30, 0x32};
  for (unsigned char c : kTwoByte)
    if (code[i + 1] == c) return true;
  return false;
}

uint32_t FaultCodeOf(int signal, const siginfo_t* info, const ucontext_t* uc) {
  uint32_t code = 0;
  for (const SignalCode& row : kSignalCodes)
    if (row.signal == signal && (row.siCode == 0 ? code == 0 : row.siCode == info->si_code)) code = row.code;
  uint64_t address = reinterpret_cast<uint64_t>(info->si_addr);
  if (signal == SIGSEGV && t_stackLow && address < t_stackLow + 4096 && address + kStackOverflowReach >= t_stackLow)
    return FAULT_STACK_OVERFLOW;
  if (signal == SIGSEGV && info->si_code == SI_KERNEL &&
      IsPrivilegedInstruction(static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP])))
    return FAULT_PRIV_INSTRUCTION;
  if (signal == SIGFPE && uc->uc_mcontext.fpregs) {
    // The x87 status word and the SSE flags share their low six bits.
    unsigned status = uc->uc_mcontext.fpregs->swd;
    unsigned flags = (status | uc->uc_mcontext.fpregs->mxcsr) & 0x3F;
    if (info->si_code == FPE_FLTINV && (status & 0x40)) return FAULT_FLT_STACK_CHECK;
    if (info->si_code == FPE_FLTUND && (flags & 0x02) && !(flags & 0x10)) return FAULT_FLT_DENORMAL_OPERAND;
  }
  return code;
}

uint16_t SegmentRegister(int which) {
  uint16_t v = 0;
  switch (which) {
    case 0: asm volatile("mov %%ds, %0" : "=r"(v)); break;
    case 1: asm volatile("mov %%es, %0" : "=r"(v)); break;
    default: asm volatile("mov %%ss, %0" : "=r"(v)); break;
  }
  return v;
}

void ReadContext(const ucontext_t* uc, FaultContext* c) {
  const greg_t* g = uc->uc_mcontext.gregs;
  auto r = [&](int i) { return static_cast<uint64_t>(g[i]); };
  c->rip = r(REG_RIP);
  c->rflags = r(REG_EFL);
  c->rax = r(REG_RAX), c->rbx = r(REG_RBX), c->rcx = r(REG_RCX), c->rdx = r(REG_RDX);
  c->rsi = r(REG_RSI), c->rdi = r(REG_RDI), c->rbp = r(REG_RBP), c->rsp = r(REG_RSP);
  c->r8 = r(REG_R8), c->r9 = r(REG_R9), c->r10 = r(REG_R10), c->r11 = r(REG_R11);
  c->r12 = r(REG_R12), c->r13 = r(REG_R13), c->r14 = r(REG_R14), c->r15 = r(REG_R15);
  uint64_t csgsfs = r(REG_CSGSFS);
  c->cs = static_cast<uint16_t>(csgsfs);
  c->gs = static_cast<uint16_t>(csgsfs >> 16);
  c->fs = static_cast<uint16_t>(csgsfs >> 32);
  c->ss = static_cast<uint16_t>(csgsfs >> 48);
  if (c->ss == 0) c->ss = SegmentRegister(2);
  c->ds = SegmentRegister(0);
  c->es = SegmentRegister(1);
}

void WriteContext(const FaultContext* c, ucontext_t* uc) {
  greg_t* g = uc->uc_mcontext.gregs;
  auto w = [&](int i, uint64_t v) { g[i] = static_cast<greg_t>(v); };
  w(REG_RIP, c->rip), w(REG_EFL, c->rflags);
  w(REG_RAX, c->rax), w(REG_RBX, c->rbx), w(REG_RCX, c->rcx), w(REG_RDX, c->rdx);
  w(REG_RSI, c->rsi), w(REG_RDI, c->rdi), w(REG_RBP, c->rbp), w(REG_RSP, c->rsp);
  w(REG_R8, c->r8), w(REG_R9, c->r9), w(REG_R10, c->r10), w(REG_R11, c->r11);
  w(REG_R12, c->r12), w(REG_R13, c->r13), w(REG_R14, c->r14), w(REG_R15, c->r15);
}

// Leaves the fault to what was there before us: an earlier handler is
// called; otherwise the default action is restored and the fault happens
// again (or, for a signal that re-running does not repeat, is raised again)
// as soon as the handler returns.
void PassOn(int index, int signal, siginfo_t* info, void* uc, bool rerunRepeats) {
  const struct sigaction& before = g_previous[index];
  if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
    before.sa_sigaction(signal, info, uc);
    return;
  }
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  if (!rerunRepeats) raise(signal);
}

void FaultHandler(int signal, siginfo_t* info, void* context) {
  int savedErrno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  int index = SignalIndex(signal);
  if (t_guard) siglongjmp(t_guard->jump, 1);
  bool sent = info->si_code <= 0;  // by kill or raise, not by the processor

  FaultFilter filter = g_filter.load();
  if (sent || !filter) {
    PassOn(index, signal, info, context, false);
    errno = savedErrno;
    return;
  }
  FaultRecord record;
  FaultContext c;
  ReadContext(uc, &c);
  record.code = FaultCodeOf(signal, info, uc);
  record.address = c.rip;
  record.dataAddress = (signal == SIGSEGV || signal == SIGBUS) ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  if (record.code == FAULT_BREAKPOINT) {
    // The processor reports the instruction after an int3; the engine names
    // the breakpoint byte itself.
    unsigned char byte = 0;
    if (ReadMemorySafely(c.rip - 1, &byte, 1) == 1 && byte == 0xCC) record.address = --c.rip;
  }
  if (filter(&record, &c) == FAULT_CONTINUE_EXECUTION) {
    WriteContext(&c, uc);
  } else {
    // A breakpoint left alone runs again from its own byte; a single step
    // does not repeat, so it is raised again.
    if (record.code == FAULT_BREAKPOINT) uc->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(record.address);
    PassOn(index, signal, info, context, record.code != FAULT_SINGLE_STEP);
  }
  errno = savedErrno;
}

void InstallHandlers() {
  struct sigaction action = {};
  action.sa_sigaction = FaultHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFaultSignals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFaultSignals[i], &action, &g_previous[i]);
}

void ReleaseFaultStack(void* p) {
  auto* stack = static_cast<FaultStack*>(p);
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack->memory) {
    if (stack->previous.ss_flags & SS_DISABLE) {
      stack_t off = {};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    } else {
      stack->previous.ss_flags = 0;
      sigaltstack(&stack->previous, nullptr);
    }
  }
  munmap(stack->memory, kFaultStackSize);
  delete stack;
}

void CreateStackKey() { pthread_key_create(&g_stackKey, ReleaseFaultStack); }

void PrepareThread() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) t_stackLow = reinterpret_cast<uint64_t>(low);
    pthread_attr_destroy(&attr);
  }
  pthread_once(&g_stackKeyOnce, CreateStackKey);
  if (pthread_getspecific(g_stackKey)) return;
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return;
  if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kFaultStackSize) return;  // one is there
  void* memory = mmap(nullptr, kFaultStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t mine = {};
  mine.ss_sp = memory;
  mine.ss_size = kFaultStackSize;
  if (sigaltstack(&mine, nullptr) != 0) {
    munmap(memory, kFaultStackSize);
    return;
  }
  pthread_setspecific(g_stackKey, new FaultStack{memory, current});
}

__attribute__((no_sanitize("address"))) void CopyBytes(void* to, uint64_t from, size_t size) {
  auto* d = static_cast<volatile unsigned char*>(to);
  auto* s = reinterpret_cast<const volatile unsigned char*>(from);
  for (size_t i = 0; i < size; ++i) d[i] = s[i];
}

struct GuardedCopy {
  void* to;
  uint64_t from;
  size_t size;
};

// Decimal digits of a number into text; returns the end.
char* AppendNumber(char* out, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *out++ = digits[--n];
  return out;
}

}  // namespace

void InstallFaultFilter(FaultFilter filter) {
  PrepareCrashLogFolder();
  pthread_once(&g_installOnce, InstallHandlers);
  g_filter.store(filter);
  PrepareThread();
}

bool RunFaultGuarded(void (*routine)(void* context), void* context) {
  pthread_once(&g_installOnce, InstallHandlers);
  GuardFrame frame;
  frame.previous = t_guard;
  if (sigsetjmp(frame.jump, 1) != 0) {
    t_guard = frame.previous;
    return false;
  }
  t_guard = &frame;
  // Inside a fault handler the fault signals are blocked; a fault of the
  // routine must still arrive.
  sigset_t faults, before;
  sigemptyset(&faults);
  for (int s : kFaultSignals) sigaddset(&faults, s);
  pthread_sigmask(SIG_UNBLOCK, &faults, &before);
  routine(context);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  t_guard = frame.previous;
  return true;
}

size_t ReadMemorySafely(uint64_t address, void* buffer, size_t size) {
  static const size_t kPage = 4096;
  pid_t self = getpid();
  size_t done = 0;
  while (done < size) {
    uint64_t at = address + done;
    if (at < address) break;  // wrapped around the address space
    size_t chunk = kPage - (at % kPage);
    if (chunk > size - done) chunk = size - done;
    iovec local = {static_cast<char*>(buffer) + done, chunk};
    iovec remote = {reinterpret_cast<void*>(at), chunk};
    ssize_t n = syscall(SYS_process_vm_readv, self, &local, 1UL, &remote, 1UL, 0UL);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
      // No cross-memory reads here (a sandbox): copy under a guard.
      GuardedCopy copy = {static_cast<char*>(buffer) + done, at, chunk};
      bool ok = RunFaultGuarded(
          [](void* p) {
            auto* c = static_cast<GuardedCopy*>(p);
            CopyBytes(c->to, c->from, c->size);
          },
          &copy);
      n = ok ? static_cast<ssize_t>(chunk) : -1;
    }
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < chunk) break;
  }
  return done;
}

void WriteErrorSafely(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void PrepareCrashLogFolder() {
  std::string folder = XdgBaseFolder(XdgBase::State);
  if (folder.empty())
    folder = "/tmp/quillon-" + std::to_string(getuid()) + "-state";
  else
    folder += "/quillon";
  const char* current = g_folder.load();
  char* next = current == g_folderBuffers[0] ? g_folderBuffers[1] : g_folderBuffers[0];
  if (folder.size() >= sizeof(g_folderBuffers[0])) return;
  memcpy(next, folder.c_str(), folder.size() + 1);
  g_folder.store(next);
}

int CreateCrashLogFile(char* path, size_t capacity) {
  if (capacity) path[0] = '\0';
  const char* folder = g_folder.load();
  if (!folder) return -1;
  size_t length = strlen(folder);
  char name[1100];
  if (length + 64 > sizeof(name) || length + 64 > capacity) return -1;
  // The folder and its missing parents, private to the user.
  memcpy(name, folder, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (name[i] != '/' && name[i] != '\0') continue;
    char saved = name[i];
    name[i] = '\0';
    mkdir(name, 0700);
    name[i] = saved;
  }
  for (int attempt = 0; attempt < 10000; ++attempt) {
    char* p = name + length;
    memcpy(p, "/crash-", 7);
    p = AppendNumber(p + 7, static_cast<uint64_t>(getpid()));
    *p++ = '-';
    p = AppendNumber(p, g_nextLogNumber.fetch_add(1));
    memcpy(p, ".log", 5);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      memcpy(path, name, strlen(name) + 1);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool WriteCrashLog(int file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(file, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseCrashLog(int file) {
  if (file >= 0) close(file);
}

}  // namespace platform
