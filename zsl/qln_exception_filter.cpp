#include "zsl/qln_exception_filter.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "zsl/zsl_file_object.h"

// Everything reached from qlnUnhandledExceptionFilter runs inside a fault:
// it uses fixed buffers and the platform's signal-safe calls only. Texts
// that go to the terminal (UTF-8) are converted from the Shift-JIS texts
// below when the filter is installed, never inside the fault.

namespace {

struct ExceptionName {
  uint32_t code;
  const char* name;
};
// Searched in order; the last row names every other code.
const ExceptionName kExceptionNames[] = {
    {0xC0000005, "ページアクセス例外"},
    {0x80000002, "アライメント例外"},
    {0xC000008C, "配列境界例外"},
    {0xC000008D, "FPU デノーマルオペランド例外"},
    {0xC000008E, "FPU ゼロ除算例外"},
    {0xC000008F, "FPU 精度例外"},
    {0xC0000090, "FPU 不正オペランド例外"},
    {0xC0000091, "FPU オーバーフロー例外"},
    {0xC0000092, "FPU スタックチェック例外"},
    {0xC0000093, "FPU アンダーフロー例外"},
    {0xC0000094, "ゼロ除算例外"},
    {0xC0000095, "オーバーフロー例外"},
    {0xC0000096, "特権命令例外"},
    {0xC0000006, "ページ例外"},
    {0xC000001D, "無効命令例外"},
    {0xC00000FD, "スタックオーバーフロー例外"},
    {0xC0000026, "不正ディスポジション例外"},
    {0x80000001, "保護ページ例外"},
    {0, "無効例外"},
};
constexpr size_t kNameCount = sizeof(kExceptionNames) / sizeof(kExceptionNames[0]);

size_t NameIndex(uint32_t code) {
  for (size_t i = 0; i + 1 < kNameCount; ++i)
    if (kExceptionNames[i].code == code) return i;
  return kNameCount - 1;
}

// The report on the terminal: the first lines of the report text, then
// where the log went.
const char kReportText[] = "▼ プログラム実行中に以下の例外エラーが発生しました。\n    %s\n    CS:RIP = %04X:%016X\n";
const char kSavedText[] = "ログファイルを保存しました。\n    %s\n";
const char kBreakpointText[] = "ブレークポイント例外が %016XH で発生しました。\n";

const char kLogHeader[] =
    "モジュール：%s\r\n"
    "例外エラーがスレッド %08XH で発生しました。\r\n"
    "例外エラーコード：%08XH\r\n"
    "例外エラーの種類：%s\r\n"
    "\r\n\r\n"
    "レジスタダンプ；\r\n"
    "CS:RIP  = %04X:%016X\r\n"
    "RAX = %016X, RBX = %016X, RCX = %016X, RDX = %016X\r\n"
    "RSI = %016X, RDI = %016X, RBP = %016X, RSP = %016X\r\n"
    "R8  = %016X, R9  = %016X, R10 = %016X, R11 = %016X\r\n"
    "R12 = %016X, R13 = %016X, R14 = %016X, R15 = %016X\r\n"
    "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n"
    "\r\n\r\n";

// Registers whose values are followed in the data dump, in order.
struct DataRegister {
  uint64_t platform::FaultContext::*value;
  const char* label;
};
const DataRegister kDataRegisters[] = {
    {&platform::FaultContext::rax, "RAX+0000H"}, {&platform::FaultContext::rbx, "RBX+0000H"},
    {&platform::FaultContext::rcx, "RCX+0000H"}, {&platform::FaultContext::rdx, "RDX+0000H"},
    {&platform::FaultContext::rsi, "RSI+0000H"}, {&platform::FaultContext::rdi, "RDI+0000H"},
    {&platform::FaultContext::rbp, "RBP+0000H"}, {&platform::FaultContext::r8, "R8+0000H"},
    {&platform::FaultContext::r9, "R9+0000H"},   {&platform::FaultContext::r10, "R10+0000H"},
    {&platform::FaultContext::r11, "R11+0000H"}, {&platform::FaultContext::r12, "R12+0000H"},
    {&platform::FaultContext::r13, "R13+0000H"}, {&platform::FaultContext::r14, "R14+0000H"},
    {&platform::FaultContext::r15, "R15+0000H"},
};
// Values below this are small numbers, not addresses worth dumping.
constexpr uint64_t kFirstAddress = 0x10000;
// Pointer-sized words followed from each register's address.
constexpr int kFollowedWords = 8;

// ---- state ----

std::atomic<uint8_t> s_enabled{1};
std::atomic<QLNCrashLogHook> s_hook{nullptr};

// The last fault that was let run again, one record per thread: threads
// faulting at once (render bands on one bad primitive) each count their
// own series and are each reported, where one shared record made them
// replace each other's series for ever.
struct LastFault {
  uint64_t address;
  uint32_t code;
  uint32_t threadId;
  uint32_t repeat;
};
thread_local LastFault s_last = {0, 0, 0, 0};

// Filled when the filter is installed.
char s_moduleName[1025];                 // Shift-JIS, at most 1,024 bytes
char s_namesUtf8[kNameCount][96];
char s_reportUtf8[256], s_savedUtf8[128], s_breakpointUtf8[128];
char s_lastLogPath[1200];

// ---- a small printf into a fixed buffer ----
//
// %s, %<width>s (right-aligned), %X and %0<width>X; arguments are given in
// order as numbers or texts. What does not fit is cut off.
struct Arg {
  Arg(uint64_t v) : number(v), text(nullptr) {}
  Arg(const char* t) : number(0), text(t) {}
  uint64_t number;
  const char* text;
};

class FixedText {
 public:
  FixedText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) { m_buffer[0] = '\0'; }

  void Put(char c) {
    if (m_length + 1 < m_capacity) {
      m_buffer[m_length++] = c;
      m_buffer[m_length] = '\0';
    }
  }
  void Puts(const char* s) {
    while (s && *s) Put(*s++);
  }
  void Hex(uint64_t value, int width) {
    static const char kDigits[] = "0123456789ABCDEF";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = kDigits[value & 15];
      value >>= 4;
    } while (value && n < 16);
    for (int i = n; i < width; ++i) Put('0');
    while (n) Put(digits[--n]);
  }
  void Format(const char* format, std::initializer_list<Arg> args) {
    const Arg* arg = args.begin();
    for (const char* f = format; *f; ++f) {
      if (*f != '%') {
        Put(*f);
        continue;
      }
      ++f;
      if (*f == '%') {
        Put('%');
        continue;
      }
      bool zero = *f == '0';
      int width = 0;
      while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
      const Arg* a = arg != args.end() ? arg++ : nullptr;
      if (*f == 'X') {
        Hex(a ? a->number : 0, zero ? width : 0);
      } else if (*f == 's') {
        const char* s = a && a->text ? a->text : "";
        for (int pad = width - static_cast<int>(strlen(s)); pad > 0; --pad) Put(' ');
        Puts(s);
      } else if (!*f) {
        break;
      }
    }
  }

  const char* Data() const { return m_buffer; }
  size_t Length() const { return m_length; }

 private:
  char* m_buffer;
  size_t m_capacity;
  size_t m_length = 0;
};

// ---- the crash log ----

// Where the log's text goes: the crash-log file, or a file object that
// zslDumpMemory was given.
struct Log {
  int file;
  ZSLFileObject* object;
  void Write(const char* text, size_t length) const {
    if (object)
      object->Write(text, static_cast<uint32_t>(length));
    else
      platform::WriteCrashLog(file, text, length);
  }
  void Write(const FixedText& text) const { Write(text.Data(), text.Length()); }
  void Write(const char* text) const { Write(text, strlen(text)); }
};

// One dump line: the address column (the label at offset 0), sixteen bytes
// in hex, four spaces, the same bytes as text (control bytes as '.').
void FormatDumpLine(FixedText* line, uint64_t address, const char* label, const unsigned char* bytes) {
  if (label)
    line->Format("%17s : ", {label});
  else
    line->Format("%016XH : ", {address});
  for (int i = 0; i < 16; ++i) line->Format("%02X ", {bytes[i]});
  line->Puts("    ");
  for (int i = 0; i < 16; ++i) line->Put(bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]));
  line->Puts(" \r\n");
}

// Dumps [base + first, base + end) in lines of 16 bytes; stops at memory
// that cannot be read.
void DumpMemory(const Log& log, uint64_t base, const char* label, int32_t first, int32_t end) {
  for (int64_t offset = first; offset < end; offset += 16) {
    unsigned char bytes[16];
    uint64_t address = base + static_cast<uint64_t>(offset);
    if (platform::ReadMemorySafely(address, bytes, sizeof(bytes)) != sizeof(bytes)) break;
    char buffer[160];
    FixedText line(buffer, sizeof(buffer));
    FormatDumpLine(&line, address, offset == 0 ? label : nullptr, bytes);
    log.Write(line);
  }
  log.Write("\r\n\r\n");
}

void WriteCrashLog(const Log& log, const platform::FaultRecord* record, const platform::FaultContext* c,
                   uint32_t threadId) {
  char buffer[4096];
  FixedText header(buffer, sizeof(buffer));
  header.Format(kLogHeader, {s_moduleName, threadId, record->code, kExceptionNames[NameIndex(record->code)].name,
                             c->cs, c->rip, c->rax, c->rbx, c->rcx, c->rdx, c->rsi, c->rdi, c->rbp, c->rsp, c->r8,
                             c->r9, c->r10, c->r11, c->r12, c->r13, c->r14, c->r15, c->ds, c->es, c->fs, c->gs,
                             c->ss});
  log.Write(header);

  log.Write("コードダンプ；\r\n");
  DumpMemory(log, c->rip, "RIP+0000H", -256, 256);
  log.Write("スタックダンプ；\r\n");
  DumpMemory(log, c->rsp, "RSP+0000H", 0, 512);

  log.Write("データダンプ；\r\n");
  for (const DataRegister& r : kDataRegisters)
    if (c->*r.value >= kFirstAddress) DumpMemory(log, c->*r.value, r.label, 0, 256);
  for (const DataRegister& r : kDataRegisters) {
    if (c->*r.value < kFirstAddress) continue;
    uint64_t words[kFollowedWords];
    size_t got = platform::ReadMemorySafely(c->*r.value, words, sizeof(words)) / sizeof(words[0]);
    for (size_t i = 0; i < got; ++i) {
      if (words[i] < kFirstAddress) continue;
      char labelBuffer[24];
      FixedText label(labelBuffer, sizeof(labelBuffer));
      label.Format("%016XH", {words[i]});
      DumpMemory(log, words[i], label.Data(), 0, 128);
    }
  }
}

// The crash log as a file object for the hook: it can only be written, in
// order, and lives on the handler's stack.
class CrashLogFile : public ZSLFileObject {
 public:
  explicit CrashLogFile(int file) : m_file(file) { m_nOpenFlags = modeCreate | modeWrite; }
  ZSLFileObject* Duplicate() override { return nullptr; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t bytes) override {
    if (!platform::WriteCrashLog(m_file, buffer, bytes)) return 0;
    m_written += bytes;
    return bytes;
  }
  uint32_t GetLength() override { return m_written; }
  uint32_t Seek(int32_t, int32_t) override { return m_written; }
  uint32_t GetPosition() override { return m_written; }

 private:
  int m_file;
  uint32_t m_written = 0;
};

struct HookCall {
  QLNCrashLogHook hook;
  ZSLFileObject* file;
};

void RunHook(const Log& log) {
  QLNCrashLogHook hook = s_hook.load();
  if (!hook) return;
  CrashLogFile file(log.file);
  HookCall call = {hook, &file};
  if (!platform::RunFaultGuarded([](void* p) { static_cast<HookCall*>(p)->hook(static_cast<HookCall*>(p)->file); },
                                 &call))
    log.Write("\r\n\r\n");
}

void Report(const platform::FaultRecord* record, const platform::FaultContext* c, uint32_t threadId) {
  char buffer[1024];
  FixedText notice(buffer, sizeof(buffer));
  notice.Format(s_reportUtf8, {s_namesUtf8[NameIndex(record->code)], c->cs, c->rip});

  char path[sizeof(s_lastLogPath)];
  int file = platform::CreateCrashLogFile(path, sizeof(path));
  if (file >= 0) {
    Log log{file, nullptr};
    WriteCrashLog(log, record, c, threadId);
    RunHook(log);
    platform::CloseCrashLog(file);
    memcpy(s_lastLogPath, path, strlen(path) + 1);
    notice.Format(s_savedUtf8, {path});
  }
  platform::WriteErrorSafely(notice.Data(), notice.Length());
}

void CopyUtf8(char* out, size_t capacity, const char* ansi) {
  std::string text = platform::AnsiToUtf8(ansi);
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

int32_t FilterEntry(platform::FaultRecord* record, platform::FaultContext* context) {
  QLN_EXCEPTION_POINTERS pointers = {record, context};
  return qlnUnhandledExceptionFilter(&pointers);
}

// The texts the filter needs in the fault, made while it is safe to
// allocate.
void PrepareTexts() {
  std::string module = platform::ModuleFileName();
  if (module.size() > sizeof(s_moduleName) - 1) module.resize(sizeof(s_moduleName) - 1);
  memcpy(s_moduleName, module.c_str(), module.size() + 1);
  for (size_t i = 0; i < kNameCount; ++i) CopyUtf8(s_namesUtf8[i], sizeof(s_namesUtf8[i]), kExceptionNames[i].name);
  CopyUtf8(s_reportUtf8, sizeof(s_reportUtf8), kReportText);
  CopyUtf8(s_savedUtf8, sizeof(s_savedUtf8), kSavedText);
  CopyUtf8(s_breakpointUtf8, sizeof(s_breakpointUtf8), kBreakpointText);
}

}  // namespace

extern "C" {

void qlnEnableUnhandledExceptionFilter(int enable) { s_enabled.store(static_cast<uint8_t>(enable & 0xFF)); }

int32_t qlnUnhandledExceptionFilter(QLN_EXCEPTION_POINTERS* pointers) {
  if (!s_enabled.load()) return QLN_EXCEPTION_CONTINUE_SEARCH;
  platform::FaultRecord* record = pointers->ExceptionRecord;
  platform::FaultContext* c = pointers->ContextRecord;

  if (record->code == platform::FAULT_SINGLE_STEP) {
    c->rflags &= ~uint64_t{0x100};  // the trap flag
    return QLN_EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record->code == platform::FAULT_BREAKPOINT) {
    // Nobody can be asked inside a fault: say so and step over it.
    char buffer[256];
    FixedText notice(buffer, sizeof(buffer));
    notice.Format(s_breakpointUtf8, {record->address});
    platform::WriteErrorSafely(notice.Data(), notice.Length());
    unsigned char byte = 0;
    if (platform::ReadMemorySafely(c->rip, &byte, 1) == 1 && byte == 0xCC) ++c->rip;
    return QLN_EXCEPTION_CONTINUE_EXECUTION;
  }

  // Every other fault, an in-page error included, is let run again until
  // it has happened ten times in a row.
  uint32_t threadId = static_cast<uint32_t>(platform::CurrentThreadId());
  if (s_last.address != c->rip || s_last.code != record->code || s_last.threadId != threadId) {
    s_last = {c->rip, record->code, threadId, 0};
    platform::Sleep(10);
    return QLN_EXCEPTION_CONTINUE_EXECUTION;
  }
  if (s_last.repeat < 8) {
    ++s_last.repeat;
    platform::Sleep(10);
    return QLN_EXCEPTION_CONTINUE_EXECUTION;
  }
  // The series ends with its report: the next identical fault starts a new
  // one, so it too is reported only on its tenth time.
  s_last = {0, 0, 0, 0};
  Report(record, c, threadId);
  return QLN_EXCEPTION_CONTINUE_SEARCH;
}

void qlnSetCrashLogHook(QLNCrashLogHook hook) { s_hook.store(hook); }

QLNCrashLogHook qlnGetCrashLogHook() { return s_hook.load(); }

void zslDumpMemory(ZSLFileObject* file, const void* base, const char* label, int32_t first, int32_t end) {
  if (!file) return;
  DumpMemory(Log{-1, file}, reinterpret_cast<uint64_t>(base), label, first, end);
}

}  // extern "C"

void qlnInstallUnhandledExceptionFilter() {
  static std::once_flag s_textsOnce;
  std::call_once(s_textsOnce, PrepareTexts);
  platform::InstallFaultFilter(FilterEntry);
}

const char* qlnGetExceptionName(uint32_t code) { return kExceptionNames[NameIndex(code)].name; }

const char* qlnGetLastCrashLogPath() { return s_lastLogPath; }
