// Caps shared by the layers above the system layer: sizes that files,
// documents, peers and scripts hand the engine and that several readers
// check. One list, so every check of one fact uses one number; a cap that
// is one class's own (an array's size, a walk's guard) stays with the class.
// Header only: zsl, kolmo, the graphics layers and the old layer include it.
//
// A cap is checked through WithinCap, which compares any two integer types
// exactly: the caller widens a product or a sum to 64 bits before handing it
// over, so nothing wraps before the compare.
#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>

namespace MSystem::Limits {

// True when n is at most cap. Any integer types: the compare is exact (a
// negative n is within every cap, an n past the cap's type is not), so the
// caller checks a lower bound on its own.
template <class N, class C>
constexpr bool WithinCap(N n, C cap) {
  static_assert(std::is_integral_v<N> && std::is_integral_v<C>, "caps are counts");
  return std::cmp_less_equal(n, cap);
}

// --- images
// Longest side, in pixels, of an image the image layer reads, writes or
// makes (bitmaps read from files, frames built from tiles, a display's
// back images): 32768 x 32768 at 32 bits is the largest picture whose
// bytes the engine's 32-bit image sizes can still count in a row pitch.
inline constexpr int32_t kMaxImageSide = 32768;

// --- whole blocks
// Most bytes read or held as one block (a record of a media or resource
// file, a text file read whole, a document, a registry value): the largest
// block the engine's heaps hand out, 16 bytes short of 2 GiB so that a
// block's header still fits in a signed 32-bit size.
inline constexpr uint64_t kMaxWholeBlockBytes = 0x7FFFFFF0;

// --- documents
// Deepest nesting of elements in a parsed XML document (the system layer's
// document, the description reader, the Vantor parser): a deeper element
// is refused by the reader, and a writer writes nothing below it.
inline constexpr int32_t kMaxDocumentNesting = 256;

// --- peers
// Most lines of an HTTP head (the request line or status line and its
// headers) the simple client and server read from a peer; past it the
// peer's head is refused.
inline constexpr uint32_t kMaxHttpHeadLines = 100;

}  // namespace MSystem::Limits
