// Keyword statements of Kavren::KSCompiler: the dispatch table, one handler
// per keyword code. A statement the compiler does not translate makes the
// whole function fail to compile, so it stays with the interpreter.
#include "common/qlncs/kavren/qlncs_kavren_compiler.h"

namespace Kavren {

void KSCompiler::RefuseUntranslatedStatement(KSCodeStream& /*stream*/, int32_t /*keyword*/) {
  ReportError(kMessageNotCompiled);
}

namespace {
constexpr KSCompiler::KeywordHandler kRefuse = &KSCompiler::RefuseUntranslatedStatement;
}  // namespace

const KSCompiler::KeywordHandler KSCompiler::kKeywordHandlers[kKeywordCount] = {
    kRefuse,  // 0 import
    kRefuse,  // 1 class
    kRefuse,  // 2 struct
    kRefuse,  // 3 function
    kRefuse,  // 4 extends
    kRefuse,  // 5 implements
    kRefuse,  // 6 for
    kRefuse,  // 7 while
    kRefuse,  // 8 do
    kRefuse,  // 9 if
    kRefuse,  // 10 else
    kRefuse,  // 11 switch
    kRefuse,  // 12 case
    kRefuse,  // 13 default
    kRefuse,  // 14 break
    kRefuse,  // 15 continue
    kRefuse,  // 16 try
    kRefuse,  // 17 catch
    kRefuse,  // 18 finally
    kRefuse,  // 19 throw
    kRefuse,  // 20 return
    kRefuse,  // 21 with
    kRefuse,  // 22 synchronized
    kRefuse,  // 23 static
    kRefuse,  // 24 abstract
    kRefuse,  // 25 native
    kRefuse,  // 26 const
    kRefuse,  // 27 public
    kRefuse,  // 28 protected
    kRefuse,  // 29 private
    kRefuse,  // 30 var
    kRefuse,  // 31 void
    kRefuse,  // 32 boolean
    kRefuse,  // 33 byte
    kRefuse,  // 34 short
    kRefuse,  // 35 char
    kRefuse,  // 36 int
    kRefuse,  // 37 long
    kRefuse,  // 38 float
    kRefuse,  // 39 double
    kRefuse,  // 40 this
    kRefuse,  // 41 super
    kRefuse,  // 42 extern
};

}  // namespace Kavren
