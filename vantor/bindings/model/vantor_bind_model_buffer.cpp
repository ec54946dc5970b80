// ModelBuffer: a model in memory, its files, libraries, bones and markers.
//
// The receiver resolves as a vertex buffer first (two ZSLObject bases) and
// must be a model buffer. Libraries, bones and markers are the buffer's:
// the objects handed out refer to them without owning them and are cleared
// when the buffer goes. Files are the script's own, served for the call by
// an SVantorFile (neither closed nor moved); saving writes a temporary file
// that replaces the target only on success (the engine's rule).
#include <cstring>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_engine_file.h"
#include "system/s_str_sort_object_array.h"

namespace Vantor::Binding {

using MirelGL::S3DMatrix;
using MirelGL::S3DModelBuffer;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kMatrixBytes = 72;
constexpr int64_t kVectorBytes = 24;
constexpr int64_t kSizeBytes = 4;
static_assert(sizeof(S3DMatrix) == kMatrixBytes && sizeof(S3DVector) == kVectorBytes);

template <class Call>
void WithModel(LContext& context, Call call) {
  LNativeArguments arguments(context);
  auto buffer = ResolveThis<MirelGL::S3DVertexBufferInterface>(arguments);
  if (!buffer) return;
  if (!buffer->IsKindOf(&S3DModelBuffer::m_RuntimeClass)) {
    ThrowNull(context);
    return;
  }
  call(arguments, *static_cast<S3DModelBuffer*>(buffer.object));
}

// An optional Pointer: null when missing or too short.
uint8_t* Optional(LNativeArguments& arguments, int64_t bytes) {
  if (!arguments.PeekObject(arguments.m_next)) {
    arguments.m_next++;
    return nullptr;
  }
  return arguments.NextPointer(bytes);
}

}  // namespace

void Quillon4_ModelBuffer_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  if (self) self->AttachOwned(static_cast<MirelGL::S3DRenderBufferInterface*>(new S3DModelBuffer));
}

void Quillon4_ModelBuffer_loadModel(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    const LString path = arguments.NextString();
    const LString type = arguments.NextString();
    ReturnBoolean(context, model.LoadModel(path.c_str(), type.c_str()) == 0);
  });
}

void Quillon4_ModelBuffer_readModel(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    std::shared_ptr<LPureFile> file = NextFile(context, arguments);
    if (!file) return;
    const LString type = arguments.NextString();
    SVantorFile served(std::move(file));
    ReturnBoolean(context, model.ReadModel(&served, type.c_str()) == 0);
  });
}

void Quillon4_ModelBuffer_saveModel(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    const LString path = arguments.NextString();
    const LString type = arguments.NextString();
    const LString imageType = arguments.NextString();
    ReturnBoolean(context, model.SaveModel(path.c_str(), type.c_str(), imageType.c_str()) == 0);
  });
}

void Quillon4_ModelBuffer_writeModel(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    std::shared_ptr<LPureFile> file = NextFile(context, arguments);
    if (!file) return;
    const LString type = arguments.NextString();
    const LString imageType = arguments.NextString();
    SVantorFile served(std::move(file));
    ReturnBoolean(context, model.WriteModel(&served, type.c_str(), imageType.c_str()) == 0);
  });
}

void Quillon4_ModelBuffer_getTextureLibrary(LContext& context) {
  WithModel(context, [&](LNativeArguments&, S3DModelBuffer& model) {
    ReturnEngineObject(context, u"Quillon4.TextureLibrary", &model.GetTextureLibrary());
  });
}

void Quillon4_ModelBuffer_getMaterialLibrary(LContext& context) {
  WithModel(context, [&](LNativeArguments&, S3DModelBuffer& model) {
    ReturnEngineObject(context, u"Quillon4.MaterialLibrary", &model.GetMaterialLibrary());
  });
}

void Quillon4_ModelBuffer_getPoseLibrary(LContext& context) {
  WithModel(context, [&](LNativeArguments&, S3DModelBuffer& model) {
    ReturnEngineObject(context, u"Quillon4.ModelPoseLibrary", &model.GetPoseLibrary());
  });
}

void Quillon4_ModelBuffer_getBoneAs(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    const LString name = arguments.NextString();
    ReturnEngineObject(context, u"Quillon4.ModelBone", model.GetBoneAs(name.c_str()));
  });
}

void Quillon4_ModelBuffer_getBoneIdentityOf(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    auto bone = ResolveArg<MirelGL::S3DModelBoneSpace>(arguments);
    if (!bone) {
      ThrowNull(context);
      return;
    }
    // Null for a bone of another buffer.
    const MSystem::SStrSortElement* entry = model.GetBoneIdentityOf(bone.object);
    if (!entry) {
      ReturnNull(context);
      return;
    }
    ReturnText(context, LString(entry->m_strTag.GetString(), entry->m_strTag.GetTextLength()));
  });
}

void Quillon4_ModelBuffer_getMarkerCount(LContext& context) {
  WithModel(context, [&](LNativeArguments&, S3DModelBuffer& model) { ReturnInteger(context, model.GetMarkerCount()); });
}

void Quillon4_ModelBuffer_getMarkerIdentityAt(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    const uint32_t index = uint32_t(arguments.NextInt32());
    const char16_t* name = index < model.GetMarkerCount() ? model.GetMarkerIdentityAt(index) : nullptr;
    if (name)
      ReturnText(context, name);
    else
      ReturnNull(context);
  });
}

void Quillon4_ModelBuffer_getMarkerAt(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    const uint32_t index = uint32_t(arguments.NextInt32());
    ReturnEngineObject(context, u"Quillon4.ModelMarker", index < model.GetMarkerCount() ? model.GetMarkerAt(index) : nullptr);
  });
}

void Quillon4_ModelBuffer_getMarkerAs(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    const LString name = arguments.NextString();
    ReturnEngineObject(context, u"Quillon4.ModelMarker", model.GetMarkerAs(name.c_str()));
  });
}

void Quillon4_ModelBuffer_calcMarkerMatrix(LContext& context) {
  WithModel(context, [&](LNativeArguments& arguments, S3DModelBuffer& model) {
    uint8_t* sizeOut = Optional(arguments, kSizeBytes);
    uint8_t* matrixOut = Optional(arguments, kMatrixBytes);
    auto marker = ResolveArg<MirelGL::S3DModelData::MarkerInfo>(arguments);
    if (!marker) {
      ThrowNull(context);
      return;
    }
    const uint8_t* baseMatrix = Optional(arguments, kMatrixBytes);
    const uint8_t* basePosition = Optional(arguments, kVectorBytes);
    // Identity and origin where no base is given.
    S3DMatrix m;
    S3DVector p{0, 0, 0};
    if (baseMatrix) std::memcpy(static_cast<void*>(&m), baseMatrix, kMatrixBytes);
    if (basePosition) std::memcpy(static_cast<void*>(&p), basePosition, kVectorBytes);
    S3DVector position{0, 0, 0};
    float size = 0.0f;
    // The landed order: (position, radius, matrix, position base, marker).
    model.CalcMarkerMatrix(position, size, m, p, marker.object);
    if (sizeOut) std::memcpy(sizeOut, &size, kSizeBytes);
    if (matrixOut) std::memcpy(matrixOut, static_cast<const void*>(&m), kMatrixBytes);
    ReturnCopy(context, &position, kVectorBytes);
  });
}

}  // namespace Vantor::Binding
