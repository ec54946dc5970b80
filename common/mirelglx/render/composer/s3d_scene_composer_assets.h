// The options of image and sound assets, read from and written to the
// `options` child of an asset element, and the reading rules every asset
// attribute follows.
//
// Reading: a missing attribute keeps the default; a present one whose text
// is not a value of its form (a word that is no keyword, digits that do not
// make a number of the field's width) keeps the default too and is
// reported through the composer's OutputError. Writing mirrors reading
// field by field and writes only what differs from the default.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_xml_document.h"

namespace MirelGL {

struct S3DSceneComposer::ImageAssetOptions {
  // Texture flags.
  static constexpr uint64_t textureMipmap = 0x20;
  static constexpr uint64_t texture3D = 0x1000;
  static constexpr uint64_t textureCompressed = 0x800;
  static constexpr uint64_t textureTiling = 0x20000;
  // Formats; 0x1000 marks the S3TC ones, 0x4000000 an alpha channel.
  static constexpr uint32_t formatARGB = 0x4000001;
  static constexpr uint32_t formatRGB = 0x1;
  static constexpr uint32_t formatGrayscale = 0x2;
  static constexpr uint32_t formatDXT1RGB = 0x1103;
  static constexpr uint32_t formatDXT1RGBA = 0x4001103;
  static constexpr uint32_t formatS3TCBit = 0x1000;
  static constexpr uint32_t formatAlphaBit = 0x4000000;

  static const MSystem::KEYWORD_ENTRY kTextureFlags[];
  static const MSystem::KEYWORD_ENTRY kNormalizeFlags[];
  static const MSystem::KEYWORD_ENTRY kFormats[];

  uint64_t textureFlags = 0;
  uint32_t normalizeFlags = 0;
  uint32_t format = 0;
  uint32_t depth = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t backColor = 0;

  // reporter (may be null) hears of malformed attributes.
  void Read(const MSystem::SXMLDocument& options, S3DSceneComposer* reporter);
  void Write(MSystem::SXMLDocument& options) const;
};

struct S3DSceneComposer::SoundAssetOptions {
  static const MSystem::KEYWORD_ENTRY kAudioLoadModes[];
  static const MSystem::KEYWORD_ENTRY kMovieLoadModes[];
  static constexpr int64_t kAudioDefaultLoad = 2;
  static constexpr int32_t kAudioDefaultLine = 4;
  static constexpr int64_t kMovieDefaultLoad = 4;
  static constexpr int32_t kMovieDefaultLine = 2;

  explicit SoundAssetOptions(bool movie)
      : loadMode(movie ? kMovieDefaultLoad : kAudioDefaultLoad),
        volumeLine(movie ? kMovieDefaultLine : kAudioDefaultLine),
        isMovie(movie) {}

  int64_t loadMode;
  int32_t volumeLine;  // 0 to 31
  bool isMovie;

  void Read(const MSystem::SXMLDocument& options, S3DSceneComposer* reporter);
  void Write(MSystem::SXMLDocument& options) const;
  // The audio player's line mask: the line and the two fixed lines.
  uint32_t GetVolumeLineMask() const { return (1u << (static_cast<uint32_t>(volumeLine) & 31)) | 3u; }
};

// Strict attribute readers shared by the asset and document readers: each
// answers true and sets value when the attribute is present and well
// formed; a present, malformed one is reported through reporter (when
// given) with the element's name and answers false, value unchanged.
bool S3DReadAttrInteger(const MSystem::SXMLDocument& element, const char16_t* name, int64_t minimum, int64_t maximum,
                        int64_t& value, S3DSceneComposer* reporter);
bool S3DReadAttrHex(const MSystem::SXMLDocument& element, const char16_t* name, uint32_t& value,
                    S3DSceneComposer* reporter);
bool S3DReadAttrKeyword(const MSystem::SXMLDocument& element, const char16_t* name,
                        const MSystem::KEYWORD_ENTRY* table, int64_t& value, S3DSceneComposer* reporter);
// Flag words: every word must be a keyword of the table.
bool S3DReadAttrFlags(const MSystem::SXMLDocument& element, const char16_t* name, const MSystem::KEYWORD_ENTRY* table,
                      int64_t& value, S3DSceneComposer* reporter);

}  // namespace MirelGL
