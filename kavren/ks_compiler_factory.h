// The hook through which the Kavren core reaches the bytecode compiler: the
// library that holds the compiler registers its factory at start-up, so
// that neither library links the other. The module builder is opaque here.
#pragma once
#include <cstdint>

namespace MSystem {
class SParserErrorLogger;
}

namespace Kavren {

class KSClass;
class KSContext;
class KSFunctionPrototype;

struct KSCompilerFactory {
  // A compiler over the context and a module builder, with the option
  // bits; null when none can be made.
  void* (*create)(KSContext* context, void* builder, uint32_t options);
  // Compiles one function into the builder's open function; false when it
  // reported an error (the function then stays with the interpreter).
  bool (*compile)(void* compiler, KSClass* owner, KSFunctionPrototype* prototype,
                  MSystem::SParserErrorLogger* logger);
  void (*destroy)(void* compiler);
  // Gives back the pointer reference held in a compiled frame's word, on
  // the bytecode context (a ZCSMirel2Processor::Context) that ran it.
  void (*releasePointer)(void* context, uint64_t* word);
};

// Static initialisation of the compiler's library; returns true.
bool SetCompilerFactory(const KSCompilerFactory* factory);
// The registered factory, or null when no compiler is linked in.
const KSCompilerFactory* GetCompilerFactory();

}  // namespace Kavren
