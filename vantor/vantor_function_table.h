// Overload sets: the function list of one name in a namespace, and the
// function table of a class (its methods by dispatch index, and for each
// name the indices of its overloads in the order they were added).
//
// Both hold their function objects by counted references; a table copy
// shares the function objects. An entry replaced by a hidden copy keeps its
// index, so dispatch through a base class still reaches it, but it is no
// longer chosen by name.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantor/vantor_function_obj.h"

namespace Vantor {

class LFunctionList {
 public:
  // Replaces an element with an equal parameter list in place and returns
  // it (with its reference), else appends and returns null. The function's
  // overload number becomes its position. Null adds nothing.
  LFunctionObj* AddFunction(LFunctionObj* function);
  // The first function callable with the argument types, with a reference
  // added; null when none.
  LFunctionObj* FindFunction(const std::vector<LType>& argumentTypes) const;
  // The first function's name; empty for an empty list.
  LString GetName() const;

  std::vector<LPtr<LFunctionObj>> m_functions;
};

class LFunctionTable {
 public:
  struct AddResult {
    LPtr<LFunctionObj> replaced;
    int32_t index = -1;
  };

  // Adds function under name (the name is set on it). Pass 1: an overload
  // equivalent to match (the function's own prototype when null) is
  // replaced at its index. Else pass 2: overloads with equal parameters and
  // const bit but another return type are replaced by hidden copies; then,
  // unless overrideOnly, the function is appended. A null function adds
  // nothing (index -1).
  void AddFunction(AddResult& result, const std::u16string& name, LFunctionObj* function,
                   const LPrototype* match = nullptr, bool overrideOnly = false);
  // Appends under name; returns the index (-1 for null).
  int32_t AppendFunction(const std::u16string& name, LFunctionObj* function);
  // The name's indices, or null.
  const std::vector<int32_t>* FindVariation(const std::u16string& name) const;
  // The first overload reachable at access with exactly these parameter
  // types (and declared by ownerClass when given); its index or -1.
  int32_t FindFunction(const std::u16string& name, const std::vector<LType>& types, LClass* ownerClass,
                       uint32_t access) const;
  // Among indices, in list order, skipping entries not declared by
  // ownerClass (when given) or above access (hidden ones always): the first
  // with exactly these parameter types, else the first callable with them.
  // With an owner class and no result, the same with its superclass and
  // the classes it implements, then with any owner; -1 when none.
  int32_t SelectVariation(const std::vector<int32_t>* indices, const std::vector<LType>& types, LClass* ownerClass,
                          uint32_t access) const;
  // SelectVariation over the overloads of name.
  int32_t FindCallableFunction(const std::u16string& name, const std::vector<LType>& types, LClass* ownerClass,
                               uint32_t access) const;
  // With a reference added; null out of range.
  LFunctionObj* GetFunctionAt(int64_t index) const;
  // A new list of the function objects of the indices, in their order
  // (indices out of range skipped).
  std::shared_ptr<LFunctionList> MakeFunctionList(const std::vector<int32_t>& indices) const;
  // Entries of access 3 become hidden copies (access 4) in this table only.
  void HidePrivateFunctions();
  // The name of the function at the first index; empty when there is none.
  LString GetVariationName(const std::vector<int32_t>* indices) const;
  // The names in code-unit order.
  std::shared_ptr<std::vector<LString>> GetFunctionNames() const;
  size_t GetFunctionCount() const { return m_functions.size(); }

  std::vector<LPtr<LFunctionObj>> m_functions;
  std::map<std::u16string, std::vector<int32_t>> m_names;  // ordered by code units

 private:
  // One pass over indices for ownerClass (any when null).
  int32_t SelectAmong(const std::vector<int32_t>& indices, const std::vector<LType>& types, LClass* ownerClass,
                      uint32_t access) const;
};

}  // namespace Vantor
