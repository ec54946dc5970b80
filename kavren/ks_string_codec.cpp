// The String members that read text as a file path, convert it to and
// from bytes (Japanese encodings, Base64, hexadecimal) and escape it in the
// C and CSV styles: thin bindings over the system layer's text services.
#include <cstring>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_string_class_internal.h"
#include "system/s_text_encoding.h"

namespace Kavren {

using MSystem::SString;
using Args = KSContext::SArgList;
using string_class::AsString;
using string_class::Fail;
using string_class::NewText;

namespace {

// Binds script calls on text to the system layer: a native function unpacks its arguments, hands
// text or bytes to one service and wraps the outcome in a new String or a new byte buffer, leaving
// the receiver's text as it was. Non-static members first check that self is a String and raise if
// it is not; static ones ignore self. Bytes coming in pass through ReadByteInput and bytes going
// out through NewBytes, so the rules on length and allocation sit in those two. DefineCodecMembers
// ties the functions to their script names and declarations.
constexpr int32_t kConst = KSClass::kNativeConst;

// A negative count becomes 0 before the cast; otherwise -1 would turn into 4294967295 arguments.
Args MakeArgs(KSObject** arguments, int32_t count) {
  return Args(arguments, count > 0 ? static_cast<uint32_t>(count) : 0);
}

// The separator falls back to a backslash. The mask keeps the low 16 bits of the integer, so
// 0x1002F reads as 0x2F, a slash.
char16_t Separator(const Args& args, uint32_t index) {
  return static_cast<char16_t>(args.GetInteger(index, u'\\') & 0xFFFF);
}

// --- paths

#define KS_PATH_METHOD(Function, Message, Body)                                                          \
  KSObject* Function(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) { \
    KSString* string = AsString(self);                                                                   \
    if (!string) return Fail(context, Message);                                                          \
    Args args = MakeArgs(arguments, count);                                                              \
    const SString& path = string->GetText();                                                             \
    Body                                                                                                 \
  }

// The macro binds path as a reference to the receiver's own text, so a body that changes text has
// to work on a copy, as NormalizeFilePath does. The body is a macro argument, and braces do not
// shield commas there: a declaration like int a, b outside parentheses would split it. Here the
// name is built from a bare pointer without a length and so ends at the first zero unit.
KS_PATH_METHOD(GetFileNamePart, u"String.getFileNamePart 関数の this が String ではありません", {
  return NewText(context, SString(path.GetFileNamePointer(Separator(args, 0))));
})

KS_PATH_METHOD(GetFileExtensionPart, u"String.getFileExtensionPart 関数の this が String ではありません", {
  return NewText(context, SString(path.GetFileExtensionPointer(Separator(args, 0))));
})

KS_PATH_METHOD(GetFileDirectoryPart, u"String.getFileDirectoryPart 関数の this が String ではありません", {
  const char16_t sep = Separator(args, 0);
  SString directory = path.Left(path.FindFileNameIndex(sep));
  // Trailing separators go one at a time while the last unit is one.
  uint32_t n = directory.GetTextLength();
  while (n > 0) {
    // The test n > 0 comes first, so the index n - 1 cannot wrap. Both slash kinds count whatever
    // sep is: "a/b//" shrinks from 5 units to 3 and gives "a/b". A root is trimmed as well, so
    // "C:\" becomes "C:" and "/" becomes an empty text.
    const char16_t last = directory.GetString()[n - 1];
    if (last != u'/' && last != u'\\' && last != sep) break;
    --n;
  }
  return NewText(context, directory.Left(n));
})

KS_PATH_METHOD(GetFileTitlePart, u"String.getFileTitlePart 関数の this が String ではありません", {
  return NewText(context, path.GetFileTitlePart(Separator(args, 0)));
})

KS_PATH_METHOD(GetFileDrivePart, u"String.getFileDrivePart 関数の this が String ではありません", {
  return NewText(context, path.GetFileDrivePart(Separator(args, 0)));
})

KS_PATH_METHOD(OffsetFilePath, u"String.offsetFilePath 関数の this が String ではありません", {
  SString offset;
  args.GetString(offset, 0, nullptr);
  if (offset.IsEmpty()) return NewText(context, path);
  return NewText(context, path.CombinePath(offset.GetString(), Separator(args, 1)));
})

KS_PATH_METHOD(RelativeFilePath, u"String.relativeFilePath 関数の this が String ではありません", {
  SString full;
  args.GetString(full, 0, nullptr);
  if (full.IsEmpty()) return context->NewString(u"");
  const int32_t limit = args.GetInteger(1, 5);
  return NewText(context, path.GetRelativePath(full.GetString(), limit, Separator(args, 2)));
})

KS_PATH_METHOD(NormalizeFilePath, u"String.normalizeFilePath 関数の this が String ではありません", {
  SString copy(path);
  copy.NormalizePath(Separator(args, 0));
  return NewText(context, copy);
})

#undef KS_PATH_METHOD

// --- encodings

KSObject* GetEncodingName(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  // A number without a name gives an empty String and no exception.
  const char16_t* name = MSystem::GetTextEncodingName(args.GetInteger(0, 0));
  return context->NewString(name ? name : u"");
}

KSObject* GetEncodingType(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  // A null argument is answered with -1 before any name lookup.
  if (!args.GetObject(0)) return context->NewInteger(-1, 7);
  SString name;
  args.GetString(name, 0, nullptr);
  return context->NewInteger(MSystem::FindTextEncoding(name.GetString()), 7);
}

// The bytes of a typed pointer argument with its length argument: a
// negative length runs to the first zero byte. 0 with data (may be null
// for no pointer), 1 when the length lies beyond the window (raised).
int32_t ReadByteInput(KSContext* context, const Args& args, uint32_t pointerIndex, const uint8_t*& data,
                      uint32_t& n) {
  // Both outputs are set before the first return, so a caller that gets 0 can tell "no pointer"
  // (data null) from "no bytes" (data set, n 0).
  data = nullptr;
  n = 0;
  auto* pointer = ks_cast<KSTypedArrayPointer>(args.GetObject(pointerIndex));
  const uint8_t* bytes = pointer ? pointer->GetDataAddress() : nullptr;
  if (!bytes) return 0;
  const uint32_t covered = pointer->GetWindowLength();
  // Read in 64 bits so that a huge length is compared as it is and not cut down to a small one
  // first.
  const int64_t wanted = args.GetInteger64(pointerIndex + 1, -1);
  // The unsigned window length widens to 64 bits, so a negative length stays negative here and
  // goes on to the scan below. With a window of 16 bytes, 16 passes, 20 raises and -1 is scanned.
  if (wanted > covered) {
    Fail(context, u"引数がバッファ長を超えています", u"IndexOutOfBoundsException");
    return 1;
  }
  if (wanted < 0) {
    // The scan is bounded by the window, since the bytes need not hold a zero. The bytes 41 42 00
    // 43 give n = 2; without the zero the whole window of 4 counts. An explicit length skips the
    // scan and so keeps zero bytes as data.
    const void* zero = std::memchr(bytes, 0, covered);
    n = zero ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - bytes) : covered;
  } else {
    n = static_cast<uint32_t>(wanted);
  }
  // Set last, so data stays null on the path that raises.
  data = bytes;
  return 0;
}

// A new buffer of exactly the bytes and a Uint8Pointer over all of it.
KSObject* NewBytes(KSContext* context, const uint8_t* bytes, uint32_t n) {
  auto* buffer = new KSArrayBuffer(context->GetBuiltinClass(kBuiltinArrayBuffer));
  if (!buffer) return nullptr;
  // The buffer has no other owner yet, so a refused allocation has to release it here.
  if (!buffer->Allocate(n)) {
    KSObject::ReleaseValue(context, buffer);
    return nullptr;
  }
  // An empty source array may have a null data pointer, and memcpy must not be given one even for
  // zero bytes.
  if (n) std::memcpy(buffer->GetMemory(), bytes, n);
  return context->NewTypedArrayPointer(buffer, kElementUint8, 0, -1);
}

KSObject* AnalyzeEncoding(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  const uint8_t* data;
  uint32_t n;
  if (ReadByteInput(context, args, 0, data, n) != 0) return nullptr;
  // No pointer gives -1, while a pointer with zero bytes gives the fixed answer 1 without calling
  // the detector. After a length beyond the window, the line above has already returned null with
  // the exception pending.
  if (!data) return context->NewInteger(-1, 7);
  return context->NewInteger(n == 0 ? 1 : MSystem::DetectTextEncoding(data, static_cast<int32_t>(n)), 7);
}

KSObject* EncodeTo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.encodeTo 関数の this が String ではありません");
  Args args = MakeArgs(arguments, count);
  const SString& text = string->GetText();
  MSystem::SArray<unsigned char> bytes;
  const int32_t n = MSystem::EncodeText(bytes, args.GetInteger(0, 0), text.GetString(),
                                        static_cast<int32_t>(text.GetTextLength()));
  // The size comes from the count EncodeText returned, not from the array's own length. A zero or
  // negative count gives an empty buffer instead of wrapping to a huge unsigned size.
  return NewBytes(context, bytes.GetData(), n > 0 ? static_cast<uint32_t>(n) : 0);
}

KSObject* Decode(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  const uint8_t* data;
  uint32_t n;
  // The encoding is argument 0 here, so the pointer is argument 1 and ReadByteInput takes the
  // length from argument 2.
  if (ReadByteInput(context, args, 1, data, n) != 0) return nullptr;
  SString text;
  // A null pointer or zero bytes skip the decoder and give an empty String, not an exception.
  if (data && n) MSystem::DecodeText(text, args.GetInteger(0, 0), data, static_cast<int32_t>(n));
  return NewText(context, text);
}

KSObject* EncodeBase64(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  const uint8_t* data;
  uint32_t n;
  if (ReadByteInput(context, args, 0, data, n) != 0) return nullptr;
  SString text;
  // The result is an empty String when there is no pointer or nothing to encode; only a length
  // beyond the window raises.
  if (data && n) MSystem::EncodeBase64(text, data, n);
  return NewText(context, text);
}

KSObject* DecodeBase64(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.decodeBase64 関数の this が String ではありません");
  const SString& text = string->GetText();
  MSystem::SArray<unsigned char> bytes;
  MSystem::DecodeBase64(bytes, text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  // The new buffer takes the length the decoder left in the array, and the bytes are copied
  // because the array ends with this function.
  return NewBytes(context, bytes.GetData(), bytes.GetLength());
}

KSObject* EncodeHex(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = MakeArgs(arguments, count);
  const uint8_t* data;
  uint32_t n;
  if (ReadByteInput(context, args, 0, data, n) != 0) return nullptr;
  SString text;
  if (data && n) MSystem::EncodeHex(text, data, n);
  return NewText(context, text);
}

KSObject* DecodeHex(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.decodeHex 関数の this が String ではありません");
  const SString& text = string->GetText();
  MSystem::SArray<unsigned char> bytes;
  MSystem::DecodeHex(bytes, text.GetString(), static_cast<int32_t>(text.GetTextLength()));
  // As in DecodeBase64, the length left in the array decides the size; text that yields no bytes
  // gives an empty buffer, not null.
  return NewBytes(context, bytes.GetData(), bytes.GetLength());
}

// --- escapes

KSObject* DecodeCLang(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.decodeCLangString 関数の this が String ではありません");
  SString out;
  // Only a pointer is passed, so the text ends for the decoder at its first zero unit. EncodeCLang
  // below reads its text the same way.
  MSystem::DecodeCLangString(out, string->GetText().GetString());
  return NewText(context, out);
}

KSObject* EncodeCLang(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.encodeCLangString 関数の this が String ではありません");
  SString out;
  MSystem::EncodeCLangString(out, string->GetText().GetString());
  return NewText(context, out);
}

KSObject* DecodeCSV(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.decodeCSVString 関数の this が String ではありません");
  // The decoder rewrites its argument in place. Without this copy the script's own String would
  // change under a member that is declared const.
  SString text(string->GetText());
  MSystem::DecodeCSVString(text);
  return NewText(context, text);
}

KSObject* EncodeCSV(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSString* string = AsString(self);
  if (!string) return Fail(context, u"String.encodeCSVString 関数の this が String ではありません");
  SString doubled;
  bool needsQuotes = false;
  MSystem::EncodeCSVString(doubled, string->GetText().GetString(), &needsQuotes);
  // Without the flag the encoded form is dropped and the original returned, cut at its first zero
  // unit just as the encoder read it. With the flag, the encoded text is wrapped: a,b comes back
  // as "a,b" including the quotes.
  if (!needsQuotes) return NewText(context, SString(string->GetText().GetString()));
  SString quoted(u"\"");
  quoted += doubled;
  quoted += u"\"";
  return NewText(context, quoted);
}

}  // namespace

void KSStringClass::DefineCodecMembers(KSContext* context, MSystem::SParserErrorInterface* errors) {
  static const struct {
    const char16_t* name;
    const char16_t* result;
    const char16_t* parameters;
    KSNativeFunction function;
    bool isStatic;
  } kMembers[] = {
      {u"getFileNamePart", u"String", u"char sep = '\\\\'", GetFileNamePart, false},
      {u"getFileExtensionPart", u"String", u"char sep = '\\\\'", GetFileExtensionPart, false},
      {u"getFileDirectoryPart", u"String", u"char sep = '\\\\'", GetFileDirectoryPart, false},
      {u"getFileTitlePart", u"String", u"char sep = '\\\\'", GetFileTitlePart, false},
      {u"getFileDrivePart", u"String", u"char sep = '\\\\'", GetFileDrivePart, false},
      {u"offsetFilePath", u"String", u"String sOffsetPath, char sep = '\\\\'", OffsetFilePath, false},
      {u"relativeFilePath", u"String", u"String sFullPath, int nAscendLimit = 5, char sep = '\\\\'",
       RelativeFilePath, false},
      {u"normalizeFilePath", u"String", u"char sep = '\\\\'", NormalizeFilePath, false},
      {u"getEncodingName", u"String", u"int encoding", GetEncodingName, true},
      {u"getEncodingType", u"int", u"String encoding", GetEncodingType, true},
      {u"analyzeEncoding", u"int", u"Uint8Pointer ptrSrc, int nLength = -1", AnalyzeEncoding, true},
      {u"encodeTo", u"Uint8Pointer", u"int encoding", EncodeTo, false},
      {u"decode", u"String", u"int encoding, Uint8Pointer ptrSrc, int nLength = -1", Decode, true},
      {u"encodeBase64", u"String", u"Uint8Pointer ptrSrc, int nLength = -1", EncodeBase64, true},
      {u"decodeBase64", u"Uint8Pointer", u"", DecodeBase64, false},
      {u"encodeHex", u"String", u"Uint8Pointer ptrSrc, int nLength = -1", EncodeHex, true},
      {u"decodeHex", u"Uint8Pointer", u"", DecodeHex, false},
      {u"decodeCLangString", u"String", u"", DecodeCLang, false},
      {u"encodeCLangString", u"String", u"", EncodeCLang, false},
      {u"decodeCSVString", u"String", u"", DecodeCSV, false},
      {u"encodeCSVString", u"String", u"", EncodeCSV, false},
  };
  // The parameter texts are script declarations with their own defaults, and the functions above
  // repeat them (backslash for sep, 5 for nAscendLimit, -1 for nLength), so a change belongs in
  // both places. Static entries become functions without a receiver, the others const methods.
  for (const auto& member : kMembers) {
    if (member.isStatic) {
      AddNativeFunction(context, errors, member.name, member.result, member.parameters, member.function, 0);
    } else {
      AddNativeMethod(context, errors, member.name, member.result, member.parameters, member.function, kConst,
                      nullptr);
    }
  }
}

}  // namespace Kavren
