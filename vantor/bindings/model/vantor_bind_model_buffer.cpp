// ModelBuffer: a model in memory, its files, libraries, bones and markers.
//
// The receiver resolves through its vertex buffer part and must be a model
// buffer (vantor_model_buffer_receiver.h). Libraries, bones and markers are
// the buffer's: the objects handed out refer to them without owning them
// and are cleared when the buffer goes. Files are the script's own, served
// for the call by an SVantorFile (neither closed nor moved); saving writes
// a temporary file that replaces the target only on success (the engine's
// rule). No lock, as in the Kavren model natives: a model buffer is a
// script-made object whose calls the script orders.
#include <cstring>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_str_sort_object_array.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_engine_file.h"

#include "openings/quillon4_ModelBuffer.h"

namespace Vantor::Binding::ModelBufferBody {

using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kMatrixBytes = 72;
constexpr int64_t kVectorBytes = 24;
constexpr int64_t kSizeBytes = 4;
static_assert(sizeof(S3DMatrix) == kMatrixBytes && sizeof(S3DVector) == kVectorBytes);

// An optional Pointer: null when missing or too short.
uint8_t* Optional(LNativeArguments& arguments, int64_t bytes) {
  if (!arguments.PeekObject(arguments.m_next)) {
    arguments.m_next++;
    return nullptr;
  }
  return arguments.NextPointer(bytes);
}

}  // namespace

bool loadModel(LContext&, Self& model, const LString& path, const LString& type) {
  return model.LoadModel(path.c_str(), type.c_str()) == 0;
}

// Hand: a File argument is read by NextFile.
void readModel(LContext& context, Self& model, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  const LString type = arguments.NextString();
  SVantorFile served(std::move(file));
  ReturnBoolean(context, model.ReadModel(&served, type.c_str()) == 0);
}

bool saveModel(LContext&, Self& model, const LString& path, const LString& type, const LString& imageType) {
  return model.SaveModel(path.c_str(), type.c_str(), imageType.c_str()) == 0;
}

// Hand: a File argument is read by NextFile.
void writeModel(LContext& context, Self& model, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  const LString type = arguments.NextString();
  const LString imageType = arguments.NextString();
  SVantorFile served(std::move(file));
  ReturnBoolean(context, model.WriteModel(&served, type.c_str(), imageType.c_str()) == 0);
}

void getTextureLibrary(LContext& context, Self& model) {
  ReturnEngineObject(context, u"Quillon4.TextureLibrary", &model.GetTextureLibrary());
}

void getMaterialLibrary(LContext& context, Self& model) {
  ReturnEngineObject(context, u"Quillon4.MaterialLibrary", &model.GetMaterialLibrary());
}

void getPoseLibrary(LContext& context, Self& model) {
  ReturnEngineObject(context, u"Quillon4.ModelPoseLibrary", &model.GetPoseLibrary());
}

void getBoneAs(LContext& context, Self& model, const LString& name) {
  ReturnEngineObject(context, u"Quillon4.ModelBone", model.GetBoneAs(name.c_str()));
}

void getBoneIdentityOf(LContext& context, Self& model, MirelGL::S3DModelBoneSpace& bone) {
  // Null for a bone of another buffer.
  const MSystem::SStrSortElement* entry = model.GetBoneIdentityOf(&bone);
  if (!entry) return ReturnNull(context);
  ReturnText(context, LString(entry->m_strTag.GetString(), entry->m_strTag.GetTextLength()));
}

int64_t getMarkerCount(LContext&, Self& model) { return model.GetMarkerCount(); }

void getMarkerIdentityAt(LContext& context, Self& model, int32_t index) {
  const char16_t* name = uint32_t(index) < model.GetMarkerCount() ? model.GetMarkerIdentityAt(uint32_t(index)) : nullptr;
  if (name)
    ReturnText(context, name);
  else
    ReturnNull(context);
}

void getMarkerAt(LContext& context, Self& model, int32_t index) {
  ReturnEngineObject(context, u"Quillon4.ModelMarker",
                     uint32_t(index) < model.GetMarkerCount() ? model.GetMarkerAt(uint32_t(index)) : nullptr);
}

void getMarkerAs(LContext& context, Self& model, const LString& name) {
  ReturnEngineObject(context, u"Quillon4.ModelMarker", model.GetMarkerAs(name.c_str()));
}

// Hand: the out and base Pointers are optional (null or short: none),
// which the opening's Pointer read would refuse.
void calcMarkerMatrix(LContext& context, Self& model, LNativeArguments& arguments) {
  uint8_t* sizeOut = Optional(arguments, kSizeBytes);
  uint8_t* matrixOut = Optional(arguments, kMatrixBytes);
  auto marker = ResolveArg<MirelGL::S3DModelData::MarkerInfo>(arguments);
  if (!marker) return ThrowNull(context);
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
}

}  // namespace Vantor::Binding::ModelBufferBody

namespace Vantor::Binding {

void Quillon4_ModelBuffer_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  if (self) self->AttachOwned(static_cast<MirelGL::S3DRenderBufferInterface*>(new MirelGL::S3DModelBuffer));
}

}  // namespace Vantor::Binding
