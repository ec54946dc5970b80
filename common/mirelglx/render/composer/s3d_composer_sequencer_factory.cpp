// Sequencer::CreateSequencer and IsSequencerOfType: the sequencer class and
// first method of each property type code, in one table.
#include "common/mirelglx/render/composer/s3d_composer_command_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_matrix_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_vector_sequencer.h"

namespace MirelGL {

using Sequencer = S3DSceneComposer::Sequencer;

namespace {

// One row ties a property type code to the class that animates it. CreateSequencer builds from the
// row and IsSequencerOfType checks against it, both through KindOf, so a change to a row changes
// creation and checking together. A row's position is its code, so rows cannot be reordered.
struct SequencerKind {
  const ZSLRuntimeClass* runtimeClass;  // null: no sequencer for the code
  int32_t method;
  uint32_t elements;  // VectorX doubles per key, else 0
};

// By type code 0 .. 15.
const SequencerKind kSequencerKinds[16] = {
    {&S3DSceneComposer::MatrixSequencer::m_RuntimeClass, interpolateLinear, 0},
    {&S3DSceneComposer::VectorSequencer::m_RuntimeClass, interpolateSpline, 0},
    {&S3DSceneComposer::VectorSequencer::m_RuntimeClass, interpolateLinear, 0},
    {&S3DSceneComposer::VectorSequencer::m_RuntimeClass, interpolateLinear, 0},
    {&S3DSceneComposer::RotationSequencer::m_RuntimeClass, interpolateLinear, 0},
    {&S3DSceneComposer::VectorSequencer::m_RuntimeClass, interpolateLinear, 0},
    {&S3DSceneComposer::ScalarSequencer::m_RuntimeClass, interpolateLinear, 0},
    {&S3DSceneComposer::IntegerSequencer::m_RuntimeClass, interpolateSelector, 0},
    {&S3DSceneComposer::BooleanSequencer::m_RuntimeClass, interpolateSelector, 0},
    {&S3DSceneComposer::CommandSequencer::m_RuntimeClass, interpolateSelector, 0},
    {&S3DSceneComposer::CommandSequencer::m_RuntimeClass, interpolateSignal, 0},
    {&S3DSceneComposer::PoseSequencer::m_RuntimeClass, interpolateLinear, 0},
    {nullptr, interpolateLinear, 0},
    {&S3DSceneComposer::VectorXSequencer::m_RuntimeClass, interpolateLinear, 16},
    {&S3DSceneComposer::VectorXSequencer::m_RuntimeClass, interpolateLinear, 4},
    {&S3DSceneComposer::VectorXSequencer::m_RuntimeClass, interpolateLinear, 2},
};

// Null covers codes outside 0 .. 15 and the empty row: -1, 16 and 12 all give null. The range test
// must come first, as it guards the index.
const SequencerKind* KindOf(int32_t type) {
  if (type < 0 || type >= 16 || !kSequencerKinds[type].runtimeClass) return nullptr;
  return &kSequencerKinds[type];
}

}  // namespace

Sequencer* Sequencer::CreateSequencer(int32_t type) {
  const SequencerKind* kind = KindOf(type);
  if (!kind) return nullptr;
  Sequencer* s = nullptr;
  if (kind->elements) {
    // The runtime class's create function takes no arguments, so the element count can only be
    // given through the constructor.
    s = new S3DSceneComposer::VectorXSequencer(kind->elements);
  } else {
    ZSLObject* object = kind->runtimeClass->m_pfnCreateObject();
    s = zsl_cast<Sequencer>(object);
    // A failed cast leaves the new object with no other holder, so it is deleted here and null is
    // returned.
    if (!s) delete object;
  }
  // The first method is stored as it is: there are no values to convert.
  if (s) s->StoreInterpolation(kind->method);
  return s;
}

// Codes that share a class are not told apart: a VectorSequencer passes for 1, 2, 3 and 5. The
// interpolation method is not compared.
bool Sequencer::IsSequencerOfType(int32_t type, Parameter* parameter) {
  const SequencerKind* kind = KindOf(type);
  if (!kind || !parameter || !parameter->IsKindOf(kind->runtimeClass)) return false;
  if (!kind->elements) return true;
  // Codes 13, 14 and 15 share one class, so the element count decides: 4 elements match 14 only.
  auto* vx = zsl_cast<S3DSceneComposer::VectorXSequencer>(parameter);
  return vx && vx->GetElementCount() == kind->elements;
}

}  // namespace MirelGL
