// The Console class: text to standard output in the code page, keys read a
// byte at a time, and a line read while the script waits.
#include <bit>
#include <memory>
#include <string>

#include "platform/console.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_native_class.h"

namespace Vantor {

namespace {

void console_print(LContext& context) {
  LNativeArguments arguments(context);
  const std::string bytes = arguments.NextString().ToMultiByte();
  platform::ConsoleWrite(bytes.data(), bytes.size());
}

void console_putchar(LContext& context) {
  LNativeArguments arguments(context);
  const char byte = static_cast<char>(arguments.NextInt32() & 0xFF);
  platform::ConsoleWrite(&byte, 1);
}

void console_kbhit(LContext& context) {
  context.rval = LValue(typeBoolean, platform::ConsoleKeyWaiting(0) ? 1 : 0);
}

void console_getch(LContext& context) {
  context.rval = LValue(typeInt64, static_cast<uint64_t>(platform::ConsoleReadKey()));
}

constexpr int32_t kDefaultSliceMs = 100;
// A line without end is cut here (returned as it stands), so endless input
// cannot take unbounded memory.
constexpr size_t kMaxLineBytes = 1 << 20;

const LNativeFuncDesc kConsoleStatics[] = {
    {u"print", console_print, 0, u"public static", u"void", u"String msg", u"コンソールに文字列を出力します", nullptr},
    {u"putchar", console_putchar, 0, u"public static", u"void", u"int c",
     u"コンソールに１文字出力します。\n文字コードは環境に依存します。", nullptr},
    {u"kbhit", console_kbhit, 0, u"public static", u"boolean", u"", u"キー入力があるか判定します", nullptr},
    {u"getch", console_getch, 0, u"public static", u"int", u"",
     u"キー入力された文字コードを取得します。\n入力がない場合には即座に返ります。\n"
     u"入力された文字コードか、入力がない場合には 0 を返します。",
     nullptr},
    {u"input", LConsoleClass::method_input, 0, u"public static", u"String", u"",
     u"コンソールから１行入力します。\n入力を受け付けるまで返りません。", nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

void LConsoleClass::method_input(LContext& context) {
  // The bytes typed so far, kept by the awaiting function.
  auto line = std::make_shared<std::string>();
  LContext* waiting = &context;
  context.WaitFor([waiting, line](int64_t sliceMs) {
    // Never longer than the slice: a waiting thread must see finish and
    // throw between slices.
    const int32_t slice = sliceMs < 0 ? kDefaultSliceMs : sliceMs > kDefaultSliceMs ? kDefaultSliceMs
                                                                                     : static_cast<int32_t>(sliceMs);
    if (!platform::ConsoleKeyWaiting(slice)) return false;
    int32_t c = 0;
    while (platform::ConsoleReadKeyWithin(0, &c)) {
      if (c == 0) {
        if (!platform::ConsoleInputEnded()) continue;
        // End of input: the line so far.
        waiting->rval = LValue(waiting->NewString(LString().FromMultiByte(*line)));
        return true;
      }
      const char byte = static_cast<char>(c & 0xFF);
      platform::ConsoleWrite(&byte, 1);
      line->push_back(byte);
      if (c == 10 || c == 13 || line->size() >= kMaxLineBytes) {
        waiting->rval = LValue(waiting->NewString(LString().FromMultiByte(*line)));
        return true;
      }
    }
    return false;
  });
}

void LConsoleClass::ImplementClass() {
  ImplementNativeClass(LNativeClassDesc{
      nullptr, kConsoleStatics, nullptr, nullptr,
      u"Console クラスはレガシー・スタイルなコンソールへの入出力関数を提供します。\n"
      u"コンソールは仮想ターミナル シーケンスが有効な状態に設定されています。"});
}

}  // namespace Vantor
