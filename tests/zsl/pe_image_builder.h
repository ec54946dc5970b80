// Builds small PE images with a resource tree for the PE reader's tests:
// a DOS head, the PE header, a .text section and a .rsrc section (or none),
// PE32 or PE32+.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pe_test {

using Bytes = std::vector<uint8_t>;

// An id (text empty) or a text name.
struct Key {
  // Each constructor sets one field and leaves the other at its default, so an id and a non-empty
  // text never compare equal.
  uint16_t id = 0;
  std::u16string text;
  Key(uint16_t i) : id(i) {}  // NOLINT: ids and texts mix freely in fixtures
  Key(const char16_t* t) : text(t) {}
  bool IsText() const { return !text.empty(); }
  bool operator==(const Key& k) const { return id == k.id && text == k.text; }
};

// A resource is known by its place in the vector given to the builder: the same index finds its
// record and its data in Layout, whatever directory it ends up under.
struct Resource {
  Key type, name;
  uint16_t language;
  std::string data;
};

struct Options {
  bool pe32plus = false;
  bool withResources = true;
  bool sectionAfterResources = false;  // a section placed behind .rsrc in the file
  // Goes into the .rsrc section header and into every data entry's address. With .text at 0x1000
  // and a section alignment of 0x1000, it should be a multiple of that from 0x2000 up.
  uint32_t resourceVA = 0x2000;
};

// Offsets of interest in the built image.
struct Layout {
  uint32_t peOffset = 64;
  uint32_t sectionTable = 0;
  uint32_t resourceHeader = 0;  // section header of .rsrc
  uint32_t resourceRaw = 0;     // its raw data
  std::vector<uint32_t> dataEntries;  // image offsets of the data-entry records, in resource order
  std::vector<uint32_t> data;         // image offsets of each resource's data
};

// Overwrites bytes that must already exist, low byte first; nothing checks the bounds, and the
// upper half of v is dropped.
inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
  // The top byte is made unsigned before its shift, because as a plain int a value from 0x80 up
  // would run into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The .rsrc section's bytes, placed at virtual address va; entry offsets
// relative to the section go to layout (added to raw later).
inline Bytes BuildResourceSection(const std::vector<Resource>& resources, uint32_t va, Layout* layout) {
  // Group in order of first appearance: types, names under each, languages.
  struct Lang { uint16_t id; size_t resource; };
  struct Name { Key key; std::vector<Lang> languages; };
  struct Type { Key key; std::vector<Name> names; };
  std::vector<Type> types;
  for (size_t r = 0; r < resources.size(); ++r) {
    const Resource& res = resources[r];
    // t and n point into vectors that a later push_back may move, so they are looked up afresh for
    // each resource and not kept.
    Type* t = nullptr;
    for (Type& x : types) if (x.key == res.type) t = &x;
    if (!t) { types.push_back({res.type, {}}); t = &types.back(); }
    Name* n = nullptr;
    for (Name& x : t->names) if (x.key == res.name) n = &x;
    if (!n) { t->names.push_back({res.name, {}}); n = &t->names.back(); }
    // Languages are not searched for duplicates: two resources alike in type, name and language
    // get an entry each.
    n->languages.push_back({res.language, r});
  }
  // All sizes are fixed before a byte is written. One resource with id keys takes three
  // directories of 16 + 8 bytes, so dirBytes is 72, its record lies at 72 and the strings start at
  // 88.
  size_t dirBytes = 16 + 8 * types.size();
  for (const Type& t : types) {
    dirBytes += 16 + 8 * t.names.size();
    for (const Name& n : t.names) dirBytes += 16 + 8 * n.languages.size();
  }
  size_t entriesAt = dirBytes, stringsAt = entriesAt + 16 * resources.size();
  std::u16string strings;
  std::vector<std::pair<std::u16string, uint32_t>> stringOffsets;
  auto stringOffset = [&](const std::u16string& s) {
    // A text used more than once is stored once, as a 16-bit length followed by its characters
    // without a terminator.
    for (auto& p : stringOffsets) if (p.first == s) return p.second;
    uint32_t at = static_cast<uint32_t>(stringsAt + 2 * strings.size());
    strings += static_cast<char16_t>(s.size());
    strings += s;
    stringOffsets.push_back({s, at});
    return at;
  };
  // Every text must be stored before dataAt is worked out. The later calls from directory() then
  // only find known offsets; a text first added there would run into the data.
  for (const Type& t : types) {
    if (t.key.IsText()) stringOffset(t.key.text);
    for (const Name& n : t.names) if (n.key.IsText()) stringOffset(n.key.text);
  }
  // Data starts on a multiple of 8, as does each resource after it. With strings at 88 and the
  // text "AB" (6 bytes with its length), the end at 94 is rounded up to 96.
  size_t dataAt = (stringsAt + 2 * strings.size() + 7) & ~size_t{7};
  size_t total = dataAt;
  std::vector<size_t> dataOffsets(resources.size());
  for (size_t r = 0; r < resources.size(); ++r) {
    dataOffsets[r] = total;
    total = (total + resources[r].data.size() + 7) & ~size_t{7};
  }
  Bytes s(total);
  // Fills a directory's counts and the first word of each entry; the caller links the second word.
  // Entries keep the order of the keys, which is the order of first appearance in the resources.
  auto directory = [&](size_t at, const std::vector<Key>& keys) {
    uint32_t named = 0, ids = 0;
    for (const Key& k : keys) (k.IsText() ? named : ids)++;
    Put16(s, at + 12, named);
    Put16(s, at + 14, ids);
    for (size_t i = 0; i < keys.size(); ++i)
      Put32(s, at + 16 + 8 * i, keys[i].IsText() ? 0x80000000u | stringOffset(keys[i].text) : keys[i].id);
  };
  layout->dataEntries.assign(resources.size(), 0);
  layout->data.assign(resources.size(), 0);
  // Directories are laid out depth first: the root, then each type's name directory followed at
  // once by the language directories of its names. next must advance by the same sizes that were
  // summed in dirBytes.
  size_t next = 16 + 8 * types.size();
  std::vector<Key> typeKeys;
  for (const Type& t : types) typeKeys.push_back(t.key);
  directory(0, typeKeys);
  for (size_t ti = 0; ti < types.size(); ++ti) {
    const Type& t = types[ti];
    size_t typeDir = next;
    // The high bit in an entry's second word marks an offset to a further directory; in the first
    // word it marks an offset to a text.
    Put32(s, 16 + 8 * ti + 4, 0x80000000u | static_cast<uint32_t>(typeDir));
    std::vector<Key> nameKeys;
    for (const Name& n : t.names) nameKeys.push_back(n.key);
    directory(typeDir, nameKeys);
    next += 16 + 8 * t.names.size();
    for (size_t ni = 0; ni < t.names.size(); ++ni) {
      const Name& n = t.names[ni];
      size_t langDir = next;
      Put32(s, typeDir + 16 + 8 * ni + 4, 0x80000000u | static_cast<uint32_t>(langDir));
      Put16(s, langDir + 14, static_cast<uint32_t>(n.languages.size()));
      next += 16 + 8 * n.languages.size();
      for (size_t li = 0; li < n.languages.size(); ++li) {
        size_t r = n.languages[li].resource;
        size_t entry = entriesAt + 16 * r;
        Put32(s, langDir + 16 + 8 * li, n.languages[li].id);
        // No high bit here: a language entry is a leaf and leads to the data-entry record.
        Put32(s, langDir + 16 + 8 * li + 4, static_cast<uint32_t>(entry));
        // The one address in the tree that is relative to the image and not to the section, hence
        // va is added.
        Put32(s, entry, va + static_cast<uint32_t>(dataOffsets[r]));
        Put32(s, entry + 4, static_cast<uint32_t>(resources[r].data.size()));
        layout->dataEntries[r] = static_cast<uint32_t>(entry);
        layout->data[r] = static_cast<uint32_t>(dataOffsets[r]);
      }
    }
  }
  for (size_t i = 0; i < strings.size(); ++i) Put16(s, stringsAt + 2 * i, strings[i]);
  for (size_t r = 0; r < resources.size(); ++r)
    memcpy(s.data() + dataOffsets[r], resources[r].data.data(), resources[r].data.size());
  return s;
}

inline Bytes BuildImage(const std::vector<Resource>& resources, const Options& o = {}, Layout* layoutOut = nullptr) {
  Layout layout;
  uint32_t optionalSize = o.pe32plus ? 240 : 224;
  uint32_t sections = 1 + (o.withResources ? 1 : 0) + (o.sectionAfterResources ? 1 : 0);
  layout.sectionTable = layout.peOffset + 24 + optionalSize;
  // Rounded up to the file alignment: for PE32+ with two sections the table starts at 328 and ends
  // at 408, so the headers take 512 bytes.
  uint32_t headerEnd = (layout.sectionTable + 40 * sections + 511) & ~511u;
  Bytes image(headerEnd);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 60, layout.peOffset);
  memcpy(&image[layout.peOffset], "PE\0\0", 4);
  uint32_t fh = layout.peOffset + 4;
  Put16(image, fh, o.pe32plus ? 0x8664 : 0x14C);
  Put16(image, fh + 2, sections);
  Put16(image, fh + 16, optionalSize);
  Put16(image, fh + 18, 0x2102);
  uint32_t opt = fh + 20;
  Put16(image, opt, o.pe32plus ? 0x20B : 0x10B);
  // These fields, and the image size below, lie at the same offsets in PE32 and PE32+, so no case
  // is needed. What is not written stays zero, the data directories included.
  Put32(image, opt + 32, 0x1000);  // section alignment
  Put32(image, opt + 36, 0x200);   // file alignment
  Put32(image, opt + 60, headerEnd);

  uint32_t section = layout.sectionTable;
  // Writes the next section header, then appends the data padded to 512 bytes, which keeps the
  // following section's raw offset aligned. The header holds the unpadded size as virtual size.
  // Names may have at most 8 characters.
  auto addSection = [&](const char* name, uint32_t va, const Bytes& data) {
    uint32_t raw = static_cast<uint32_t>(image.size());
    uint32_t rawSize = (static_cast<uint32_t>(data.size()) + 511) & ~511u;
    memcpy(&image[section], name, strlen(name));
    Put32(image, section + 8, static_cast<uint32_t>(data.size()));
    Put32(image, section + 12, va);
    Put32(image, section + 16, rawSize);
    Put32(image, section + 20, raw);
    image.insert(image.end(), data.begin(), data.end());
    image.resize(raw + rawSize);
    section += 40;
    return raw;
  };
  addSection(".text", 0x1000, Bytes(16, 0xC3));
  if (o.withResources) {
    Bytes rsrc = BuildResourceSection(resources, o.resourceVA, &layout);
    // Must be taken before addSection, which moves section on to the next header.
    layout.resourceHeader = section;
    layout.resourceRaw = addSection(".rsrc", o.resourceVA, rsrc);
    for (uint32_t& e : layout.dataEntries) e += layout.resourceRaw;
    for (uint32_t& d : layout.data) d += layout.resourceRaw;
  }
  // Leaves 0x10000 bytes of address space for .rsrc; a larger resource section would overlap this
  // one.
  if (o.sectionAfterResources) addSection(".reloc", o.resourceVA + 0x10000, Bytes(8, 1));
  Put32(image, opt + 56, o.resourceVA + 0x20000);  // image size
  // Without a resource section the resource offsets are 0 and both vectors are empty.
  if (layoutOut) *layoutOut = layout;
  return image;
}

}  // namespace pe_test
