// Limits on what the graphics layer accepts from streams and files. Values
// read from input are checked against these before anything is allocated
// from them.
#pragma once
#include <cstdint>

namespace MirelGL {

// Longest class name of an object record, in UTF-16 units; a longer count
// reads as a null name.
constexpr int32_t kMaxObjectClassNameUnits = 512;

// Deepest nesting of object records ReadObject follows.
constexpr int32_t kMaxObjectNesting = 256;

// Most outline points a sprite reads from a stream.
constexpr uint32_t kMaxSpriteVertices = 1u << 20;

// Largest sprite buffer a stream or description may ask for: each side at
// most kMaxBufferSide pixels and at most kMaxBufferPixels pixels in all.
constexpr int32_t kMaxBufferSide = 16384;
constexpr int64_t kMaxBufferPixels = int64_t(1) << 27;

// Most bytes the images of one sprite buffer record may ask for together
// (colour, stereo, depth and resolve targets): one buffer image of the
// largest size at 32 bits. A record above it fails to read.
constexpr uint64_t kMaxBufferRecordBytes = uint64_t(kMaxBufferPixels) * 4;

// Longest side of a glyph a font hands out (a bitmap-font glyph scaled up,
// say). A font refuses a larger one before allocating anything for it.
constexpr int32_t kMaxFontGlyphSide = 4096;

// Deepest nesting of forms built inside forms from a description.
constexpr int32_t kMaxFormNesting = 32;

// Most columns and most rows of a warp mesh, given or read.
constexpr int32_t kMaxMeshCells = 1024;

// Longest side of a texture the graphics layer makes or a script asks for
// (an atlas of a model's or a message's characters, an environment map,
// the texture tools' targets): the GL device's largest texture side.
constexpr int32_t kMaxTextureSide = 16384;

// Deepest nesting of vertex buffers played into a renderer (a buffer whose
// items play another buffer): past it, as for a buffer that plays itself,
// the play is refused. The GL and the software renderers share it.
constexpr uint32_t kMaxBufferPlayNesting = 16;

// Most entries a model buffer's vertex pools (positions, normals) hold;
// an edit that would pass it is refused before anything changes.
constexpr uint32_t kMaxModelPoolEntries = 0x7FFFFFFFu;

}  // namespace MirelGL
