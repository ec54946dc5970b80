// The render context's ray-tracing state: options, distances, the three
// scenes with the shadow and secondary group lists, progress, the cancel
// request and the row claims (the flags themselves are rowClaims).
//
// Threads: the claim flags are taken with an atomic exchange; the cursor
// is only a hint; progress and the cancel request are relaxed atomics.
#pragma once
#include <atomic>
#include <cstdint>

#include "zsl/zgl_rect.h"

struct ZGLObjectGroup;

struct ZGLRayScene {
  ZGLObjectGroup* groups;
  int32_t objectCount;
};

struct ZGLGroupList {
  ZGLObjectGroup** entries;
  void* owned;  // a worker's own copy (context heap), or null
  int32_t count;
};

struct ZGLRayContextState {
  float shadowDistance;
  float secondaryDistance;
  int32_t recursionDepth;
  int32_t extraHits;
  float shadowFade;
  ZGLRayScene shadow;
  ZGLGroupList shadowList;
  ZGLRayScene secondary;
  ZGLGroupList secondaryList;
  ZGLRayScene background;
  std::atomic<uint32_t> traced;
  std::atomic<uint32_t> cancel;
  int32_t claimCursor;
  ZGL_RECT claimRect;
  // Per-pixel lighting of the primitive being drawn (set by the set-up and
  // the mesh drawer): its material, face vector (plane normal and offset),
  // the primitive and the polygon index rays must not hit again.
  const void* litMaterial;
  alignas(16) float faceVector[4];
  const void* currentPrimitive;
  int32_t polygonIndex;
};
