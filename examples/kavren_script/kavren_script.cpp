// Runs a Kavren script from a file and one from text, then loads a file
// with a syntax error and a text with a run-time error: each load answers
// null, the error tracer names the file and the line in the debug output,
// and the machine gives the program the same message with its place.
//   kavren_script <folder of hello.ks and broken.ks>
#include <cstdio>
#include <string>

#include "kavren/ks_context.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"
#include "system/s_system.h"

namespace {

std::u16string Wide(const std::string& utf8) {
  MSystem::SString text;
  text.SetUTF8(utf8.c_str());
  return std::u16string(text.GetString(), text.GetTextLength());
}

std::string Utf8(const MSystem::SString& text) {
  MSystem::SArray<unsigned char> bytes = text.ToUTF8();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

// "<file>(<line>:<column>): <message>", the file without its folder.
void Report(const Kavren::KSVirtualMachine::Message* error) {
  const std::string source = Utf8(error->source);
  const size_t slash = source.find_last_of("/\\");
  std::printf("error in %s(%d:%d): %s\n", source.substr(slash == std::string::npos ? 0 : slash + 1).c_str(),
              error->line, error->column, Utf8(error->message).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kavren_script <folder>\n");
    return 64;
  }
  const std::string folder = argv[1];
  MSystem::Initialize();
  // Group 0x01: System, Console, Math and Date besides the core classes.
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0x01);

  int status = 0;
  MSystem::SParserErrorTracer tracer;  // each error as one debug line
  // A script from a file: its top level runs as it loads.
  if (!vm->LoadScriptFile(Wide(folder + "/hello.ks").c_str(), &tracer)) status = 1;
  // A script from text.
  if (!vm->LoadScriptText(u"System.console().printf(\"from text: %d\\n\", 6 * 7);", nullptr, &tracer))
    status = 1;

  // A syntax error: the load answers null. The tracer writes
  // "parser error: <file>(<line>): <message>" to the debug output; the
  // machine keeps the same message with its place for the program.
  if (vm->LoadScriptFile(Wide(folder + "/broken.ks").c_str(), &tracer) ||
      vm->GetLastLoadResult() != Kavren::KSVirtualMachine::kLoadSyntaxError)
    status = 1;  // the error must be reported
  else
    Report(vm->GetLastError());
  // A run-time error (an undefined function) fails the load as well.
  if (vm->LoadScriptText(u"var before = 1;\nnosuch();", nullptr, &tracer) ||
      vm->GetLastLoadResult() != Kavren::KSVirtualMachine::kLoadRunError)
    status = 1;
  else
    Report(vm->GetLastError());

  std::fflush(stdout);
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  MSystem::Finalize();
  return status;
}
