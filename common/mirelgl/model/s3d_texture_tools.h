// Texture image conversions and environment texture rendering: normal maps
// from height images and back, latitude-longitude panoramas from cube maps,
// hemisphere pairs from panoramas, and the per-pixel panorama resampling
// that renders skybox cells and octahedral maps.
//
// Directions: a panorama's top row looks along -Y, its bottom row along
// +Y; column u looks along atan2(-z, x) = u / width * 2 pi.
//
// Cube faces: frame k of a cube image (0 to 5) looks along -X, -Y, -Z, +X,
// +Y, +Z. g_s3dCubeFaces fixes for each face the direction of its columns
// (across) and of its rows (down): the texel at column c, row r of a face
// of size s looks along axis * s/2 + across * (c - s/2) + down * (r - s/2).
// The skybox cells, cube map conversion and the model's cube mesh all use
// this one table, so a skybox cell is the image of its cube face.
//
// Images given as sources are only read; a target is (re)created. A target
// that is also a source is refused.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_geometry.h"

namespace MirelGL {

class MGLImageObject;

struct S3DCubeFace {
  float axis[3];
  float across[3];
  float down[3];
};
extern const S3DCubeFace g_s3dCubeFaces[6];

// The face's matrix M (row r = across_r, down_r, axis_r) taking (c - s/2,
// r - s/2, s/2) to the texel's direction.
void mglCubeFaceMatrix(int32_t face, float m[9]);

// The target becomes a 32-bit normal map (format 0x4000001) of the height
// image's grey levels, tiling at the edges; null for a null or shared
// image, or when an image cannot be made or locked.
MGLImageObject* MakeNormalMapFromBump(MGLImageObject* target, MGLImageObject* height, float scale);
// The target becomes an 8-bit grey height image (format 2) integrating the
// normal map's slopes, stretched to 0..255; null below 24 bits a pixel and
// for the cases above.
MGLImageObject* MakeBumpFromNormalMap(MGLImageObject* target, MGLImageObject* normalMap);
// The target becomes a width x height panorama (format 1, 32 bits) of the
// cube image's six frames. 0; 1 when a face cannot be locked or is not 32
// bits a pixel, or the target cannot be made; 3 for null images, a
// size below 1 or above 16384.
int32_t MakePanoramaFromCubeMap(int32_t width, MGLImageObject* target, int32_t height, MGLImageObject* cube);
// The target becomes n x 2n: the upper hemisphere (looking along -Y) above
// the lower one, turned by rotation degrees. 0; 1 when the panorama is not
// 32 bits a pixel (or cannot be read) or n is below 2; 3 for null images
// or n above 16384.
int32_t MakeHemispheresFromPanorama(int32_t n, MGLImageObject* target, double rotation, MGLImageObject* panorama);

// The panorama's bilinear colour along the unit direction (x, y, z); 0 for
// a null or unlockable image.
uint32_t SamplePanorama(MGLImageObject* panorama, const float direction[3]);
// Sets every pixel of the region (inside the target) to the panorama's
// colour along M (x0 + j - cx, y0 + i - cy, cz). 0; 1 when an image cannot
// be locked.
int32_t RenderEnvironmentFace(MGLImageObject* target, const MGLImageRect& region, const float m[9],
                              const float centre[3], MGLImageObject* panorama);
// The target becomes 4a x 2a in the panorama's format: the four side faces
// in the lower row, -Y and +Y in the upper row (cells at a and 3a); rects
// receives each cube face's texel rectangle. 0; 1 when the panorama cannot
// be read or the target made; 3 for null images, a below 2 or 4a above
// 16384.
int32_t RenderSkyboxTexture(MGLImageObject* target, MGLImageRect rects[6], double rotation, int32_t a,
                            MGLImageObject* panorama);
// The target becomes the b x b octahedral map of the panorama: the centre
// looks along -Y, the edge midpoints along the horizon, the corners along
// +Y. 0; 1 when the panorama cannot be read or the target made; 3 for null
// images, b below 2 or above 16384.
int32_t RenderOctahedralTexture(MGLImageObject* target, int32_t b, MGLImageObject* panorama);

}  // namespace MirelGL
