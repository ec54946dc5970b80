// The pieces the instancing binding tests share: the trace lines the
// machine writes while a test holds the sink, and the items a script
// reaches through the natives multi() and plain() (a fixture sets them and
// resets them after the test).
#pragma once
#include <string>
#include <vector>

#include "common/mirelglx/render/composition/instancing/s3d_item_instance_ref.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace instancing_binding {

inline std::vector<std::string>& Traced() {
  static std::vector<std::string> lines;
  return lines;
}
inline void RecordTrace(const std::string& text) { Traced().push_back(text); }

struct Items {
  MirelGL::S3DMultiModelSerializer* multi = nullptr;
  MirelGL::S3DSceneComposer::ItemSerializer* plain = nullptr;
  MirelGL::S3DMultiModelSerializer* inside = nullptr;  // in a sub-composition instance
  MirelGL::S3DItemInstanceRef* stranger = nullptr;       // an engine object that is no item
};
inline Items& Reached() {
  static Items items;
  return items;
}
inline MirelGL::S3DSceneComposer::Parameter* AsParameter(MirelGL::S3DMultiModelSerializer* item) {
  return static_cast<MirelGL::S3DSceneComposer::Parameter*>(item);
}
inline void MultiNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneMultiModel", AsParameter(Reached().multi));
}
inline void PlainNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItem", Reached().plain);
}

}  // namespace instancing_binding
}  // namespace VantorCompilerTest
