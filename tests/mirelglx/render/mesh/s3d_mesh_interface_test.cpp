// The mesh interface and its controller base: class tests and casts
// across the second base, and the walk that skips disabled and plain
// controllers.
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_mesh_controller.h"
#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_interface_test {

// Records every ask with the buffers' count and writes a triangle into the
// first buffer on GenerateMesh.
class CountingMeshController : public S3DMeshController {
 public:
  // The log is borrowed, not owned: the test keeps the vector alive until the controllers are
  // deleted. Several controllers share one log, so its order is the order in which they were
  // asked.
  explicit CountingMeshController(std::vector<std::string>* log, const char* tag)
      : S3DMeshController(u"counting"), m_log(log), m_tag(tag) {}
  void GenerateMesh(S3DScene*, S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override {
    // Logged before the allocation, so an ask is recorded even when no triangle can be written.
    // The " item" suffix appears only for a non-null item, which lets the test see that the item
    // is passed on.
    m_log->push_back(m_tag + " generate " + std::to_string(count) + (item ? " item" : ""));
    // Only buffers[0] is touched, so the controller needs a list of at least one buffer and
    // ignores the rest.
    S3DPrimitiveBufferScope scope(buffers[0], 4, 3, 3);
    // Without a successful allocation there is no memory behind pvVertex and pIndexedList, so the
    // method must leave before writing through them.
    if (scope.GetAllocateResult() != 0) return;
    for (uint32_t i = 0; i < 3; ++i) {
      scope.Buffer().pvVertex[i] = S4DFloatVector{static_cast<float>(i), 0.0f, 0.0f, 0.0f};
      scope.Buffer().pIndexedList[i] = i;
    }
    scope.Add(nullptr, 0);
  }
  void UpdateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const*,
                  uint32_t count) override {
    // Writes no mesh, so the mesh counts checked after the walks come from the generate calls
    // alone.
    m_log->push_back(m_tag + " update " + std::to_string(count));
  }

 private:
  std::vector<std::string>* m_log;
  std::string m_tag;
};

class MeshInterfaceTest : public HeapBalancedTest {};

// Checks the hand-written class tests on an object with two bases: casts along the first base keep
// the address, while the interface is found at an address of its own.
TEST_F(MeshInterfaceTest, TheBaseAnswersItsChainAndTheInterfaceByItsOwnPart) {
  std::vector<std::string> log;
  auto* c = new CountingMeshController(&log, "a");
  ZSLObject* asObject = static_cast<S3DSceneComposer::Controller*>(c);
  // CountingMeshController declares no runtime class, so the name answered is that of its base.
  EXPECT_STREQ(asObject->GetClassName(), "MirelGL::S3DMeshBufferItemSerializer::MeshController");
  EXPECT_STREQ(S3DMeshInterface::m_RuntimeClass.m_pszClassName,
               "MirelGL::S3DMeshBufferItemSerializer::MeshInterface");
  // The base has no creator function, unlike the two derived classes of the next test, which are
  // created through theirs.
  EXPECT_EQ(S3DMeshController::m_RuntimeClass.m_pfnCreateObject, nullptr);
  // The chain runs along the first base only. The interface is left out because a cast to it does
  // not give the address back, which the loop demands.
  const ZSLRuntimeClass* chain[] = {&S3DMeshController::m_RuntimeClass, &S3DSceneComposer::Controller::m_RuntimeClass,
                                    &S3DSceneComposer::ParameterProperty::m_RuntimeClass,
                                    &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : chain) {
    EXPECT_TRUE(asObject->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(asObject->DynamicCast(rc), asObject) << rc->m_pszClassName;
  }
  EXPECT_TRUE(asObject->IsKindOf(&S3DMeshInterface::m_RuntimeClass));
  S3DMeshInterface* mesh = S3DMeshInterfaceOf(asObject);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh, static_cast<S3DMeshInterface*>(c));
  EXPECT_NE(static_cast<void*>(mesh), static_cast<void*>(asObject));  // the second base's own part
  // A class derived from the same base must not match: the test goes up the chain from the
  // object's class, never down or sideways.
  EXPECT_FALSE(asObject->IsKindOf(&S3DThunderMeshController::m_RuntimeClass));
  EXPECT_EQ(asObject->DynamicCast(&S3DThunderMeshController::m_RuntimeClass), nullptr);
  // A plain controller has no interface.
  composer_test::RecordingController plain;
  EXPECT_EQ(S3DMeshInterfaceOf(&plain), nullptr);
  // A null object is a valid question and gets a null answer, so callers may pass on an unchecked
  // pointer.
  EXPECT_EQ(S3DMeshInterfaceOf(nullptr), nullptr);
  delete static_cast<S3DSceneComposer::Controller*>(c);
}

// Repeats the class tests on two real controllers, each with a runtime class of its own, and also
// creates each through that class.
TEST_F(MeshInterfaceTest, ThePathAndThunderControllersAreMeshControllers) {
  S3DSceneComposer::Controller* made[] = {new S3DThunderMeshController, new S3DMeshBezierPathController};
  const char* names[] = {"MirelGL::S3DThunderMeshController", "MirelGL::S3DMeshBezierPathController"};
  for (int i = 0; i < 2; ++i) {
    ZSLObject* object = made[i];
    EXPECT_STREQ(object->GetClassName(), names[i]);
    EXPECT_TRUE(object->IsKindOf(&S3DMeshController::m_RuntimeClass));
    EXPECT_TRUE(object->IsKindOf(&S3DMeshInterface::m_RuntimeClass));
    EXPECT_EQ(object->DynamicCast(&S3DMeshController::m_RuntimeClass), object);
    EXPECT_EQ(object->DynamicCast(&S3DSceneComposer::Controller::m_RuntimeClass), object);
    S3DMeshInterface* mesh = S3DMeshInterfaceOf(object);
    ASSERT_NE(mesh, nullptr);
    // A Controller pointer has no static conversion to the interface, so the cast goes down to the
    // class that has both bases and then up to the second one, which adjusts the address.
    EXPECT_EQ(mesh, static_cast<S3DMeshInterface*>(static_cast<S3DMeshController*>(made[i])));
    // The creators by class name answer the same objects.
    ZSLObject* again = object->GetRuntimeClass()->m_pfnCreateObject();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetClassName(), names[i]);
    EXPECT_NE(S3DMeshInterfaceOf(again), nullptr);
    delete again;
    // The created copy and the first object are separate allocations. Both must go, or the
    // fixture's heap check fails.
    delete made[i];
  }
}

// One item holds two active mesh controllers, one disabled and one without the interface. The
// shared log shows who was asked and in which order.
TEST_F(MeshInterfaceTest, TheWalkSkipsDisabledAndPlainControllersInOrder) {
  std::vector<std::string> log;
  auto* item = new composer_test::TestItem;
  auto* a = new CountingMeshController(&log, "a");
  auto* off = new CountingMeshController(&log, "off");
  auto* plain = new composer_test::RecordingController;
  auto* b = new CountingMeshController(&log, "b");
  // The disabled bit is added to the flags already set, so the controller differs from the others
  // in this bit alone.
  off->SetControllerFlags(off->GetControllerFlags() | S3DSceneComposer::Controller::ctrlDisabled);
  // The casts give the list one element type. The order here is the order the walk must keep: a,
  // off, plain, b.
  for (S3DSceneComposer::Controller* c : {static_cast<S3DSceneComposer::Controller*>(a),
                                          static_cast<S3DSceneComposer::Controller*>(off),
                                          static_cast<S3DSceneComposer::Controller*>(plain),
                                          static_cast<S3DSceneComposer::Controller*>(b)})
    ASSERT_GE(item->AddController(c), 0);
  S3DVertexBuffer* buffers[4] = {new S3DVertexBuffer, new S3DVertexBuffer, new S3DVertexBuffer, new S3DVertexBuffer};
  S3DVertexBufferInterface* list[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
  // One slot: a controller writing into the first buffer works with one or four.
  for (uint32_t count : {1u, 4u}) {
    log.clear();
    // The last argument selects the call: false asks for GenerateMesh, true for UpdateMesh.
    S3DInvokeMeshControllers(nullptr, item, list, count, false);
    const std::string n = std::to_string(count);
    // Neither "off" nor the plain controller leaves an entry, and skipping them does not end the
    // walk, since b comes after both.
    EXPECT_EQ(log, (std::vector<std::string>{"a generate " + n + " item", "b generate " + n + " item"}));
    log.clear();
    S3DInvokeMeshControllers(nullptr, item, list, count, true);
    EXPECT_EQ(log, (std::vector<std::string>{"a update " + n, "b update " + n}));
  }
  EXPECT_EQ(buffers[0]->GetMeshCount(), 4u);  // two controllers, two walks
  EXPECT_EQ(buffers[1]->GetMeshCount(), 0u);
  // The one entry stems from AddController, before the walks.
  EXPECT_EQ(plain->calls, std::vector<std::string>{"attach"});  // nothing asked of it
  log.clear();
  // Each of the three calls has one unusable argument, a zero count, a null item or a null list,
  // with the other two valid, so every guard is tested by itself.
  S3DInvokeMeshControllers(nullptr, item, list, 0, false);
  S3DInvokeMeshControllers(nullptr, nullptr, list, 4, false);
  S3DInvokeMeshControllers(nullptr, item, nullptr, 4, false);
  EXPECT_TRUE(log.empty());
  for (S3DVertexBuffer* vb : buffers) delete vb;
  // The controllers are not deleted here: they belong to the item since AddController and go with
  // it, while the buffers are the test's own.
  delete static_cast<S3DScene::Item*>(item);
}

}  // namespace
}  // namespace MirelGL
