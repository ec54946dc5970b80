// Namespaces: named scopes of the language, forming a tree through their
// parent links with the machine's global namespace at the root. Every class
// object is a namespace too.
//
// A namespace holds its parent by a counted reference and its machine and
// package by plain pointers (both outlive the class tree). Its variables are
// the named elements of the generic-object part; functions, nested
// namespaces and classes, type definitions and generic declarations live in
// four maps ordered by code units and guarded by one recursive lock, which
// is held across each whole operation on them. A nested namespace holds its
// parent and the parent holds it: ReleaseNamespace breaks these cycles
// before the last references go.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_generic_obj.h"

namespace Vantor {

class LCompiler;
class LNamespace;
class LPackage;
struct LNativeFuncDesc;
class LSourceFile;
class LVirtualMachine;

// A generic (template) declaration: where it was declared, its type
// parameters and where its body lies in the source.
struct LGenericDecl {
  LPtr<LNamespace> scope;
  std::vector<LString> parameterNames;
  LString name;
  int32_t kind = 7;  // token of the keyword: 5 class, 6 struct, 7 namespace
  std::shared_ptr<LSourceFile> source;
  int32_t bodyStart = 0;
  int32_t bodyEnd = -1;  // -1: the end of the text
};

class LNamespace : public LGenericObj {
 public:
  // parent gets a reference of its own; null name is "".
  LNamespace(LVirtualMachine* machine, LNamespace* parent, LClass* namespaceClass, const char16_t* name);
  // Copies everything but the package (null) and the lock (fresh); the
  // maps' references are counted again, the comments shared.
  LNamespace(const LNamespace& other);
  // Tears the fields down in reverse order; the parent is released flat
  // (LObject::ReleaseFlat), so a chain of nested namespaces is freed on a
  // flat stack.
  ~LNamespace() override;

  // The full name.
  bool AsString(LString& text) override;
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;
  // ReleaseNamespace.
  void ReleaseContents() override;
  // Namespaces are copied, not cloned from contents.
  LGenericObj* NewCloneShell() override { return nullptr; }

  // The parent's full name, "." and the own name; either alone when the
  // other is empty.
  virtual void GetFullName(LString& name);
  // Takes the other's variables, static arrangement, functions and nested
  // objects; types, generics and comments stay.
  virtual void CopyFrom(LNamespace& other);
  // Empties everything but the objects map (whose members are emptied in
  // turn) and drops the parent: breaks the cycles of the tree.
  virtual void ReleaseNamespace();
  // ReleaseNamespace, then the objects map too.
  virtual void ClearNamespace();
  // A new variable (the reference is consumed); error msgDuplicateDefinition and false when the
  // name is taken.
  virtual bool DefineObjectAs(const std::u16string& name, const LType& type, LObject* object);
  // The variable's stored type, or null.
  virtual LType* GetElementTypePtrAs(const std::u16string& name);
  // The variable with a reference added, or null.
  virtual LObject* GetObjectAs(const std::u16string& name);
  // msgDuplicateClass and false when the name is taken, else AddObjectAs.
  virtual bool AddClassAs(const std::u16string& name, LClass* cls);
  // The class of that name here (no reference added), or null.
  virtual LClass* GetLocalClassAs(const std::u16string& name);
  // Here, else through the parents.
  virtual LClass* GetClassAs(const std::u16string& name);
  // Adds to the name's overloads; an equivalent one is replaced and
  // returned with its reference, else null.
  virtual LFunctionObj* AddFunctionAs(const std::u16string& name, LFunctionObj* function);
  // The overloads of a name, or null.
  virtual LFunctionList* GetFunctionListAs(const std::u16string& name);
  // The first overload callable with the argument types (reference added).
  virtual LFunctionObj* GetFunctionAs(const std::u16string& name, const LPrototype& arguments);
  // Adds a nested namespace or class (reference added) and becomes its
  // parent; listed in the current package. False when the name is taken,
  // and for null, this namespace or one of its parents.
  virtual bool AddObjectAs(const std::u16string& name, LNamespace* object);
  // A copy of type under name; with record (listed in the current package)
  // or an enumeration class it gets an alias "<full name>.<name>". False,
  // nothing changed, when the name is taken.
  virtual bool DefineTypeAs(const std::u16string& name, const LType& type, bool record = false,
                            LClass* enumClass = nullptr);
  virtual bool DefineGenericAs(const std::u16string& name, const LGenericDecl& generic);

  // Local lookups: the nested object (reference added), the stored type,
  // the stored generic; and the object through the parents.
  LNamespace* GetLocalObjectAs(const std::u16string& name);
  LType* GetLocalTypeAs(const std::u16string& name);
  LGenericDecl* GetLocalGenericAs(const std::u16string& name);
  LNamespace* FindObjectAs(const std::u16string& name);
  // The first hit in list order: objects and classes also through each
  // namespace's parents, types and generics in each namespace alone.
  static LNamespace* FindObjectIn(const std::vector<LNamespace*>& scopes, const std::u16string& name);
  static LClass* FindClassIn(const std::vector<LNamespace*>& scopes, const std::u16string& name);
  static LType* FindTypeIn(const std::vector<LNamespace*>& scopes, const std::u16string& name);
  static LGenericDecl* FindGenericIn(const std::vector<LNamespace*>& scopes, const std::u16string& name);

  // A new comment kept with the namespace; null, nothing added, for an
  // empty text.
  LType::LComment* AddComment(const char16_t* text);
  // The own comment becomes a new one (also for an empty text).
  void SetComment(const char16_t* text);

  // The instance "name<T1,T2>" of a generic, made in its scope on first use
  // (msgGenericArgumentMismatch to compiler when the argument count differs), its body
  // compiled by compiler; with a reference added, or null.
  // A native function table loaded into this namespace.
  void AddNativeNamespaceFunctions(const LNativeFuncDesc* table, const std::vector<LNamespace*>* extraScopes);

  static LNamespace* InstantiateGeneric(const LGenericDecl& generic, const std::vector<LType>& arguments,
                                        LCompiler* compiler);

  const LString& GetName() const { return m_name; }
  LVirtualMachine* GetMachine() const { return m_machine; }
  LNamespace* GetParent() const { return m_parent.Ptr(); }
  std::recursive_mutex& GetLock() { return m_lock; }

  LVirtualMachine* m_machine;
  LPtr<LNamespace> m_parent;
  LString m_name;
  LPackage* m_package = nullptr;
  LArrangementBuffer m_staticArrangement;
  std::map<std::u16string, LFunctionList> m_functions;
  std::map<std::u16string, LPtr<LNamespace>> m_objects;
  std::map<std::u16string, LType> m_types;
  std::map<std::u16string, LGenericDecl> m_generics;
  std::vector<std::shared_ptr<LType::LComment>> m_comments;
  std::shared_ptr<LType::LComment> m_comment;
  std::recursive_mutex m_lock;
};

}  // namespace Vantor
