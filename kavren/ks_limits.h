// Fixed limits of the Kavren script core and the messages raised when a
// limit is met. The values and texts never change: scripts and hosts see
// them. Each guarded recursion also stops, with the same message, when
// less than kMinimumStackRemaining bytes of the thread's stack are left
// (KSContext::DepthGuard checks both).
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavren {

constexpr int32_t kMaxCallDepth = 1000;
constexpr const char16_t* kMessageCallDepth = u"関数の呼び出しが深すぎます";

constexpr int32_t kMaxExpressionNesting = 1000;
constexpr const char16_t* kMessageExpressionNesting = u"数式の入れ子が深すぎます";

// Statements nested in statements without brackets ("if (a) if (b) ...",
// "try try ..."), run or passed over.
constexpr int32_t kMaxStatementNesting = 1000;
constexpr const char16_t* kMessageStatementNesting = u"文の入れ子が深すぎます";

constexpr int32_t kMaxBracketNesting = 256;
constexpr const char16_t* kMessageBracketNesting = u"括弧の入れ子が深すぎます";

// Array types have at most this many dimensions: each dimension is a
// class with a longer name, made on first use.
constexpr int32_t kMaxArrayDimensions = 255;
constexpr const char16_t* kMessageArrayDimensions = u"配列の次元が多すぎます";

// Literals are typed (HashMap<V>, V[]) only while the value's class nests
// hash maps less deep than this: each level is a class whose name (and
// typed members) spell out all levels below, so a literal nested in a
// loop would cost time quadratic in its depth. Deeper ones stay untyped.
constexpr int32_t kMaxLiteralHashMapNesting = 32;

// Directives inside a directive's own text ("#if #if ..."): each level
// compiles the rest of the line again. Refused with the expression message.
constexpr int32_t kMaxDirectiveNesting = 32;

constexpr int32_t kMaxImportNesting = 32;
constexpr const char16_t* kMessageImportNesting = u"#import の入れ子が深すぎます";
// A file already being imported: "'" + name + kMessageImportCycleSuffix.
constexpr const char16_t* kMessageImportCycleSuffix = u"' の #import が循環しています";
// Imports of one compile call of a root script in all: every #import
// compiles its file again, so files importing each other (or one file
// under several spellings) would otherwise multiply at each level.
constexpr int32_t kMaxImportCount = 1024;
constexpr const char16_t* kMessageImportCount = u"#import が多すぎます";

// A serialised value nested deeper than this reads as null.
constexpr int32_t kMaxSerializedNesting = 256;

// Records (bytes) or elements (XML) one outermost write makes in all. A
// value sharing its parts at every level (a = [b, b], b = [c, c], ...) is
// written once per path; past this many the write fails.
constexpr int64_t kMaxSerializedRecords = int64_t{1} << 21;
constexpr int64_t kMaxSerializedElements = int64_t{1} << 19;

constexpr size_t kMinimumStackRemaining = 256 * 1024;

// A source file (loaded or imported) holds at most this many bytes.
constexpr int32_t kMaxSourceBytes = 64 * 1024 * 1024;

// Size caps: beyond them an operation fails with its own failure result
// and allocates nothing.
constexpr int64_t kMaxStringUnits = 0x7FFFFFFF;
constexpr int64_t kMaxArrayElements = int64_t{1} << 27;
constexpr int64_t kMaxBufferBytes = 0x7FFFFFFF;

// Channels one volume call of the media natives (a sound, a movie) takes
// at most; a larger count is refused before any array is read.
constexpr int64_t kMaxVolumeChannels = 256;

}  // namespace Kavren
