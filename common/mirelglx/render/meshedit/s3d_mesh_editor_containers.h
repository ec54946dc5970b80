// Containers that the mesh editor, its patches, edits and modifiers share.
//
//   PatchKey / PatchSet   patch pointers as a sorted set (addresses as uintptr_t)
//   WeightLayerInfo       the 80-byte record of a weight layer (owning list)
//   PatchList             owning array of patches
//   WeightMapList         owning array of float arrays
//   SAddressMap<K, V>     map sorted by key (pointer keys by address);
//                         Owned = true deletes the values it holds
//   SOwnedPtr<T>          a pointer with an owner flag
//
// Plain record arrays and byte arrays are MSystem::SArray: SetLength and
// InsertSpace zero-fill what they add, RemoveBetween clamps to the length.
// Every allocation of these holders goes to the default ZSL heap.
#pragma once
#include <cstdint>
#include <type_traits>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"
#include "system/s_array.h"
#include "system/s_array_set.h"

namespace MirelGL {

struct S3DMeshEditorTypes::WeightLayerInfo {
  static constexpr uint32_t WEIGHT_LAYER_BONE = 1;
  uint32_t m_flags = 0;
  uint32_t m_reserved[3] = {0, 0, 0};
  float m_matBind[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};
static_assert(sizeof(S3DMeshEditorTypes::WeightLayerInfo) == 80, "the record is stored byte for byte");

namespace meshedit {

struct PatchKey {
  S3DMeshEditorTypes::Patch* pPatch = nullptr;
  PatchKey() = default;
  PatchKey(S3DMeshEditorTypes::Patch* patch) : pPatch(patch) {}  // NOLINT: a set of patches reads as such
  bool operator==(const PatchKey& o) const { return pPatch == o.pPatch; }
  bool operator<(const PatchKey& o) const {
    return S3DMeshEditorTypes::Address(pPatch) < S3DMeshEditorTypes::Address(o.pPatch);
  }
};
using PatchSet = MSystem::SArraySet<PatchKey>;
using PatchList = MSystem::SObjectArray<S3DMeshEditorTypes::Patch>;
using WeightLayerList = MSystem::SObjectArray<S3DMeshEditorTypes::WeightLayerInfo>;

// A per-patch float array (a selection's weight map) held by pointer.
class SWeightMap : public MSystem::SArray<float> {
 public:
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};
// SetLength deletes the surplus maps and adds null slots; RemoveAll empties.
using WeightMapList = MSystem::SObjectArray<SWeightMap>;

// Pointer keys order by address; other keys by their own operator<.
template <class K>
inline bool KeyLess(const K& a, const K& b) {
  if constexpr (std::is_pointer_v<K>)
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  else
    return a < b;
}

template <class K, class V, bool Owned = false>
class SAddressMap {
  static_assert(!Owned || std::is_pointer_v<V>, "an owning map holds pointers");

 public:
  struct Entry {
    K key;
    V value;
  };

  SAddressMap() = default;
  SAddressMap(const SAddressMap&) = delete;
  SAddressMap& operator=(const SAddressMap&) = delete;
  ~SAddressMap() { Destroy(); }

  // Stores value under key; an owned value that it replaces is deleted.
  void Set(const K& key, const V& value) {
    uint32_t at = LowerBound(key);
    if (at < m_entries.GetLength() && !KeyLess(key, m_entries[at].key)) {
      if constexpr (Owned)
        if (m_entries[at].value != value) delete m_entries[at].value;
      m_entries[at].value = value;
      return;
    }
    m_entries.Insert(at, Entry{key, value});
  }
  // The value under key, or null when absent.
  V* Find(const K& key) {
    uint32_t at = LowerBound(key);
    if (at < m_entries.GetLength() && !KeyLess(key, m_entries[at].key)) return &m_entries[at].value;
    return nullptr;
  }
  uint32_t GetCount() const { return m_entries.GetLength(); }
  const Entry& At(uint32_t i) const { return m_entries[i]; }
  // No entries (owned values deleted); the buffer stays for reuse.
  void Clear() {
    if constexpr (Owned)
      for (uint32_t i = 0; i < m_entries.GetLength(); ++i) delete m_entries[i].value;
    m_entries.Clear();
  }
  void Destroy() {
    Clear();
    m_entries.FreeStorage();
  }

 private:
  uint32_t LowerBound(const K& key) const {
    uint32_t lo = 0, hi = m_entries.GetLength();
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (KeyLess(m_entries[mid].key, key)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  MSystem::SArray<Entry> m_entries;
};

// Holds an object that it may or may not own; deletes an owned one when it
// is reset or goes out of use.
template <class T>
class SOwnedPtr {
 public:
  SOwnedPtr() = default;
  SOwnedPtr(T* p, bool owned) : m_p(p), m_bOwned(owned) {}
  SOwnedPtr(const SOwnedPtr&) = delete;
  SOwnedPtr& operator=(const SOwnedPtr&) = delete;
  ~SOwnedPtr() { Reset(); }

  void Reset(T* p = nullptr, bool owned = false) {
    if (m_bOwned && m_p && m_p != p) delete m_p;
    m_p = p;
    m_bOwned = owned;
  }
  // Gives up ownership; the caller deletes the object.
  T* Release() {
    T* p = m_p;
    m_p = nullptr;
    m_bOwned = false;
    return p;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  bool IsOwner() const { return m_bOwned; }

 private:
  T* m_p = nullptr;
  bool m_bOwned = false;
};

}  // namespace meshedit
}  // namespace MirelGL
