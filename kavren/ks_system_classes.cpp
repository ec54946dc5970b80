// System, System.ShellResult and Console.
#include "kavren/ks_system_classes.h"

#include <string>
#include <typeinfo>
#include <vector>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_date.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_math.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_script.h"
#include "kavren/ks_standard_output.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "system/s_buffered_file.h"
#include "system/s_environment.h"
#include "system/s_environment_variable.h"
#include "system/s_file.h"
#include "system/s_memory_file.h"
#include "system/s_parser_error.h"
#include "system/s_shell_helpers.h"
#include "system/s_smart_buffer.h"
#include "system/s_string.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"
#include "system/s_trace.h"
#include "system/s_url_opener.h"
#include "system/s_xml_document.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/zsl_codepage.h"

namespace Kavren {

KS_IMPLEMENT_OWNER_CLASS(KSSystemClass, KSClass, "Kavren::KSSystemClass")
KS_IMPLEMENT_OWNER_CLASS(KSShellResultClass, KSClass, "Kavren::KSShellResultClass")
KS_IMPLEMENT_OWNER_CLASS(KSConsoleClass, KSClass, "Kavren::KSConsoleClass")

using MSystem::SString;
using Args = KSContext::SArgList;

namespace {

#define KS_NATIVE(Name) KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)

Args ArgsOf(KSObject** arguments, int32_t count) { return Args(arguments, count > 0 ? static_cast<uint32_t>(count) : 0); }

KSObject* Truth(KSContext* context, bool truth) { return context->NewBoolean(truth ? 1 : 0); }

MSystem::SEnvironment* DefaultEnvironment() {
  MSystem::SEnvironmentInterface* environment = MSystem::SEnvironmentInterface::GetDefault();
  return environment && environment->IsKindOf(&MSystem::SEnvironment::m_RuntimeClass)
             ? static_cast<MSystem::SEnvironment*>(environment)
             : nullptr;
}

// ---------------------------------------------------------------------------
// System

KS_NATIVE(SystemConsole) {
  (void)self, (void)arguments, (void)count;
  return new KSNativeObject(nullptr, context->GetClassByPath(u"Console"));
}

KS_NATIVE(SystemCurrentTimeMillis) {
  (void)self, (void)arguments, (void)count;
  return context->NewInteger(platform::UnixTimeMilliseconds(), 7);
}

KS_NATIVE(SystemTrace) {
  (void)self, (void)context;
  if (count <= 0 || !arguments) return nullptr;
  SString format;
  ArgsOf(arguments, count).GetString(format, 0, nullptr);
  SString text;
  KSContext::FormatArguments(text, format.GetString(), arguments + 1, static_cast<uint32_t>(count - 1));
  const int32_t length = static_cast<int32_t>(text.GetTextLength());
  std::string ansi(static_cast<size_t>(length) * 2 + 1, '\0');
  int32_t n = zslConvertWideToSJIS(text.GetString(), length, ansi.data(), static_cast<int32_t>(ansi.size()) - 1);
  ansi.resize(n < 0 ? 0 : static_cast<size_t>(n));
  MSystem::Trace("%s", ansi.c_str());
  return nullptr;
}

KS_NATIVE(SystemEval) {
  (void)self;
  SString text;
  ArgsOf(arguments, count).GetString(text, 0, nullptr);
  KSSourceParser parser(text.GetString());
  return context->CompileAndEvaluate(parser, nullptr);
}

KS_NATIVE(SystemAddReadableFilePath) {
  (void)self;
  MSystem::SEnvironment* environment = DefaultEnvironment();
  if (!environment) return Truth(context, false);
  Args args = ArgsOf(arguments, count);
  SString path, id;
  args.GetString(path, 0, nullptr);
  args.GetString(id, 1, nullptr);
  environment->ExpandMacros(path);
  MSystem::SFileOpener* opener = MSystem::NewDirectoryOpener(path.GetString());
  if (!opener) return Truth(context, false);
  environment->AddMount(opener, id.GetString(), u"");
  return Truth(context, true);
}

KS_NATIVE(SystemAddReadableStorageFile) {
  (void)self;
  MSystem::SEnvironment* environment = DefaultEnvironment();
  if (!environment) return Truth(context, false);
  Args args = ArgsOf(arguments, count);
  SString path, id;
  args.GetString(path, 0, nullptr);
  args.GetString(id, 1, nullptr);
  // The archive reads its directory at once: a regular file only, opened
  // without waiting (a FIFO or device a script names must not hold it).
  constexpr uint32_t kFlags = MSystem::openRead | MSystem::openShareRead | MSystem::openRegularOnly;
  MSystem::SFileInterface* file = environment->OpenFile(path.GetString(), kFlags);
  if (!file) {
    if (MSystem::g_pURLOpener)
      file = MSystem::g_pURLOpener->OpenFile(path.GetString(), kFlags);
    else
      file = MSystem::SFile::NewOpen(path.GetString(), kFlags);
  }
  if (!file) return Truth(context, false);
  auto* archive = new Kolmo::MGLArchiveFile;
  if (!archive) {
    delete file;
    return Truth(context, false);
  }
  // The archive takes over the file, also when it fails.
  if (archive->Open(file, true, 0, nullptr) != 0) {
    delete archive;
    return Truth(context, false);
  }
  environment->AddMount(archive, id.GetString(), u"");
  return Truth(context, true);
}

KS_NATIVE(SystemRemoveReadableFilePath) {
  (void)self;
  MSystem::SEnvironment* environment = DefaultEnvironment();
  if (!environment) return Truth(context, false);
  SString id;
  ArgsOf(arguments, count).GetString(id, 0, nullptr);
  environment->RemoveMount(id.GetString());
  return Truth(context, true);
}

KS_NATIVE(SystemSetWritableFilePath) {
  (void)self;
  MSystem::SEnvironment* environment = DefaultEnvironment();
  if (!environment) return Truth(context, false);
  SString path;
  ArgsOf(arguments, count).GetString(path, 0, nullptr);
  environment->ExpandMacros(path);
  MSystem::SFileOpener* opener = MSystem::NewDirectoryOpener(path.GetString());
  if (!opener) return Truth(context, false);
  environment->SetDefaultOpener(opener);
  environment->AcceptAllFileForWriting(false);
  return Truth(context, true);
}

KS_NATIVE(SystemEnableToWriteAllFilePath) {
  (void)self;
  MSystem::SEnvironment* environment = DefaultEnvironment();
  if (!environment) return Truth(context, false);
  environment->AcceptAllFileForWriting(ArgsOf(arguments, count).GetBoolean(0, false));
  return Truth(context, true);
}

KS_NATIVE(SystemCurrentLanguageType) {
  (void)self, (void)arguments, (void)count;
  return context->NewString(MSystem::g_languageTarget == MSystem::LANGUAGE_JAPANESE ? u"jp" : u"en");
}

KS_NATIVE(SystemGetEnvironmentVariables) {
  (void)self, (void)arguments, (void)count;
  KSObject* map = context->CreateInstanceByTypeName(u"HashMap<String>");
  if (!map) return nullptr;
  for (const std::u16string& entry : platform::GetEnvironmentEntries()) {
    // The name ends at the first '=' after the entry's first character.
    const size_t equals = entry.size() > 1 ? entry.find(u'=', 1) : std::u16string::npos;
    if (equals == std::u16string::npos) continue;
    const std::u16string name = entry.substr(0, equals);
    SString value;
    MSystem::GetEnvironmentVariableString(name.c_str(), value);
    context->SetStringMember(map, name.c_str(), value.GetString());
  }
  return map;
}

KS_NATIVE(SystemShellOpenFile) {
  (void)self;
  Args args = ArgsOf(arguments, count);
  SString url, program, directory;
  args.GetString(url, 0, nullptr);
  args.GetString(program, 1, nullptr);
  args.GetString(directory, 2, nullptr);
  const uint32_t flags = static_cast<uint32_t>(args.GetInteger(3, 0));
  MSystem::ShellResult result;
  const bool ok = MSystem::OpenShellFile(url.GetString(), program.IsEmpty() ? nullptr : program.GetString(),
                                         directory.IsEmpty() ? nullptr : directory.GetString(), flags, &result) == 0;
  if (count > 4) {
    if (KSObject* record = args.GetObject(4)) {
      context->SetIntegerMember(record, u"nFlags", result.status);
      context->SetIntegerMember(record, u"nExitCode", result.exitCode);
    }
  }
  return Truth(context, ok);
}

KS_NATIVE(SystemSerializeToXML) {
  (void)self;
  KSObject* object = ArgsOf(arguments, count).GetObject(0);
  MSystem::SXMLDocument document;
  MSystem::SXMLDocument* root = document.CreateElement();
  if (!root) return nullptr;
  document.AddChild(root);
  if (object) {
    if (KSObject::WriteValueElement(context, object, root) != 0) return nullptr;
  } else {
    root->SetTag(u"null");
  }
  SString text;
  if (document.WriteToString(text) != 0) return nullptr;
  return context->NewString(text.GetString());
}

KS_NATIVE(SystemSerializeObject) {
  (void)self;
  KSObject* object = ArgsOf(arguments, count).GetObject(0);
  MSystem::SSmartBuffer bytes;
  if (KSObject::WriteValue(object, context, &bytes) != 0) return nullptr;
  const uint64_t length = bytes.GetLength();
  if (length > static_cast<uint64_t>(kMaxBufferBytes)) return nullptr;
  auto* buffer = new KSArrayBuffer(context->GetBuiltinClass(kBuiltinArrayBuffer));
  if (!buffer) return nullptr;
  if (!buffer->Allocate(static_cast<uint32_t>(length))) {
    KSObject::ReleaseValue(context, buffer);
    return nullptr;
  }
  bytes.Seek(0, 0);
  if (length && bytes.Read(buffer->GetMemory(), static_cast<uint32_t>(length)) != length) {
    KSObject::ReleaseValue(context, buffer);
    return nullptr;
  }
  return context->NewTypedArrayPointer(buffer, kElementUint8, 0, -1);
}

KS_NATIVE(SystemRestoreFromXML) {
  (void)self;
  SString text;
  ArgsOf(arguments, count).GetString(text, 0, nullptr);
  MSystem::SXMLDocument document;
  MSystem::SParserErrorInterface quiet;
  if (document.ParseText(text.GetString(), &quiet) != 0) return nullptr;
  for (uint32_t i = 0; i < document.GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = document.GetChildAt(i);
    if (child && child->GetTagType() == MSystem::SXMLDocument::tagElement)
      return KSObject::ReadValueElement(context, child);
  }
  return nullptr;
}

KS_NATIVE(SystemRestoreObject) {
  (void)self;
  KSObject* argument = ArgsOf(arguments, count).GetObject(0);
  auto* pointer = ks_cast<KSTypedArrayPointer>(argument ? argument->GetObject() : nullptr);
  MSystem::SMemoryReferenceFile file;
  KSArrayBuffer* buffer = pointer ? pointer->GetBuffer() : nullptr;
  if (buffer && buffer->GetMemory() && pointer->GetPosition() < buffer->GetSize())
    file.AttachMemory(buffer->GetMemory() + pointer->GetPosition(), buffer->GetSize() - pointer->GetPosition());
  return KSObject::ReadValue(context, &file);
}

// ---------------------------------------------------------------------------
// Console

constexpr size_t kMaxConsoleLineBytes = size_t{16} << 20;

KSConsoleClass* ConsoleOf(KSContext* context) {
  return ks_cast<KSConsoleClass>(context->GetClassByPath(u"Console"));
}

MSystem::SBufferedFile* AsBufferedInput(MSystem::SInputStream* stream) {
  return stream ? dynamic_cast<MSystem::SBufferedFile*>(stream) : nullptr;
}
MSystem::SBufferedFile* AsBufferedOutput(MSystem::SOutputStream* stream) {
  return stream ? dynamic_cast<MSystem::SBufferedFile*>(stream) : nullptr;
}

int32_t ConsoleEncoding(KSContext* context) {
  KSVirtualMachine* machine = context->GetMachine();
  if (MSystem::SBufferedFile* input = machine ? AsBufferedInput(machine->GetInputStream()) : nullptr)
    return input->GetTextEncoding();
  KSConsoleClass* console = ConsoleOf(context);
  return console ? console->GetEncoding() : MSystem::encodingUTF8;
}

void FlushOutput(MSystem::SOutputStream* output) {
  if (MSystem::SBufferedFile* buffered = AsBufferedOutput(output)) buffered->Flush();
}

KS_NATIVE(ConsoleFlush) {
  (void)self, (void)arguments, (void)count;
  if (KSVirtualMachine* machine = context->GetMachine()) FlushOutput(machine->GetOutputStream());
  return nullptr;
}

KS_NATIVE(ConsolePrintf) {
  if (count <= 0 || !arguments) return nullptr;
  SString format;
  ArgsOf(arguments, count).GetString(format, 0, nullptr);
  SString text;
  KSContext::FormatArguments(text, format.GetString(), arguments + 1, static_cast<uint32_t>(count - 1));
  KSVirtualMachine* machine = context->GetMachine();
  if (MSystem::SOutputStream* output = machine ? machine->GetOutputStream() : nullptr) {
    const int32_t code = ConsoleEncoding(context);
    if (output == &KSStandardOutput::Instance() && code == MSystem::encodingUTF8) {
      // A terminal reads standard UTF-8: a character outside the BMP is
      // its four bytes, not the engine's two three-byte halves.
      const std::string utf8 = platform::Utf16ToUtf8(text.GetString() ? text.GetString() : u"",
                                                     text.GetTextLength());
      if (!utf8.empty()) output->Write(utf8.data(), static_cast<uint32_t>(utf8.size()));
      return KSObject::AddRef(self);
    }
    MSystem::SArray<unsigned char> bytes;
    MSystem::EncodeText(bytes, code, text.GetString(), static_cast<int32_t>(text.GetTextLength()));
    if (bytes.GetLength()) output->Write(bytes.GetData(), bytes.GetLength());
    FlushOutput(output);
  }
  return KSObject::AddRef(self);
}

KS_NATIVE(ConsoleReadLine) {
  (void)self, (void)arguments, (void)count;
  KSVirtualMachine* machine = context->GetMachine();
  MSystem::SInputStream* input = machine ? machine->GetInputStream() : nullptr;
  SString line;
  if (input) {
    // One line in the console's encoding (a buffered stream's own): bytes
    // up to a line feed (a 16-bit one for UTF-16), at most
    // kMaxConsoleLineBytes (a stream that never sends one cannot fill the
    // memory), CR LF trimmed. A buffered file's own ReadLine keeps the
    // line end and stops at another bound, so it is not used.
    const int32_t code = ConsoleEncoding(context);
    const uint32_t unit = code == MSystem::encodingUTF16 ? 2 : 1;
    std::vector<unsigned char> bytes;
    unsigned char c[2];
    while (bytes.size() < kMaxConsoleLineBytes && input->Read(c, unit) == unit) {
      if (c[0] == '\n' && (unit == 1 || c[1] == 0)) break;
      bytes.insert(bytes.end(), c, c + unit);
    }
    if (bytes.size() >= unit && bytes[bytes.size() - unit] == '\r' && (unit == 1 || bytes.back() == 0))
      bytes.resize(bytes.size() - unit);
    MSystem::DecodeText(line, code, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  return context->NewString(line.GetString());
}

KS_NATIVE(ConsoleGetCharEncoding) {
  (void)self, (void)arguments, (void)count;
  const char16_t* name = MSystem::GetTextEncodingName(ConsoleEncoding(context));
  return context->NewString(name ? name : u"");
}

KS_NATIVE(ConsoleSetCharEncoding) {
  (void)self;
  if (count <= 0) return Truth(context, false);
  SString name;
  ArgsOf(arguments, count).GetString(name, 0, nullptr);
  const int32_t code = MSystem::FindTextEncoding(name.GetString());
  if (code < 0) return Truth(context, false);
  if (KSConsoleClass* console = ConsoleOf(context)) console->SetEncoding(code);
  if (KSVirtualMachine* machine = context->GetMachine()) {
    if (MSystem::SBufferedFile* input = AsBufferedInput(machine->GetInputStream())) input->SetTextEncoding(code);
    if (MSystem::SBufferedFile* output = AsBufferedOutput(machine->GetOutputStream())) output->SetTextEncoding(code);
  }
  return Truth(context, true);
}

#undef KS_NATIVE

}  // namespace

void KSShellResultClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = new KSGenericObject(this, kKindGenericObject, 0);
  if (!prototype) return;
  context->CreateIntegerMember(prototype, u"nFlags", 0, 0);
  context->CreateIntegerMember(prototype, u"nExitCode", 0, 0);
  SetPrototypeObject(context, prototype);
}

void KSSystemClass::DefineMembers(KSContext* context) {
  if (!context) return;
  auto* shellResult = new KSShellResultClass(context->GetClassClass());
  if (shellResult) {
    shellResult->Initialize(context);
    shellResult->FinishDefinition(context);
    ReleaseValue(context, CreateMember(context, u"ShellResult", shellResult));
  }
  const struct {
    const char16_t* name;
    int64_t value;
  } kConstants[] = {{u"shellOpenSync", 1},       {u"shellExeSync", 2},        {u"shellNoConsole", 16},
                    {u"shellResultSuccess", 1}, {u"shellResultExitCode", 2}};
  for (const auto& c : kConstants) context->CreateIntegerMember(this, c.name, c.value, kAttributeConst);
  context->CreateStringMember(this, u"languageSigJapanese", u"jp", kAttributeConst);
  context->CreateStringMember(this, u"languageSigEnglish", u"en", kAttributeConst);

  static const char16_t kEvalDoc[] =
      u"　現在の名前空間で式を評価します。\n"
      u"　関数のローカル変数も対象になりますが、関数がコンパイルされている場合、ローカル変数は評価されません。\n"
      u"　with 文は有効です。";
  static const char16_t kAddPathDoc[] =
      u"<desc>　読み込み可能なファイルパスを追加します。追加したパスにあるファイルは、ディレクトリを指定せずに読み込み用に開くことができます。</desc>\n"
      u"<param name=\"path\">　追加するパス。$(CURRENT), $(APPDATA), $(DOCUMENTS) のパス変数を含めることができます（getEnvironmentVariables の環境変数とは異なります）。kavren コマンドでは $(SCRIPT_DIR) にスクリプトのディレクトリが設定されています。</param>\n"
      u"<param name=\"id\">　省略可能。removeReadableFilePath でパスを削除するときに必要です。</param>";
  static const char16_t kAddStorageDoc[] =
      u"<desc>　読み込み可能なアーカイブファイルを追加します。追加したアーカイブにあるファイルは読み込み用に開くことができます。addReadableFilePath と異なりパス変数は使えませんが、追加済みのパスにあるファイルはディレクトリを指定する必要はありません。</desc>\n"
      u"<param name=\"path\">　アーカイブファイルのパス。</param>\n"
      u"<param name=\"id\">　省略可能。removeReadableFilePath でパスを削除するときに必要です。</param>";
  static const char16_t kRemoveDoc[] =
      u"　addReadableFilePath や addReadableStorageFile で追加されたファイルパスを削除します。";
  static const char16_t kWritableDoc[] =
      u"　書き込み用に開くファイルを指定したディレクトリに限定します。\n"
      u"　書き込み可能なディレクトリは一つだけ設定できます。\n"
      u"　パスには $(CURRENT), $(APPDATA), $(DOCUMENTS) のパス変数を含めることができます。";
  static const char16_t kWriteAllDoc[] =
      u"　書き込み可能なディレクトリ以外への書き込みを許可するかどうかを設定します。\n"
      u"　kavren コマンドでは既定ですべてのディレクトリへの書き込みが許可されています。\n"
      u"　他のスクリプトホストでは既定で禁止されている場合があります。";

  struct Row {
    const char16_t* name;
    const char16_t* result;
    const char16_t* parameters;
    KSNativeFunction function;
    const char16_t* documentation;
  };
  static const Row kRows[] = {
      {u"console", u"Console", u"", SystemConsole, nullptr},
      {u"currentTimeMillis", u"long", u"", SystemCurrentTimeMillis, nullptr},
      {u"trace", nullptr, u"String fmt = null, ...", SystemTrace, nullptr},
      {u"eval", u"Object", u"String expr", SystemEval, kEvalDoc},
      {u"addReadableFilePath", u"boolean", u"String path, String id = null", SystemAddReadableFilePath, kAddPathDoc},
      {u"addReadableStorageFile", u"boolean", u"String path, String id = null", SystemAddReadableStorageFile,
       kAddStorageDoc},
      {u"removeReadableFilePath", u"boolean", u"String id", SystemRemoveReadableFilePath, kRemoveDoc},
      {u"setWritableFilePath", u"boolean", u"String path", SystemSetWritableFilePath, kWritableDoc},
      {u"enableToWriteAllFilePath", u"boolean", u"boolean flagEnable", SystemEnableToWriteAllFilePath, kWriteAllDoc},
      {u"currentLanguageType", u"String", u"", SystemCurrentLanguageType, nullptr},
      {u"getEnvironmentVariables", u"HashMap<String>", u"", SystemGetEnvironmentVariables, nullptr},
      {u"shellOpenFile", u"boolean",
       u"String strURL, String strAppPath = null, String strAppPlacement = null, int nFlags = 0, "
       u"System.ShellResult pResult = null",
       SystemShellOpenFile, nullptr},
      {u"serializeToXML", u"String", u"Object obj", SystemSerializeToXML, nullptr},
      {u"serializeObject", u"Uint8Pointer", u"Object obj", SystemSerializeObject, nullptr},
      {u"restoreFromXML", u"Object", u"String xml", SystemRestoreFromXML, nullptr},
      {u"restoreObject", u"Object", u"Uint8Pointer bin", SystemRestoreObject, nullptr},
  };
  MSystem::SParserErrorTracer tracer;
  for (const Row& row : kRows) {
    KSFunctionPrototype* prototype =
        AddNativeFunction(context, &tracer, row.name, row.result, row.parameters, row.function, 0);
    if (prototype && row.documentation) prototype->SetDocumentation(AddDocumentText(row.documentation));
  }
}

void KSConsoleClass::DefineMembers(KSContext* context) {
  if (!context) return;
  SetPrototypeObject(context, new KSNativeObject(nullptr, this));
  MSystem::SParserErrorTracer tracer;
  AddNativeMethod(context, &tracer, u"flush", nullptr, u"", ConsoleFlush, 0, nullptr);
  AddNativeMethod(context, &tracer, u"printf", u"Console", u"String fmt = null, ...", ConsolePrintf, 0, nullptr);
  AddNativeMethod(context, &tracer, u"readLine", u"String", u"", ConsoleReadLine, 0, nullptr);
  AddNativeMethod(context, &tracer, u"getCharEncoding", u"String", u"", ConsoleGetCharEncoding, 0, nullptr);
  AddNativeMethod(context, &tracer, u"setCharEncoding", u"boolean", u"String sCharset", ConsoleSetCharEncoding, 0,
                  nullptr);
}

}  // namespace Kavren
