// MGLOpenGLDefaultShader: the built-in shading program of the OpenGL
// device. One class builds three kinds (0 non-shading, 1 gouraud, 2 phong)
// from the GLSL library of mgl_opengl_default_shader_glsl.cpp, adapted at
// build time to the context's capabilities and the process-wide switches
// of mgl_opengl_options.h.
//
// Source assembly: every stage starts with a generated prefix, the version
// line followed by the switch text ("#define NAME 1\r\n" lines, in a fixed
// order); the fragment stage's prefix adds the fragment-only lines (the
// declaration of the render target array). The library pieces follow in
// the kind's order (kVertexPieces... in the .cpp).
//
// The options (max_light, max_bone, shadow-map count, morphing, instancing)
// are fixed once the program is built or loaded; the 23 attribute and 123
// uniform locations are looked up after either. GL work runs on the
// context's device thread.
#pragma once
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_default_uniforms.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DMaterial;
// A shadow map's light orientation (axes and ray), position (vLight),
// error gaps and projection terms.
using S3DShadowDescriptor = S3DRenderContextInterface::ShadowMapInfo;

class MGLOpenGLDefaultShader : public MGLOpenGLShaderProgram {
  ZSL_DECLARE_CLASS(MGLOpenGLDefaultShader, MGLOpenGLShaderProgram)
 public:
  enum Kind : int32_t { kindNonShading = 0, kindGouraud = 1, kindPhong = 2 };
  static constexpr uint32_t kAttributeCount = 23;
  // The uniforms by their GLSL names, in location order (the list of
  // mgl_opengl_default_uniforms.h).
#define MGL_DEFAULT_UNIFORM_ENUMERATOR(name) name,
  enum Uniform : int32_t { MGL_DEFAULT_SHADER_UNIFORMS(MGL_DEFAULT_UNIFORM_ENUMERATOR) uniformCount };
#undef MGL_DEFAULT_UNIFORM_ENUMERATOR
  static constexpr uint32_t kUniformCount = uniformCount;

  // What the build reads from the context (a test may fill its own).
  struct Capabilities {
    bool multitexture = false;   // entry-point sets
    bool bufferObjects = false;
    bool shaderPrograms = false;
    bool instancing = false;     // instanced-draw entry points
    bool multiVariantDraw = false;
    bool geometryShader = false;
    bool multipleRenderTargets = false;
    bool floatTexture = false;
    bool computeShader = false;
    bool cubeMap = false;
    uint32_t versionMajor = 0;
    int32_t maxDrawBuffers = 0;
    int32_t maxVertexAttributes = 0;
  };
  // The feature descriptor GetDefaultShaderFeatures fills.
  struct Features {
    uint32_t flags;
    int32_t boneLimit;
    int32_t lightLimit;
    int32_t shadowMapLimit;
  };

  explicit MGLOpenGLDefaultShader(MGLOpenGLContext* context);
  ~MGLOpenGLDefaultShader() override;

  static Capabilities CapabilitiesOf(const MGLOpenGLContext* context);

  // 0 success, -1 without the multitexture, buffer-object or GLSL entry
  // points (nothing changed), else the code of the last compile attempt.
  int32_t CreateShader(int32_t flags, S3DShaderBuildListener* listener);
  int32_t CreateShader(int32_t flags, const Capabilities& caps, S3DShaderBuildListener* listener);
  // The state and prefixes CreateShader starts its first attempt with;
  // false (nothing changed) without the entry-point sets.
  bool PreparePrefix(int32_t flags, const Capabilities& caps);

  // Appends at most one bone switch for the limit and lowers max_bone.
  void LimitBonePalette(MSystem::SArray<char>& text, uint32_t limit);
  // Fits morphing, instancing and the bone palette into the attribute count.
  void FitVertexAttributes(MSystem::SArray<char>& text, int32_t attributes);
  void LookUpLocations();

  int32_t GetProgramBinary(S3DShaderBinary* binary) override;
  int32_t LoadProgramBinary(const S3DShaderBinary* binary, S3DShaderBuildListener* listener) override;
  void DeclareUniform(const char16_t* name, int32_t type, int32_t count) override {
    MGLOpenGLShaderProgram::DeclareUniform(name, type, count);
  }
  // Forgets the material cache, unbinds the context's vertex buffers and
  // applies every custom uniform again.
  void InvalidateState() override;
  void Unbind() override { MGLOpenGLShaderProgram::Unbind(); }
  void ApplyCustomUniforms(bool force) override { MGLOpenGLShaderProgram::ApplyCustomUniforms(force); }
  // Unbinds the vertex buffers and leaves every texture slot.
  void ReleaseState() override;
  // The transforms go to their uniforms when the program is current.
  void SetPerspectiveView(const S4DFloatMatrix& matrix) override;
  void SetViewParameters(float a, float b, float viewScale) override;
  void SetModelView(const S4DFloatMatrix& matrix, bool invert) override;
  // 0, 1 -> 2, 3; 2..31 -> i + 3; above 0. Units 0, 1 and 4 are the
  // material texture's and the two shadow-map textures'.
  uint32_t GetTextureUnit(uint32_t index) override;
  virtual void SetCameraView(const S4DFloatMatrix& matrix);

  // ---- Render state (mgl_opengl_default_shader_state.cpp) ----
  // The setters that write uniforms do nothing while another program is
  // the context's current one, or off the context's device thread.
  // Options set by the renderers. Changing an override, or an option the
  // material state reads, forgets the material cache.
  void SetSmoothTextures(bool on) {
    if (on != m_bSmoothTextures) m_pLastAttribute = nullptr;
    m_bSmoothTextures = on;
  }
  bool GetSmoothTextures() const { return m_bSmoothTextures; }
  void SetDepthWrite(bool on) {
    if (on == m_bNoDepthWrite) m_pLastAttribute = nullptr;
    m_bNoDepthWrite = !on;
  }
  bool GetDepthWrite() const { return !m_bNoDepthWrite; }
  void SetForceToon(bool on) {
    if (on != m_bForceToon) m_pLastAttribute = nullptr;
    m_bForceToon = on;
  }
  bool GetForceToon() const { return m_bForceToon; }
  void SetOutlineAll(bool on) { m_bOutlineAll = on; }
  bool GetOutlineAll() const { return m_bOutlineAll; }
  void SetOutlineNever(bool on) { m_bOutlineNever = on; }
  bool GetOutlineNever() const { return m_bOutlineNever; }
  void SetInflate(bool on) { m_bInflate = on; }
  bool GetInflate() const { return m_bInflate; }
  void SetFullEmission(bool on) {
    if (on != m_bFullEmission) m_pLastAttribute = nullptr;
    m_bFullEmission = on;
  }
  bool GetFullEmission() const { return m_bFullEmission; }
  void SetOutlineColor(uint32_t color) { m_outlineColor = color; }
  const uint32_t* GetOutlineColor() const { return &m_outlineColor; }
  void SetOutlineWidth(float width, float offset) {
    m_outlineWidth = width;
    m_outlineOffset = offset;
  }
  float GetOutlineWidth() const { return m_outlineWidth; }
  float GetOutlineOffset() const { return m_outlineOffset; }
  // 0 from the material, 1 back, 2 front, 3 none.
  void SetCullModeOverride(int32_t mode);
  int32_t GetCullModeOverride() const { return m_cullOverride; }
  // 0 from the material, 1 test and write, 2 test only, 3 GREATER only,
  // others no test.
  void SetDepthModeOverride(int32_t mode);
  int32_t GetDepthModeOverride() const { return m_depthOverride; }
  // 0 from the material, else the blend mode (the context's kinds).
  void SetBlendModeOverride(int32_t mode);
  int32_t GetBlendModeOverride() const { return m_blendOverride; }

  // Selects the program and writes every uniform's initial value: 0, or 1
  // when the program cannot be made current (also off the device thread).
  int32_t BeginRendering();
  // The user whose values the program holds since it was last begun (null:
  // nobody's); a renderer finding another's applies its own again.
  const void* GetStateOwner() const { return m_pStateOwner; }
  void SetStateOwner(const void* owner) { m_pStateOwner = owner; }
  void SetEffectColor(const S3DColor* colors, int32_t transparency);
  // Eight light slots; fog volumes after the lights.
  void SetLights(const S3DLightEntry* entries, uint32_t count);
  // The slot of a light entry, -1 when it has none.
  int32_t GetLightSlotOf(uint32_t entry) const;
  // At most 12 maps on at most two distinct images (units 1 and 4, one
  // layer per map of an image); a map whose light has no slot, or a third
  // image's, is off. views: the view matrix each map's light view follows.
  void SetShadowMaps(uint32_t count, const int32_t* lights, const S3DShadowDescriptor* descriptors,
                     MGLImageObject* const* images, const S4DFloatMatrix* views);
  const int32_t* GetShadowMapLights() const { return m_shadowLights; }
  void SetFog(float nearZ, float farZ, uint32_t color);
  void EnableFog(bool on);
  // The outline pass's colours and border offset, or back to the main pass.
  void SetOutlinePass(float depth, bool on, const S3DColor* source, S3DMaterial* material);
  // A material's attribute (the back one with back) as uniforms and GL
  // state: effective flags = forced | (flags & ~mask), the same for the
  // second word. A repeated attribute with the same flags makes no call.
  void SetMaterial(S3DMaterial* material, bool back, uint32_t mask, uint32_t mask2, uint32_t forced,
                   uint32_t forced2);
  // Filters and wrap of the texture bound to target.
  void SetTextureFilter(bool linear, bool mipmap, bool repeat, uint32_t target);
  // The material texture slot: bound on the unit when flagged, else off.
  void* SetMaterialTexture(MGLImageObject* image, uint32_t unit, bool on, uint32_t flags, uint32_t flags2);
  // Global maps the material flags may ask for; kind + 1 is kept (0
  // without an image). The environment matrix becomes F M F with
  // F = diag(1, -1, 1). A changed map forgets the material cache.
  void SetEnvironmentMap(MGLImageObject* image, uint8_t kind, const S3DFloatMatrix& matrix);
  void SetRefractionMap(MGLImageObject* image, uint8_t kind, float ratio);
  void SetViewportDepthMap(MGLImageObject* image) {
    if (image != m_pViewportDepthImage) m_pLastAttribute = nullptr;
    m_pViewportDepthImage = image;
  }
  const S3DFloatMatrix& GetEnvironmentMatrix() const { return m_envMatrix; }
  int32_t GetEnvironmentKind() const { return m_envKind; }
  int32_t GetRefractionKind() const { return m_refractKind; }
  // The ten texture slots in binding order, and the unit a slot holds (-1
  // when it is off).
  enum TextureSlot : uint32_t {
    slotMaterial,
    slotEnvironment,
    slotRefraction,
    slotViewportDepth,
    slotLuminous,
    slotAlpha,
    slotNormal,
    slotHeight,
    slotSpecular,
    slotGlobalAO,
    kTextureSlots
  };
  int32_t GetSlotUnit(uint32_t slot) const { return slot < kTextureSlots ? m_slots[slot].unit : -1; }
  // The texture index (GetTextureUnit's argument) after the last slot the
  // material last applied bound: where other users' units begin.
  // A mesh's vertex texture on unit GetTextureUnit(GetTextureCount()),
  // sampled nearest and clamped, with its rows as uniforms (a row r as
  // r / height). false, the unit's record cleared, when the image has no
  // texture. instanced: each instance reads its own morph weights and bone
  // matrices.
  bool SetVertexTexture(const MGLOpenGLVertexBuffer::MeshSlot& slot, MGLImageObject* image, bool instanced);
  // Unbinds the vertex texture, morphing and bone instances off.
  void ReleaseVertexTexture();
  uint32_t GetFirstFreeTextureIndex() const { return m_firstFreeTextureIndex; }
  const S4DFloatMatrix& GetPerspectiveCopy() const { return m_perspective; }
  const S4DFloatMatrix& GetCameraCopy() const { return m_camera; }
  const S4DFloatMatrix& GetModelViewCopy() const { return m_modelView; }
  float GetViewScale() const { return m_viewParameters[2]; }

  // ---- Vertex streams and draws (mgl_opengl_default_shader_draw.cpp) ----
  // Draws client arrays: positions and normals four floats a vertex
  // (stride 16), coordinates two floats, one colour pair a vertex, 32-bit
  // indices. Missing normals of triangles come from the render buffer's
  // face-normal operation (positions serve points, lines and indexed
  // strips), missing coordinates read the positions, missing colours are
  // white with a black addend. Flag 0x400 with coordinates streams texture
  // axes made from them. 0, 3 without positions or with
  // an index past the vertices, 1 while another program is current or off
  // the device thread (nothing drawn).
  int32_t DrawPrimitiveArrays(uint32_t flags, int32_t kind, uint32_t indexCount, uint32_t vertexCount,
                              const S4DFloatVector* positions, const S4DFloatVector* normals, const float* texCoords,
                              const S3DColor* colors, const uint32_t* indices);
  // Client-array setters for the low-level renderers; null disables the
  // attribute. Each first unbinds the context's vertex buffer.
  void SetPositionArray(const S4DFloatVector* positions);
  void SetNormalArray(const S4DFloatVector* normals);
  void SetTexCoordArray(const float* texCoords);
  void SetColorArrays(const S3DColor* colors);
  // Disables every attribute array this shader enabled.
  void DisableVertexStreams();
  // count colour pairs {0xFFFFFFFF, 0}; null when they cannot be had.
  const S3DColor* GetDefaultVertexColors(uint32_t count);
  // The low 16 bits of each index in a scratch grown in blocks of 256;
  // null when it cannot be had.
  const uint16_t* ConvertIndicesTo16(const uint32_t* indices, uint32_t count);
  uint32_t GetEnabledAttributes() const { return m_enabledAttributes; }

  // Draws meshes [first, end) of a render buffer (end -1: all) from its GL
  // copy: each mesh's transform after the given one, colours combined,
  // outline pass before and back-face pass with inverted normals, then the
  // mesh. Deformation on the GPU where the program can (bones within
  // max_bone from the first used group, at most two active morph targets,
  // meshes in a vertex texture in vertex-texture mode), else on the
  // processor through the buffer's ProcessBatchOnCPU. Entries of kind -1
  // draw the meshes of the render buffer (or render variant buffer) they
  // name, once per instance.
  // flags: material shading bits forced on in every batch; options: bits
  // masked off; image: drawn in place of each batch's material texture
  // (textured whatever the material says); variant: the buffer's variant
  // (CreateVariantBuffer) applied first: its enabled meshes, materials,
  // bones and morph applications.
  // 0, or 1 when the buffer's GL copy cannot be made, the variant is not
  // one of the buffer's, another program is current or the caller is not
  // on the device thread. Meshes that cannot be drawn are counted
  // (GetSkippedBatches).
  int32_t DrawRenderBuffer(const S4DFloatMatrix& transform, const S3DColor* colors, int32_t transparency,
                           S3DRenderBuffer* buffer, int32_t first, int32_t end, uint32_t flags = 0,
                           MGLImageObject* image = nullptr, S3DVertexVariantBuffer* variant = nullptr,
                           uint32_t options = 0);
  uint32_t GetSkippedBatches() const { return m_skippedBatches; }
  // Instance records of the next batches (count 0: none): with instancing
  // compiled in one instanced call draws them all, else one draw per
  // instance with its transform and colours. Null matrices are identities.
  // Entries of kind -1 of a render buffer set them for the meshes they name.
  // variants (null: none): each instance's own bones and morph
  // application, read by meshes drawn from a vertex texture; without them
  // every instance takes the draw's variant or the mesh's own.
  void SetInstanceList(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count,
                       S3DVertexVariantBuffer* const* variants = nullptr) {
    m_pInstanceMatrix = matrices;
    m_pInstanceColor = colors;
    m_instanceCount = count;
    m_pInstanceVariants = variants;
  }
  S3DVertexVariantBuffer* const* GetInstanceVariants() const { return m_pInstanceVariants; }
  // The rows of instances [first, first + count) of the bound vertex
  // texture: each one's four largest active morph targets (weights, then
  // indices: two texels) from the first free row, and its bone matrices
  // (three texels a bone: rotation row and translation) one row each from
  // the bone matrix area. An instance without a variant takes the mesh's
  // own state. Instances past the texture's rows are not written.
  void SetInstanceMorphWeights(const MGLOpenGLVertexBuffer::MeshSlot& slot, uint32_t mesh, uint32_t first,
                               uint32_t count);
  void SetInstanceBoneMatrices(const MGLOpenGLVertexBuffer::MeshSlot& slot, uint32_t mesh, uint32_t first,
                               uint32_t count);
  uint32_t GetInstanceCount() const { return m_instanceCount; }

  // One level-of-detail entry of a batch: its index data and count (null
  // when the level is absent).
  struct LevelOfDetail {
    const void* indices;
    uint32_t count;
  };
  // The entry a batch draws: 0 its base indices, else 1-4. A fixed level
  // (>= 0) takes entry level + 1; automatic (-1) takes floor(depth / (view
  // scale x distance x w)) of the combined transform's translation seen by
  // the camera, where a zero or non-finite quotient means the base. Above 4
  // is 4; an absent entry falls back to the nearest lower present one.
  static int32_t SelectLevelOfDetail(const LevelOfDetail levels[5], int32_t fixedLevel, float levelDistance,
                                     const S4DFloatMatrix& combined, const S4DFloatMatrix& camera, float viewScale);

  // The feature descriptor of the default programs from the switches.
  static void GetDefaultShaderFeatures(Features* features);

  // Appends "#define NAME 1\r\n".
  static void AppendSwitch(MSystem::SArray<char>& text, const char* name);
  static void AppendText(MSystem::SArray<char>& text, const char* s);

  // ---- Readings ----
  int32_t GetMaxLight() const { return m_maxLight; }
  uint32_t GetMaxBone() const { return m_maxBone; }
  uint32_t GetShadowMapCount() const { return m_shadowMapCount; }
  bool IsMorphing() const { return m_morphing; }
  bool IsInstancing() const { return m_instancing; }
  bool IsVertexTextureMode() const { return m_vertexTexture; }
  bool IsShadowDepthPrepared() const { return m_preparedShadowDepth; }
  // NUL-terminated prefixes of the last attempt.
  const char* GetVertexPrefix() const { return m_prefixV.GetData(); }
  const char* GetFragmentPrefix() const { return m_prefixF.GetData(); }
  int32_t GetAttributeLocation(uint32_t i) const { return i < kAttributeCount ? m_attributes[i] : -1; }
  int32_t GetUniformLocation(uint32_t i) const { return i < kUniformCount ? m_uniformLocations[i] : -1; }
  // Whether text holds name as a whole identifier.
  static bool NamesIdentifier(const char* text, const char* name);
  // Whether a default GLSL piece names the uniform: linking reports a
  // listed uniform that a program lacks and no piece names.
  static bool IsPieceUniform(const char* name);
  // Index of a name in the lookup orders, -1 when not there.
  static int32_t AttributeIndexOf(const char* name);
  static int32_t UniformIndexOf(const char* name);
  static const char* const kAttributeNames[kAttributeCount];
  static const char* const kUniformNames[kUniformCount];

 protected:
  void RebuildPrefixes();
  int32_t CompileKind(S3DShaderBuildListener* listener);

  int32_t m_kind = kindNonShading;
  int32_t m_maxLight = 8;
  uint32_t m_maxBone = 16;
  uint32_t m_shadowMapCount = 12;
  bool m_morphing = true;
  bool m_instancing = false;
  bool m_vertexTexture = false;
  bool m_preparedShadowDepth = false;
  bool m_linkGeometry = false;
  uint32_t m_versionLevel = 0;
  MSystem::SArray<char> m_versionLine;
  MSystem::SArray<char> m_switches;
  MSystem::SArray<char> m_fragmentOnly;
  MSystem::SArray<char> m_prefixV;
  MSystem::SArray<char> m_prefixF;
  int32_t m_attributes[kAttributeCount];
  int32_t m_uniformLocations[kUniformCount];

 private:
  const void* m_pStateOwner = nullptr;
  // Cached uniform writes: a value is written only when it differs from
  // the last one written (any value after ForgetUniforms).
  bool Changed(int32_t index, const float* values, uint32_t n);
  // Whether this is the context's current program and the caller is on its
  // device thread (true without a context): the state setters and draws do
  // nothing otherwise.
  bool IsCurrent();
  // Each write is checked under the GL function and the uniform's name; an
  // index outside the list, or a uniform the program lacks, writes nothing.
  void Write1i(int32_t index, int32_t value);
  void Write1f(int32_t index, float value);
  void Write2f(int32_t index, float a, float b);
  void Write3f(int32_t index, float a, float b, float c);
  void WriteColor(int32_t index, uint32_t color);
  void ForgetUniforms();
  void UnbindUnit(uint32_t unit);
  void WriteShadowEnables(bool allOff);
  void ReleaseTextureSlots();
  void UnbindVertexBuffer();
  void Stream(uint32_t attribute, int32_t size, uint32_t type, bool normalized, int32_t stride, const void* pointer,
              uint32_t divisor = 0);
  // The bone-weight streams and palette of a mesh skinned on the GPU, or
  // none (u_nBoneCount 0).
  // firstBone: the first palette entry written (a multiple of four).
  void UploadBones(const S3DRenderBuffer::RenderEntry& mesh, const MGLOpenGLVertexBuffer::MeshSlot& slot,
                   uint32_t firstBone, bool on);
  // Arrays the processor made, written over the mesh's base arrays in the
  // GL copy (marked there); false when they do not fit its space.
  bool UploadProcessedVertices(MGLOpenGLVertexBuffer::GLResource& record, const MGLOpenGLVertexBuffer::MeshSlot& slot,
                               const S3DRenderBuffer::RenderEntry& mesh, uint32_t index,
                               const S3DRenderBuffer::ProcessedArrays& arrays);
  // The recorded base arrays again where processed ones were written.
  bool RestoreBaseVertices(MGLOpenGLVertexBuffer::GLResource& record, const MGLOpenGLVertexBuffer::MeshSlot& slot,
                           const S3DRenderBuffer::RenderEntry& mesh, uint32_t index);
  // A stream at an offset of the bound vertex buffer (always enabled).
  void StreamAt(uint32_t attribute, int32_t size, uint32_t type, bool normalized, int32_t stride, uint64_t offset,
                uint32_t divisor = 0);
  // The instance records into the GL copy's instance buffer and their
  // streams (divisor 1), or the one identity instance without a list;
  // false when the records cannot be had (nothing drawn).
  bool SetInstanceData(MGLOpenGLVertexBuffer::GLResource& record);
  // One draw of the streams set, per instance list as SetInstanceList says.
  void DrawBatch(const S3DRenderBuffer::RenderEntry& mesh, MGLOpenGLVertexBuffer::GLResource& record,
                 uint64_t indexOffset, uint32_t indexCount);
  void DrawMesh(const S3DRenderBuffer::RenderEntry& mesh, const MGLOpenGLVertexBuffer::MeshSlot& slot,
                MGLOpenGLVertexBuffer::GLResource& record, int32_t baseTarget, int32_t morphTarget,
                uint64_t indexOffset, uint32_t indexCount);
  // Binds the image's texture on unit for the slot (the unit left active),
  // or releases the slot: the record, or null.
  MGLOpenGLTextureBuffer::GLResource* BindSlot(uint32_t slot, MGLImageObject* image, uint32_t unit, bool on,
                                               MGLImageRect* rect);
  void ReleaseSlot(uint32_t slot);
  // The slots after the material texture, from the first free unit index.
  void BindMaterialSlots(S3DMaterial* material, bool back, uint32_t F, uint32_t F2);

  struct CachedUniform {
    float v[4];
    bool valid;
  };
  CachedUniform m_cache[kUniformCount] = {};
  // Options.
  bool m_bSmoothTextures = true;
  bool m_bNoDepthWrite = false;
  bool m_bForceToon = false;
  bool m_bOutlineAll = false;
  bool m_bOutlineNever = false;
  bool m_bInflate = false;
  bool m_bFullEmission = false;
  uint32_t m_outlineColor = 0;
  float m_outlineWidth = 0.0f;
  float m_outlineOffset = 1.0f;
  int32_t m_cullOverride = 0;
  int32_t m_depthOverride = 0;
  int32_t m_blendOverride = 0;
  // Material cache.
  const void* m_pLastAttribute = nullptr;
  // The image drawn in place of the material texture, and the one the
  // material cache holds.
  MGLImageObject* m_pTextureOverride = nullptr;
  MGLImageObject* m_pLastOverride = nullptr;
  S3DSurfaceAttribute m_lastAttribute;  // the values last applied
  uint32_t m_lastFlags = 0;
  uint32_t m_lastFlags2 = 0;
  // The textures of the material last applied (a texture replaced in the
  // material applies it again).
  struct AppliedTexture {
    MGLImageObject* image;
    uint32_t flags;
    float application;
    float parameter;
    bool operator==(const AppliedTexture&) const = default;
  };
  AppliedTexture m_lastTextures[textureMaxCount] = {};
  bool m_bMaterialCleared = true;
  bool m_bShadowsOff = false;
  float m_shadeWrap = -1.0f;
  // Effect colour cache (bit 31 set: nothing written yet).
  uint32_t m_effectMul = 0x80000000u;
  uint32_t m_effectAdd = 0x80000000u;
  int32_t m_effectTransparency = -1000;
  // Lights and shadow maps.
  MSystem::SArray<int32_t> m_lightSlots;
  int32_t m_shadowLights[12];
  // Vertex streams.
  uint32_t m_enabledAttributes = 0;
  uint32_t m_skippedBatches = 0;  // bit i: attribute i of the lookup order
  MSystem::SArray<S4DFloatVector> m_faceNormals;
  S3DRenderBuffer::MorphArrays m_morphArrays;  // texture axes of client draws
  MSystem::SArray<S3DColor> m_defaultColors;
  MSystem::SArray<uint16_t> m_indices16;
  MSystem::SArray<float> m_instanceRecords;
  const S4DFloatMatrix* m_pInstanceMatrix = nullptr;
  const S3DColor* m_pInstanceColor = nullptr;
  uint32_t m_instanceCount = 0;
  S3DVertexVariantBuffer* const* m_pInstanceVariants = nullptr;
  // The vertex-texture mesh being drawn: its slot and index, and whether
  // its instances read their own rows (drawn in chunks of the area).
  const MGLOpenGLVertexBuffer::MeshSlot* m_pTextureSlot = nullptr;
  uint32_t m_textureMesh = 0;
  bool m_textureInstances = false;
  MSystem::SArray<float> m_vertexRows;
  // A render variant buffer's instances drawn through a kind -1 entry.
  MSystem::SArray<S4DFloatMatrix> m_nestedMatrices;
  MSystem::SArray<S3DColor> m_nestedColors;
  MSystem::SArray<S3DVertexVariantBuffer*> m_nestedVariants;
  MSystem::SArray<S3DFloatMatrix> m_boneScratch;
  MSystem::SArray<S3DFloatVector> m_offsetScratch;
  uint32_t m_nesting = 0;  // render buffers drawn through kind -1 entries
  uint32_t m_firstFreeTextureIndex = 0;
  // This program's own number for the GL copies' vertex-array records.
  uint64_t m_serial;
  int32_t m_vertexTextureUnit = -1;  // bound vertex texture's unit
  bool m_inVertexArray = false;   // a mesh's vertex array is bound
  bool m_streamsCurrent = false;  // and holds the mesh's streams
  // Texture slots.
  struct SlotState {
    MGLImageObject* image = nullptr;
    void* record = nullptr;
    int32_t unit = -1;
  };
  SlotState m_slots[kTextureSlots];
  MGLImageObject* m_pEnvImage = nullptr;
  int32_t m_envKind = 0;
  S3DFloatMatrix m_envMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  MGLImageObject* m_pRefractImage = nullptr;
  int32_t m_refractKind = 0;
  float m_refractRatio = 0.0f;
  MGLImageObject* m_pViewportDepthImage = nullptr;
  // Copies of the transforms, view parameters.
  S4DFloatMatrix m_perspective{};
  S4DFloatMatrix m_camera{};
  S4DFloatMatrix m_modelView{};
  float m_viewParameters[3] = {0.0f, 0.0f, 1.0f};
};

// One past the largest of count indices (0 without any): the vertices an
// indexed draw reads.
uint64_t IndexSpan(const uint32_t* indices, uint32_t count);

// The GLSL library: one plain text piece per role.
namespace default_glsl {
enum Piece : uint32_t {
  phongSwitch,
  vertexHeader,
  fragmentHeader,
  commonBlock,
  vertexBlock,
  textureBlock,
  lightingBlock,
  shadowBlock,
  effectBlock,
  phongVertexMain,
  gouraudVertexMain,
  phongFragmentMain,
  gouraudFragmentMain,
  geometryStage,
  pieceCount
};
extern const char* const kPieces[pieceCount];
}  // namespace default_glsl

}  // namespace MirelGL
