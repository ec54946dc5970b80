/*
 * Serves glyphs from a chunked font file, reading coverage on demand instead of holding it all in
 * memory. Loading reads the entries, one for each stored size, and stops inside the glyph chunk,
 * which stays open as the source for a cache of 64 KB blocks. Fonts made by the loader refer back
 * to it, pick the entry nearest their size and resample its glyphs, keeping the scaled results.
 * Everything shared is guarded by the loader's lock, which is taken again in nested calls and so
 * has to be re-entrant.
 */
#include "common/mirelgl/mgl_bitmap_font.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "system/s_scoped_locks.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "system/s_trace.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLBitmapFontLoader, "MirelGL::MGLBitmapFontLoader")
ZSL_IMPLEMENT_NAMED_CLASS(MGLBitmapFontLoader::MGLReferenceFont, "MirelGL::MGLBitmapFontLoader::MGLReferenceFont")

namespace {

// Little-endian; the top byte is widened to unsigned first so that its shift cannot run into a
// sign bit.
uint32_t Load32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Holds the loader's lock for a scope.
using Locker = MSystem::SSectionHold;

// f is a factor in 1/256ths, and halves round upwards: f = 384 (1.5 times) turns 5 into 8 and -5
// into -7.
int32_t ScaleRound(uint32_t f, int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(f) * v + 128) >> 8); }

}  // namespace

MGLBitmapFontLoader::~MGLBitmapFontLoader() { Close(); }

// Drops blocks whether pinned or not, so no block or entry pointer may be used past this call. The
// entry index goes back to -1, and GetMetrics then fails until CreateFont has chosen again. The
// cache capacity is kept.
void MGLBitmapFontLoader::Close() {
  Locker lock(m_lock);
  m_entries.clear();
  m_blocks.clear();
  m_nBlocks = 0;
  m_nEntry = -1;
  if (m_pChunks) {
    m_pChunks->Close();
    delete m_pChunks;
    m_pChunks = nullptr;
  }
}

// Takes the file over: it is deleted here when the chunk file cannot open it, and the callers
// never delete it themselves. Success means that the glyph chunk was reached, so entries have to
// come before it in the file; any that follow are not read.
int MGLBitmapFontLoader::LoadFont(MSystem::SFileInterface* file) {
  Close();
  if (!file) return 1;
  Locker lock(m_lock);
  auto* chunks = new MSystem::SChunkFile;
  if (chunks->Open(file, true, 0, nullptr) != 0) {
    delete chunks;
    delete file;
    return 1;
  }
  m_pChunks = chunks;
  while (m_pChunks->Descend(nullptr) == 0) {
    // Returns without ascending, because GetLength, Seek and Read must go on working inside this
    // chunk for FillBlock and GetGlyph.
    if (m_pChunks->IsCurrentChunkID("fontgrph")) return 0;
    if (m_pChunks->IsCurrentChunkID("fontentr")) {
      if (m_entries.size() >= kMaxEntries) {
        Close();
        return 1;
      }
      auto entry = std::make_unique<Entry>();
      if (m_pChunks->Read(entry->header, kEntryHeaderSize) != kEntryHeaderSize) {
        Close();
        return 1;
      }
      const uint8_t* h = entry->header;
      entry->nominal = Load32(h);
      int32_t* m = &entry->metrics.nAttributes;
      // Fills ten consecutive 32-bit fields starting at nAttributes from header bytes 8 to 47, so
      // the order of those metrics fields is part of the file format.
      for (int i = 0; i < 10; ++i) m[i] = static_cast<int32_t>(Load32(h + 8 + i * 4));
      entry->bits = Load32(h + 52);
      uint32_t count = Load32(h + 56);
      uint64_t left = m_pChunks->GetLength() - kEntryHeaderSize;
      // Checked before anything is allocated, so a count beyond the chunk's own size cannot ask
      // for memory: 160 bytes after the header allow at most 20 pairs.
      if (count > left / 8) {
        Close();
        return 1;
      }
      std::vector<uint8_t> raw(static_cast<size_t>(count) * 8);
      if (count && m_pChunks->Read(raw.data(), static_cast<uint32_t>(raw.size())) != raw.size()) {
        Close();
        return 1;
      }
      entry->index.resize(static_cast<size_t>(count) * 2);
      uint32_t slots = 0;
      for (uint32_t i = 0; i < count * 2; ++i) entry->index[i] = Load32(&raw[i * 4]);
      // The index holds pairs of code and offset. The table made from it is addressed by code and
      // as long as the highest one needs: codes 65 and 90 give 91 slots. The mask bounds its size,
      // and of two pairs with the same code the later wins.
      for (uint32_t i = 0; i < count; ++i) slots = std::max(slots, (entry->index[i * 2] & kCodeMask) + 1);
      entry->codes.assign(slots, 0);
      for (uint32_t i = 0; i < count; ++i) {
        uint64_t offset = entry->index[i * 2 + 1];
        // Offsets are stored plus one so that 0 marks an empty slot.
        entry->codes[entry->index[i * 2] & kCodeMask] = static_cast<uint32_t>(std::min<uint64_t>(offset + 1, UINT32_MAX));
      }
      m_entries.push_back(std::move(entry));
    }
    if (m_pChunks->Ascend() != 0) break;
  }
  // The chunks ran out before a glyph chunk appeared, so the entries read so far are dropped too.
  Close();
  return 1;
}

int MGLBitmapFontLoader::LoadFontFile(const char16_t* path) {
  MSystem::SFileInterface* file = path ? mglOpenFileForReading(path) : nullptr;
  if (!file) return 1;
  return LoadFont(file);
}

namespace {
// Serves the trace messages only; files and faces are looked up by the wide strings.
std::string Narrow(const char16_t* text) {
  MSystem::SArray<unsigned char> bytes = MSystem::SString(text ? text : u"").ToMultiByteString();
  std::string out;
  for (uint32_t i = 0; i < bytes.GetLength() && bytes[i]; ++i) out.push_back(static_cast<char>(bytes[i]));
  return out;
}
}  // namespace

// A missing name is passed on as null and registers under an empty face, and a missing path makes
// RegisterFont fail. The XML overload below refuses the element in both cases.
int MGLBitmapFontLoader::RegisterFromElement(const EDescription& element) {
  const EWideString* name = element.FindAttributeValue(u"name");
  const EWideString* path = element.FindAttributeValue(u"path");
  return RegisterFont(name ? name->GetString() : nullptr, path ? path->GetString() : nullptr,
                      element.GetInteger(u"cache_kb", 4096));
}

int MGLBitmapFontLoader::RegisterFromElement(MSystem::SXMLDocument* element) {
  if (!element) return 1;
  const MSystem::SString* name = element->GetAttribute(u"name");
  const MSystem::SString* path = element->GetAttribute(u"path");
  if (!name || !path) return 1;
  const int64_t cacheKb = element->GetAttrLiteralInteger(u"cache_kb", 4096);
  return RegisterFont(name->GetString(), path->GetString(),
                      int32_t(std::clamp<int64_t>(cacheKb, INT32_MIN, INT32_MAX)));
}

// A file that fails to register does not stop the loop, so the remaining fonts and remaps still
// take effect.
void MGLBitmapFontLoader::ReadFontsElement(MSystem::SEnvironment*, MSystem::SXMLDocument* element) {
  if (!element) return;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = element->GetChildAt(i);
    if (!child || child->GetTagType() != MSystem::SXMLDocument::tagElement) continue;
    if (child->GetTagName() == u"filter") {
      const MSystem::SString* in = child->GetAttribute(u"in");
      const MSystem::SString* out = child->GetAttribute(u"out");
      if (in && out) MGLFont::SetFontRemap(in->GetString(), out->GetString());
    } else if (child->GetTagName() == u"file") {
      RegisterFromElement(child);
    }
  }
}

// The font is registered only once it has loaded, so a failure leaves the font table as it was.
// After registration the loader is no longer deleted here.
int MGLBitmapFontLoader::RegisterFont(const char16_t* name, const char16_t* path, int32_t cacheKb) {
  std::string narrowPath = Narrow(path ? path : u"");
  MSystem::SFileInterface* file = path ? mglOpenFileForReading(path) : nullptr;
  if (!file) {
    MSystem::Trace("failed to open bitmap font '%s'\n", narrowPath.c_str());
    return 1;
  }
  auto* loader = new MGLBitmapFontLoader;
  // cache_kb / 64 blocks, at least 2.
  uint64_t blocks = std::max<uint64_t>(cacheKb > 0 ? static_cast<uint64_t>(cacheKb) / 64 : 0, 2);
  // Passed in bytes, which SetCacheSize shifts back to blocks: 4096 KB is 64 blocks, or 0x400000
  // bytes. The cap of 0xFFFF blocks keeps the shifted value within 32 bits.
  loader->SetCacheSize(static_cast<uint32_t>(std::min<uint64_t>(blocks, 0xFFFF) << 16));
  if (loader->LoadFont(file) != 0) {
    MSystem::Trace("failed to load bitmap font '%s'\n", narrowPath.c_str());
    delete loader;
    return 1;
  }
  std::string face = Narrow(name ? name : u"");
  MSystem::Trace("register bitmap font %s : '%s'\n", face.c_str(), narrowPath.c_str());
  MGLFont::RegisterBitmapFont(name ? name : u"", loader);
  return 0;
}

void MGLBitmapFontLoader::SetCacheSize(uint32_t bytes) {
  Locker lock(m_lock);
  // At least two blocks, as GetGlyph keeps the header's block pinned while it walks through those
  // holding the pixels. A lower capacity frees nothing already allocated.
  m_nCapacity = bytes < 0x20000 ? 2 : static_cast<uint16_t>(std::min<uint32_t>(bytes >> 16, 0xFFFF));
}

// Compares by ratio, not by difference: for size 24, entry 16 is off by 0.5 and entry 32 by 0.25,
// so 32 wins although both are 8 away. The first of equals is kept. Entries with nominal size 0
// are passed over, as they would be divided by.
int MGLBitmapFontLoader::SelectEntry(int32_t size) const {
  int best = -1;
  double bestDistance = 10000000.0;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    uint32_t s = m_entries[i]->nominal;
    if (s == 0) continue;
    double d = std::fabs(static_cast<double>(size) / s - 1.0);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// An index kept from before a reload may now lie past the end and gives null.
const MGLBitmapFontLoader::Entry* MGLBitmapFontLoader::GetEntry(int index) const {
  return index >= 0 && static_cast<size_t>(index) < m_entries.size() ? m_entries[index].get() : nullptr;
}

// The font is returned even if no entry suits it; its GetMetrics then reports 1.
MGLFontObject* MGLBitmapFontLoader::CreateFontInstance(const MGLFontStyle& style) {
  auto* font = new MGLReferenceFont(this);
  font->CreateFont(style);
  return font;
}

int MGLBitmapFontLoader::CreateFont(const MGLFontStyle& style) {
  Locker lock(m_lock);
  m_face = style.strFace ? style.strFace : u"";
  m_style = style;
  // The stored style must point at the loader's own copy of the face, since the caller's string
  // may be gone by the next use.
  m_style.strFace = m_face.c_str();
  m_nEntry = SelectEntry(style.nSize);
  return m_nEntry >= 0 ? 0 : 1;
}

// Gives glyphs at the entry's stored size; scaling happens in MGLReferenceFont alone.
int MGLBitmapFontLoader::GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics, char16_t code) {
  Locker lock(m_lock);
  const Entry* entry = GetEntry(m_nEntry);
  if (!entry) return 1;
  return GetGlyph(entry, buffer, bufferSize, metrics, code);
}

void MGLBitmapFontLoader::FillBlock(Block* block) {
  uint64_t start = static_cast<uint64_t>(block->index) * kBlockSize;
  uint32_t got = 0;
  if (m_pChunks && start < m_pChunks->GetLength() && m_pChunks->Seek(static_cast<int64_t>(start), 0) == start) {
    // A read may return less than asked for, so it is repeated until the block is full or nothing
    // more comes.
    while (got < kBlockSize) {
      uint32_t n = m_pChunks->Read(block->data + got, kBlockSize - got);
      if (n == 0) break;
      got += n;
    }
  }
  std::memset(block->data + got, 0, kBlockSize - got);  // a short block reads as zeros
}

// The list runs from most to least recently used, and a hit moves its block to the front. A miss
// at capacity refills the last unpinned block; if all are pinned, the cache grows past its
// capacity instead. The pointer returned is unpinned, so a later miss may refill it with other
// data: LockBlock is the way to keep it.
MGLBitmapFontLoader::Block* MGLBitmapFontLoader::GetBlock(uint32_t offset) {
  Locker lock(m_lock);
  uint32_t index = offset >> 16;
  for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
    if ((*it)->index == index) {
      m_blocks.splice(m_blocks.begin(), m_blocks, it);
      return m_blocks.front().get();
    }
  }
  std::unique_ptr<Block> block;
  if (m_nBlocks >= m_nCapacity) {
    for (auto it = m_blocks.end(); it != m_blocks.begin();) {
      --it;
      if ((*it)->pins == 0) {
        block = std::move(*it);
        m_blocks.erase(it);
        break;
      }
    }
  }
  if (!block) {
    block = std::make_unique<Block>();
    // Counts allocations, so a block that is reused leaves it unchanged.
    ++m_nBlocks;
  }
  block->index = index;
  block->pins = 0;
  FillBlock(block.get());
  m_blocks.push_front(std::move(block));
  return m_blocks.front().get();
}

// Lookup and pin share one hold of the lock, so no other thread can evict the block in between.
MGLBitmapFontLoader::Block* MGLBitmapFontLoader::LockBlock(uint32_t offset) {
  Locker lock(m_lock);
  Block* block = GetBlock(offset);
  ++block->pins;
  return block;
}

void MGLBitmapFontLoader::UnlockBlock(Block* block) {
  Locker lock(m_lock);
  if (block && block->pins > 0) --block->pins;
}

// Expects the caller to hold the loader's lock. Either output may be null, which lets a caller ask
// for the metrics first and size its buffer from them. A refused glyph leaves both outputs
// untouched.
int MGLBitmapFontLoader::GetGlyph(const Entry* entry, uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics,
                                  char16_t code) {
  if (!entry || !m_pChunks) return 1;
  uint32_t slot = code;
  if (slot >= entry->codes.size() || entry->codes[slot] == 0) return 1;
  uint64_t offset = entry->codes[slot] - 1;
  uint64_t area = m_pChunks->GetLength();
  if (offset + kGlyphHeaderSize > area) return 1;  // outside the glyph area
  // The header is read straight from one block, so a record whose header would cross into the next
  // is refused. Its pixels may cross.
  if ((offset & (kBlockSize - 1)) > kBlockSize - kGlyphHeaderSize) return 1;
  Block* head = LockBlock(static_cast<uint32_t>(offset));
  const uint8_t* r = head->data + (offset & (kBlockSize - 1));
  MGLFontMetrics m = entry->metrics;
  m.nAdvance = static_cast<int32_t>(Load32(r));
  m.xGlyph = static_cast<int32_t>(Load32(r + 4));
  m.yGlyph = static_cast<int32_t>(Load32(r + 8));
  uint32_t w = Load32(r + 12), h = Load32(r + 16);
  if (w > kMaxGlyphSide || h > kMaxGlyphSide) {
    UnlockBlock(head);
    return 1;
  }
  m.wGlyph = static_cast<int32_t>(w);
  m.hGlyph = static_cast<int32_t>(h);
  uint64_t bytes = static_cast<uint64_t>(entry->bits) * w * h / 8;
  // A glyph's coverage is a byte a pixel: a depth below 8 stores fewer
  // bytes than its box has pixels (none at depth 0), and its callers would
  // clear and scale pixels that the file never held.
  if (entry->bits < 8 && w * h > 0) {
    UnlockBlock(head);
    return 1;
  }
  if (offset + kGlyphHeaderSize + bytes > area) {
    UnlockBlock(head);
    return 1;
  }
  if (metrics) *metrics = m;
  if (buffer) {
    // A buffer that is too small receives the first bytes only, and the call still succeeds.
    uint64_t n = std::min<uint64_t>(bufferSize, bytes);
    uint64_t at = offset + kGlyphHeaderSize;
    uint64_t done = 0;
    // Splits the copy at block borders: 40 bytes from 0x1FFF0 are 16 from block 1 and 24 from
    // block 2.
    while (done < n) {
      uint32_t within = static_cast<uint32_t>(at & (kBlockSize - 1));
      uint64_t piece = std::min<uint64_t>(n - done, kBlockSize - within);
      Block* block = LockBlock(static_cast<uint32_t>(at));
      std::memcpy(buffer + done, block->data + within, piece);
      UnlockBlock(block);
      done += piece;
      at += piece;
    }
  }
  UnlockBlock(head);
  return 0;
}

MGLFontObject* MGLBitmapFontLoader::MGLReferenceFont::CreateFontInstance(const MGLFontStyle& style) {
  MGLBitmapFontLoader* loader = m_loader.Get();
  if (!loader) return MGLFontObject::CreateFontInstance(style);
  auto* font = new MGLReferenceFont(loader);
  font->CreateFont(style);
  return font;
}

// Kept glyphs belong to the old size, so they are dropped. The loader's lock is needed because its
// entries are searched.
int MGLBitmapFontLoader::MGLReferenceFont::CreateFont(const MGLFontStyle& style) {
  MGLBitmapFontLoader* loader = m_loader.Get();
  if (!loader) return 1;
  Locker lock(loader->m_lock);
  m_nEntry = loader->SelectEntry(style.nSize);
  m_scaled.clear();
  m_nScaledBytes = 0;
  m_face = style.strFace ? style.strFace : u"";
  m_style = style;
  m_style.strFace = m_face.c_str();
  return m_nEntry >= 0 ? 0 : 1;
}

// At the stored size, or for a size of 0 or less, the glyph comes unchanged from the loader.
// Otherwise the metrics are scaled first, and the pixels are resampled only when a buffer is
// given.
int MGLBitmapFontLoader::MGLReferenceFont::GetMetrics(uint8_t* buffer, size_t bufferSize, MGLFontMetrics* metrics,
                                                      char16_t code) {
  MGLBitmapFontLoader* loader = m_loader.Get();
  if (!loader) return 1;
  Locker lock(loader->m_lock);
  const Entry* entry = loader->GetEntry(m_nEntry);
  if (!entry) return 1;
  uint32_t e = entry->nominal;
  if (m_style.nSize <= 0 || e == static_cast<uint32_t>(m_style.nSize))
    return loader->GetGlyph(entry, buffer, bufferSize, metrics, code);
  MGLFontMetrics src;
  if (int r = loader->GetGlyph(entry, nullptr, 0, &src, code)) return r;
  // The asked size: a glyph is refused only above the glyph side cap.
  uint32_t size = static_cast<uint32_t>(m_style.nSize);
  // Factor in 1/256ths: size 24 from an entry of 16 gives 384.
  uint32_t f = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{size} * 256 / e, 0xFFFFFF));
  MGLFontMetrics out = src;
  out.nAscent = ScaleRound(f, src.nAscent);
  out.nDescent = ScaleRound(f, src.nDescent);
  out.nLeading = ScaleRound(f, src.nLeading);
  out.nAdvance = ScaleRound(f, src.nAdvance);
  out.nHeight = ScaleRound(f, src.nHeight);
  int64_t fx = static_cast<int64_t>(f) * src.xGlyph, fy = static_cast<int64_t>(f) * src.yGlyph;
  out.xGlyph = static_cast<int32_t>(fx >> 8);
  out.yGlyph = static_cast<int32_t>(fy >> 8);
  // The box grows outwards to whole pixels, its left edge rounded down and its right edge up. With
  // f = 384, xGlyph 1 and wGlyph 5, the edges 1.5 and 9 become 1 and 9, a width of 8.
  out.wGlyph = static_cast<int32_t>(((static_cast<int64_t>(f) * (src.xGlyph + int64_t{src.wGlyph}) + 255) >> 8) - (fx >> 8));
  out.hGlyph = static_cast<int32_t>(((static_cast<int64_t>(f) * (src.yGlyph + int64_t{src.hGlyph}) + 255) >> 8) - (fy >> 8));
  if (out.wGlyph < 0) out.wGlyph = 0;
  if (out.hGlyph < 0) out.hGlyph = 0;
  if (out.wGlyph > kMaxFontGlyphSide || out.hGlyph > kMaxFontGlyphSide) return 1;
  if (metrics) *metrics = out;
  if (!buffer) return 0;
  size_t outBytes = static_cast<size_t>(out.wGlyph) * out.hGlyph;
  // The metrics have been written by now, so a refused caller still learns the size it needs.
  if (bufferSize < outBytes) return 1;
  // A glyph scaled once is copied from then on: a string repeating a
  // letter, or a text drawn again, resamples nothing. The kept glyphs are
  // those of one entry (a font loaded again has others).
  if (m_pScaledEntry != entry) {
    m_scaled.clear();
    m_nScaledBytes = 0;
    m_pScaledEntry = entry;
  }
  if (auto it = m_scaled.find(code); it != m_scaled.end() && it->second.size() == outBytes) {
    if (outBytes) std::memcpy(buffer, it->second.data(), outBytes);
    return 0;
  }
  size_t sw = static_cast<size_t>(src.wGlyph), sh = static_cast<size_t>(src.hGlyph);
  // The source bitmap, then one row and one column of zeros: every sample
  // outside the bitmap reads there, so the loop below tests no bounds.
  const size_t pitch = sw + 1;
  try {
    m_scratch.assign(pitch * (sh + 1), 0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  if (sw * sh != 0) {
    if (loader->GetGlyph(entry, m_scratch.data(), sw * sh, nullptr, code) != 0) {
      // An unreadable bitmap gives a blank glyph and success, and is not kept, so the next call
      // tries again.
      std::memset(buffer, 0, outBytes);
      return 0;
    }
    // The rows arrive packed and are spread to the wider pitch in place. They go from last to
    // first because each moves towards the end: with sw = 4, moving row 1 from 4 to 5 first would
    // overwrite byte 8, where row 2 still begins.
    for (size_t y = sh; y-- > 0;) {
      std::memmove(&m_scratch[y * pitch], &m_scratch[y * sw], sw);
      m_scratch[y * pitch + sw] = 0;
    }
  }
  // 16.16 source positions; the first sample sits left of pixel 0 by the
  // fraction the scaled origin lost. Each output column's two source
  // columns and weight are worked out once.
  // (A step in 1/256ths of a source pixel, as the factor, vanished past
  // 256 times.)
  int64_t step = static_cast<int64_t>((uint64_t{e} << 16) / size);
  // Size 24 from 16 has step 43690. An origin of 1.5 lost 128/256, so x0 = -21845, a third of a
  // source pixel to the left. The first column then mixes the zero column with pixel 0 at weight
  // 170.
  int64_t x0 = -((fx & 255) * step >> 8), y0 = -((fy & 255) * step >> 8);
  auto column = [sw](int64_t x) { return x >= 0 && x < static_cast<int64_t>(sw) ? static_cast<size_t>(x) : sw; };
  auto row = [sh, pitch](int64_t y) {
    return (y >= 0 && y < static_cast<int64_t>(sh) ? static_cast<size_t>(y) : sh) * pitch;
  };
  struct Tap {
    size_t left, right;
    uint32_t weight;
  };
  std::vector<Tap> taps(static_cast<size_t>(out.wGlyph));
  for (int32_t ox = 0; ox < out.wGlyph; ++ox) {
    int64_t sx = x0 + ox * step;
    int64_t ix = sx >> 16;
    taps[static_cast<size_t>(ox)] = {column(ix), column(ix + 1), static_cast<uint32_t>((sx >> 8) & 255)};
  }
  const uint8_t* pixels = m_scratch.data();
  for (int32_t oy = 0; oy < out.hGlyph; ++oy) {
    int64_t sy = y0 + oy * step;
    int64_t iy = sy >> 16;
    uint32_t wy = static_cast<uint32_t>((sy >> 8) & 255);
    const uint8_t* upper = pixels + row(iy);
    const uint8_t* lower = pixels + row(iy + 1);
    uint8_t* line = buffer + static_cast<size_t>(oy) * out.wGlyph;
    for (int32_t ox = 0; ox < out.wGlyph; ++ox) {
      const Tap& t = taps[static_cast<size_t>(ox)];
      uint32_t top = upper[t.left] * (256 - t.weight) + upper[t.right] * t.weight;
      uint32_t bottom = lower[t.left] * (256 - t.weight) + lower[t.right] * t.weight;
      // Each pair of weights sums to 256, so the total is at most 255 x 65536, which fits 32 bits
      // and shifts back to 255.
      uint32_t v = (top * (256 - wy) + bottom * wy) >> 16;
      line[ox] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
  // Counts resampled pixels only; glyphs copied from the cache returned earlier.
  m_nScaledPixels += outBytes;
  // Kept while the scaled glyphs stay within their budget; a glyph that
  // would pass it starts the cache afresh.
  if (outBytes <= kScaledCacheBytes) {
    if (m_nScaledBytes + outBytes > kScaledCacheBytes) {
      m_scaled.clear();
      m_nScaledBytes = 0;
    }
    // Running out of memory here costs only the kept copy, as the caller's buffer is already
    // filled. The bytes are added after the copy succeeds, so the total stays right.
    try {
      m_scaled[code].assign(buffer, buffer + outBytes);
      m_nScaledBytes += outBytes;
    } catch (const std::bad_alloc&) {
      m_scaled.erase(code);
    }
  }
  return 0;
}

}  // namespace MirelGL
