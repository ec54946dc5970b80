/*
 * Joins native functions to the script function objects that call them, using the machine name as
 * the common key. Statically linked records are walked from the list head, their symbols
 * translated into machine names and entered in the machine's native table. Registration and
 * binding may come in either order, because each side stores itself and then serves, or is served
 * by, what the other has stored. The list walks and binding hold the global namespace's recursive
 * lock when there is such a namespace.
 */
#include "vantor/vantor_native_func.h"

#include <mutex>
#include <string>

#include "vantor/classes/vantor_string_parser_natives.h"
#include "vantor/classes/vantor_xml_document_natives.h"
#include "vantor/classes/vantor_xml_parser_natives.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

// Constant initialization makes both heads null before any record constructor runs, so records may
// link from different source files in whatever order those are initialized.
constinit LNativeFuncRecord* LNativeFuncRecord::s_pFirst = nullptr;
constinit LNativeIndexRecord* LNativeIndexRecord::s_pFirst = nullptr;

// The constructor stores the returned head in m_next. These are plain stores without a lock, so
// linking must not overlap another link or a walk.
LNativeFuncRecord* LNativeFuncRecord::Link(LNativeFuncRecord* record) {
  LNativeFuncRecord* previous = s_pFirst;
  s_pFirst = record;
  return previous;
}

// A null symbol counts as empty text. "A_B_c" becomes "A.B.c", while "_A__B_c" loses its leading
// underscore and becomes "A.B_c".
LString LNativeFuncRecord::ToNativeName(const char16_t* symbol) {
  std::u16string text = symbol ? symbol : u"";
  std::u16string name;
  if (!text.empty() && text[0] == u'_') {
    for (size_t i = 1; i < text.size(); i++) {
      // Pairs are taken from the left, so three underscores in a row give "._".
      if (text[i] == u'_' && i + 1 < text.size() && text[i + 1] == u'_') {
        name += u'.';
        i++;
      } else {
        name += text[i];
      }
    }
  } else {
    name = text;
    for (char16_t& c : name) {
      if (c == u'_') c = u'.';
    }
  }
  static const std::u16string kOperator = u"operator.";
  const size_t at = name.find(kOperator);
  if (at == std::u16string::npos) return LString(name);
  const std::u16string tail = name.substr(at + kOperator.size());
  // For "A.operator.add.1" the method is "add" and the suffix ".1"; a row named "add" with symbol
  // "+" then gives "A.operator +.1".
  const size_t dot = tail.find(u'.');
  const std::u16string method = dot == std::u16string::npos ? tail : tail.substr(0, dot);
  const std::u16string suffix = dot == std::u16string::npos ? std::u16string() : tail.substr(dot);
  for (const LCompiler::OperatorDesc& row : LCompiler::s_operatorTable) {
    if (!row.name || method != row.name) continue;
    std::u16string result = name.substr(0, at);
    result += u"operator ";
    result += row.symbol;
    if (row.closing) result += row.closing;
    result += suffix;
    return LString(result);
  }
  // A method name without a row keeps its dotted form.
  return LString(name);
}

// Takes no lock itself; both callers here already hold it. A repeated name replaces the earlier
// function, and a null function resets the waiting sites to an empty entry.
void LVirtualMachine::AddNativeFunction(const char16_t* name, LNativeFunc function) {
  const std::u16string key = name ? name : u"";
  m_nativeFunctions[key] = function;
  auto waiting = m_nativeBindings.find(key);
  if (waiting == m_nativeBindings.end()) return;
  for (const LPtr<LFunctionObj>& site : waiting->second) {
    LPtr<LFunctionObj> held(site);
    held->SetNativeEntry(function ? LNativeEntry(function) : LNativeEntry(), 0);
  }
}

void LVirtualMachine::BindNativeFunction(LFunctionObj* function) {
  LPtr<LFunctionObj> argument(function);
  if (!function) return;
  LPtr<LNamespace> global(GetGlobalNamespace());
  // Declared after global, so the mutex is unlocked before that reference goes.
  std::unique_lock<std::recursive_mutex> lock;
  if (global) lock = std::unique_lock<std::recursive_mutex>(global->GetLock());
  LString name;
  function->GetNativeName(name);
  auto found = m_nativeFunctions.find(name);
  if (found != m_nativeFunctions.end()) {
    function->SetNativeEntry(found->second ? LNativeEntry(found->second) : LNativeEntry(), 0);
  }
  // Kept even when a function was found, so a later registration under this name reaches the site
  // too.
  m_nativeBindings[name].push_back(argument);
}

namespace {

// Runs walk under the machine's global namespace lock (when it has one).
template <class Walk>
void UnderGlobalLock(LVirtualMachine& machine, Walk walk) {
  LPtr<LNamespace> global(machine.GetGlobalNamespace());
  std::unique_lock<std::recursive_mutex> lock;
  if (global) lock = std::unique_lock<std::recursive_mutex>(global->GetLock());
  walk();
}

}  // namespace

void LVirtualMachine::AddNativeFunctions() {
  // The standard classes' records sit in files nothing else names; naming
  // them here links them into every program that walks the list.
  size_t standardRecords = 0;
  StringParserNativeRecords(standardRecords);
  XMLDocParserNativeRecords(standardRecords);
  XMLDocumentNativeRecords(standardRecords);
  UnderGlobalLock(*this, [this] {
    // The walk runs from the newest record to the oldest, so among equal names the record linked
    // first is entered last and wins.
    for (LNativeFuncRecord* record = LNativeFuncRecord::s_pFirst; record; record = record->m_next) {
      AddNativeFunction(LNativeFuncRecord::ToNativeName(record->m_name).c_str(), record->m_function);
    }
  });
}

void LVirtualMachine::AddEngineNativeFunctions() {
  UnderGlobalLock(*this, [this] {
    for (LNativeIndexRecord* index = LNativeIndexRecord::s_pFirst; index; index = index->m_next) {
      // Not tested for null: an index record must point to a function record.
      LNativeFuncRecord* record = index->m_record;
      AddNativeFunction(LNativeFuncRecord::ToNativeName(record->m_name).c_str(), record->m_function);
    }
  });
}

}  // namespace Vantor
