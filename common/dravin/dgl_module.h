// DravinGL::DGLModule: one loaded scenario module (".xmldgl" file).
//
// The document is a tree of DGLCode elements; its "dglx_script" root holds
// the "code" element whose children are the script. Every element with
// child nodes under "code" (and "code" itself) has a code block: the
// element, its path of child indexes from "code" (the main block's path is
// the single index 0) and its "label" children sorted by id. A label
// belongs only to the block that directly contains it. Blocks are kept in
// a table sorted by element address, so an element's block is found by
// bisection. The use count starts at 1 and changes atomically.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/dravin/dgl_code.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MSystem {
class SFileInterface;
}

namespace DravinGL {

class DGLModuleManager;

class DGLModule : public MSystem::SObject {
  ZSL_DECLARE_CLASS(DGLModule, MSystem::SObject)
 public:
  class CodeBlock {
   public:
    struct Label {
      MSystem::SString id;
      int32_t index;
    };

    CodeBlock(DGLModule* module, DGLCode* element) : m_pModule(module), m_pElement(element) {}
    ~CodeBlock();
    CodeBlock(const CodeBlock&) = delete;
    CodeBlock& operator=(const CodeBlock&) = delete;

    DGLModule* GetModule() const { return m_pModule; }
    DGLCode* GetElement() const { return m_pElement; }
    const MSystem::SArray<int32_t>& GetPath() const { return m_path; }
    // The path as decimal indexes joined by "," ("0,3,1").
    MSystem::SString GetPathText() const;
    // The element index of a label of this block, -1 when absent (a null
    // id matches an empty one).
    int32_t FindLabel(const char16_t* id) const;
    uint32_t GetLabelCount() const { return m_labels.GetLength(); }
    const Label* GetLabelAt(uint32_t i) const { return m_labels.GetAt(i); }
    // The child at index as a DGLCode; null past the end.
    DGLCode* GetCodeAt(int32_t index) const { return m_pElement ? m_pElement->GetCodeAt(index) : nullptr; }

   private:
    friend class DGLModule;
    // Puts the labels in id order.
    void SortLabels();

    DGLModule* m_pModule;
    DGLCode* m_pElement;
    MSystem::SArray<int32_t> m_path;
    MSystem::SObjectArray<Label> m_labels;
  };

  DGLModule();
  ~DGLModule() override;
  DGLModule(const DGLModule&) = delete;
  DGLModule& operator=(const DGLModule&) = delete;

  // Reads a module from a path without a manager (".xmldgl" is tried when
  // the first read fails and the file name has no extension); 0 on success.
  int32_t LoadFile(const char16_t* path);
  // Reads the document from an open file and sets it up under name.
  int32_t LoadFromFile(MSystem::SFileInterface* file, const char16_t* name);
  // Finds root and main code, sets name and title, builds the blocks; 0, or
  // 1 when "dglx_script" or its "code" is missing.
  int32_t Setup(const char16_t* name);

  int32_t AddUse() { return m_nUseCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
  // The count after the decrement.
  int32_t ReleaseUse() { return m_nUseCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // Gives one use back unless none is held: false (nothing changed) at a
  // count of 0 or less, else true with the count after the decrement.
  bool TryReleaseUse(int32_t& after) {
    int32_t count = m_nUseCount.load(std::memory_order_acquire);
    do {
      if (count <= 0) return false;
    } while (!m_nUseCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    after = count - 1;
    return true;
  }
  int32_t GetUseCount() const { return m_nUseCount.load(std::memory_order_acquire); }
  // Gives one use back only while more than one is held (true), so the
  // count never reaches 0 this way; false changes nothing.
  bool TryReleaseOneOfSeveralUses() {
    int32_t count = m_nUseCount.load(std::memory_order_acquire);
    while (count > 1)
      if (m_nUseCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) return true;
    return false;
  }
  // The manager whose table took the module (null for one read alone); set
  // once when it enters the table, kept when it is retired.
  DGLModuleManager* GetManager() const { return m_pManager.load(std::memory_order_acquire); }
  void SetManager(DGLModuleManager* manager) { m_pManager.store(manager, std::memory_order_release); }

  const MSystem::SString& GetName() const { return m_strName; }
  const MSystem::SString& GetTitle() const { return m_strTitle; }
  DGLCode& GetDocument() { return m_document; }
  DGLCode* GetRoot() const { return m_pRoot; }
  DGLCode* GetMainCode() const { return m_pMainCode; }

  CodeBlock* GetMainCodeBlock() const { return FindCodeBlock(m_pMainCode); }
  // The block made for element; null when it has none.
  CodeBlock* FindCodeBlock(const DGLCode* element) const;
  uint32_t GetCodeBlockCount() const { return m_blocks.GetLength(); }
  // The element a path text leads to: null or "" or "0" the main code,
  // "0,2" its third child; null when a step leaves the tree.
  DGLCode* GetCodeByPath(const char16_t* text) const;

 private:
  struct BlockEntry {
    const DGLCode* element;
    CodeBlock* block;
  };
  void ClearCode();
  void BuildCodeBlocks(DGLCode* element, const CodeBlock* parent, int32_t index);
  void SortCodeBlocks();
  // Where element's entry is or goes.
  uint32_t FindBlockSlot(const DGLCode* element) const;

  MSystem::SString m_strName;
  MSystem::SString m_strTitle;
  std::atomic<int32_t> m_nUseCount{1};
  std::atomic<DGLModuleManager*> m_pManager{nullptr};
  DGLCode m_document;
  DGLCode* m_pRoot = nullptr;
  DGLCode* m_pMainCode = nullptr;
  MSystem::SArray<BlockEntry> m_blocks;  // sorted by element address
};

}  // namespace DravinGL
