// Pre-rendered bitmap fonts: a Zelto record container with size entries
// ("fontentr") and one glyph area ("fontgrph") read on demand through a
// cache of 64 KiB blocks.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "system/s_chunk_file.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "zsl/e_description.h"

namespace MSystem {
class SEnvironment;
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class MGLBitmapFontLoader : public MGLFontObject {
  ZSL_DECLARE_CLASS(MGLBitmapFontLoader, MGLFontObject)
 public:
  static constexpr uint32_t kBlockSize = 0x10000;
  static constexpr uint32_t kEntryHeaderSize = 60;
  static constexpr uint32_t kGlyphHeaderSize = 20;
  static constexpr uint32_t kMaxEntries = 64;
  static constexpr uint32_t kMaxGlyphSide = 1024;
  static constexpr uint32_t kCodeMask = 0xFFFFF;

  struct Entry {
    uint8_t header[kEntryHeaderSize];
    uint32_t nominal = 0;
    uint32_t bits = 0;
    MGLFontMetrics metrics;              // the template
    std::vector<uint32_t> index;         // code, offset pairs
    std::vector<uint32_t> codes;         // slot -> offset + 1, 0 empty
  };
  struct Block {
    uint32_t index = 0;
    uint32_t pins = 0;
    uint8_t data[kBlockSize];
  };
  class MGLReferenceFont;

  MGLBitmapFontLoader() = default;
  ~MGLBitmapFontLoader() override;

  // Takes the file (also on failure). 0 once the glyph area is reached.
  int LoadFont(MSystem::SFileInterface* file);
  int LoadFontFile(const char16_t* path);
  // Registers a loader for an environment element's attributes "name",
  // "path" and "cache_kb" (default 4096); each outcome is traced. 0 when
  // the face was registered.
  static int RegisterFromElement(const EDescription& element);
  // The same from an environment file's element; nothing (1) unless it has
  // both "name" and "path".
  static int RegisterFromElement(MSystem::SXMLDocument* element);
  // The environment's "fonts" element: each "filter" child with "in" and
  // "out" remaps the face in to out, each "file" child registers a font.
  static void ReadFontsElement(MSystem::SEnvironment* environment, MSystem::SXMLDocument* element);

  MGLFontObject* CreateFontInstance(const MGLFontStyle& style) override;
  int CreateFont(const MGLFontStyle& style) override;
  int GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) override;
  virtual void Close();

  void SetCacheSize(uint32_t bytes);
  uint32_t GetCacheSize() const { return static_cast<uint32_t>(m_nCapacity) << 16; }
  uint32_t GetCachedBlockCount() const { return m_nBlocks; }
  size_t GetEntryCount() const { return m_entries.size(); }

  // The index of the entry nearest to size, -1 when there is none.
  int SelectEntry(int32_t size) const;
  const Entry* GetEntry(int index) const;
  int GetGlyph(const Entry* entry, uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code);
  // The cached block holding offset of the glyph area (moved to the front).
  Block* GetBlock(uint32_t offset);
  Block* LockBlock(uint32_t offset);
  void UnlockBlock(Block* block);

 private:
  void FillBlock(Block* block);
  // Opens, loads and registers the font at path under name, tracing the
  // outcome; 0 when registered.
  static int RegisterFont(const char16_t* name, const char16_t* path, int32_t cacheKb);

  MSystem::SCriticalSection m_lock;
  MSystem::SChunkFile* m_pChunks = nullptr;
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::list<std::unique_ptr<Block>> m_blocks;  // most recently used first
  uint32_t m_nBlocks = 0;
  uint16_t m_nCapacity = 64;
  MGLFontStyle m_style;
  std::u16string m_face;
  int m_nEntry = -1;
};

// A per-style view of a loader: the nearest size entry, scaled to the size.
class MGLBitmapFontLoader::MGLReferenceFont : public MGLFontObject {
  ZSL_DECLARE_CLASS(MGLReferenceFont, MGLFontObject)
 public:
  MGLReferenceFont() = default;
  explicit MGLReferenceFont(MGLBitmapFontLoader* loader) : m_loader(loader) {}

  MGLFontObject* CreateFontInstance(const MGLFontStyle& style) override;
  int CreateFont(const MGLFontStyle& style) override;
  int GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) override;

  // Glyph pixels this view has resampled (a glyph served again from its
  // cache of scaled glyphs adds none).
  uint64_t GetScaledPixelCount() const { return m_nScaledPixels; }
  // Bytes of scaled glyphs a view keeps (the largest glyph is 16 MiB).
  static constexpr size_t kScaledCacheBytes = size_t(32) << 20;

 private:
  MSystem::SSmartReference<MGLBitmapFontLoader> m_loader;
  int m_nEntry = -1;
  MGLFontStyle m_style;
  std::u16string m_face;
  std::vector<uint8_t> m_scratch;
  std::unordered_map<char16_t, std::vector<uint8_t>> m_scaled;  // by code, at this view's size
  size_t m_nScaledBytes = 0;
  const Entry* m_pScaledEntry = nullptr;  // whose glyphs m_scaled holds
  uint64_t m_nScaledPixels = 0;
};

}  // namespace MirelGL
