// VertexBuffer from scripts: the primitive-list protocol (kept records,
// views revoked at add and free, the per-thread rule and the buffer's lock
// left balanced in every case), mesh information with bounded index
// copies, bone maps of checked length, morph targets, instances and
// reference buffers whose source goes first.
#include <cstring>
#include <thread>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "vantor/vantor_task_obj.h"

namespace VantorCompilerTest {
namespace vantor_bind_vertex_buffer_test {

using MirelGL::S3DVertexBufferInterface;

// Script functions allocate, fill, add and free primitive lists through one global buffer vb and
// one record pb, while the C++ side checks return values, captured byte counts, exceptions and the
// buffer's lock. State carries over from one script call to the next, so the order of calls within
// a test is part of what it checks. An allocation takes the lock and opens the array views, and an
// add, a free or the end of the owning task closes both again. Later tests build on an added mesh
// to check copies, bone maps, morph targets and reference buffers. The native below deletes the
// engine-owned buffer on request, so a script can be left holding a reference to a source that is
// gone.
void DropBufferNative(LContext&) {
  delete Objects().buffer;
  Objects().buffer = nullptr;
}

// Common script for the tests below. alloc asks for 4 vertices every time and varies just the
// index count. A vertex is four floats, with x at v[4 * i] and w at v[4 * i + 3]. The read
// functions go through the pointers still stored in pb, so after an add or free they show whether
// those old views were revoked. put replaces pvVertex with a pointer of the script's own, and ptr
// turns an array into a Pointer value.
constexpr char16_t kBuffer[] =
    u"Quillon4.VertexBuffer vb; Quillon4.VertexBuffer.PrimitiveBuffer pb;\n"
    u"long make() { vb = new Quillon4.VertexBuffer(); keep(vb); pb = new Quillon4.VertexBuffer.PrimitiveBuffer();\n"
    u"  return 0; }\n"
    u"long alloc(long ci) { return vb.allocatePrimitiveBuffer(pb, 4, (int)ci, 4) ? 1 : 0; }\n"
    // Four vertices at x = 1 .. 4, two triangles.
    u"long fillArrays() { float* v = (float*)pb.pvVertex; for (int i = 0; i < 4; i++) { v[4 * i] = (float)(i + 1); v[4 * i + 3] = (float)1; }\n"
    u"  float* n = (float*)pb.pvNormal; for (int i = 0; i < 16; i++) n[i] = (float)1;\n"
    u"  float* u = (float*)pb.pvUVMap; for (int i = 0; i < 8; i++) u[i] = (float)2;\n"
    u"  float s = 0; for (int i = 0; i < 16; i++) s = s + n[i];\n"
    u"  int32* x = (int32*)pb.pIndexedList; if (x != null) { x[0] = 0; x[1] = 1; x[2] = 2; x[3] = 0; x[4] = 2; x[5] = 3; }\n"
    u"  return (long)s; }\n"
    u"long size(long which, long n) { if (which == 0) capture(pb.pIndexedList, n); else capture(pb.pvUVMap, n); return 0; }\n"
    u"long noIndices() { return pb.pIndexedList == null ? 1 : 0; }\n"
    u"long add(long ci, long cv) { return vb.addPrimitiveBuffer(null, 0, 4, pb, (int)ci, (int)cv) ? 1 : 0; }\n"
    u"long addType(long type) { return vb.addPrimitiveBuffer(null, 0, (int)type, pb, 6, 4) ? 1 : 0; }\n"
    u"long free() { return vb.freePrimitiveBuffer(pb) ? 1 : 0; }\n"
    u"long count() { return vb.getMeshCount(); }\n"
    u"long readVertex() { float* v = (float*)pb.pvVertex; return (long)v[0]; }\n"
    u"long readIndex() { int32* x = (int32*)pb.pIndexedList; return x[0]; }\n"
    u"long readColor() { float* c = (float*)pb.pColor; return (long)c[0]; }\n"
    u"float mine[16];\n"
    u"long put(Pointer p) { pb.pvVertex = p; return 0; }\nPointer ptr(Pointer p) { return p; }\n"
    u"long swap() { mine[0] = (float)42; return put(mine); }\n"
    u"long mineAfter() { mine[1] = (float)7; return (long)(mine[0] + mine[1]); }\n"
    u"long noRecord() { vb.allocatePrimitiveBuffer(null, 4, 3, 3); return 0; }\n";

// Fixture that puts the common script in front of each test's own functions and looks at the
// engine buffer behind the script object.
class VertexScript : public RenderScript {
 protected:
  // The native is registered on the virtual machine here, before Script compiles a text that
  // declares it.
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"dropBuffer", DropBufferNative);
  }
  // Hides the base version: the native declaration goes first, then the common functions, then the
  // test's text, which may therefore use vb, pb, add and the others. Running make at once means
  // that vb exists and has been kept before the test body asks for Buffer().
  void Script(const std::u16string& text) {
    RenderScript::Script(u"native void dropBuffer();\n" + std::u16string(kBuffer) + text);
    Value(u"make");
  }
  S3DVertexBufferInterface* Buffer() { return KeptEngine<S3DVertexBufferInterface>(); }
  // Asks about the calling thread, not about the lock in general. The result is also false when no
  // recorded buffer is found behind the interface, so the checks for true carry both facts.
  bool Locked() {
    S3DRenderBuffer* data = Vantor::Binding::RecordedBufferOf(Buffer());
    return data && data->IsLockedByCurrentThread();
  }
  using RenderScript::Value;
  // Passes two 64-bit arguments. The using declaration above keeps the base overloads visible,
  // which this same-named method would otherwise hide. A script exception is reported as a test
  // failure with its text, and the slot is still returned.
  int64_t Value(const char16_t* name, int64_t a, int64_t b) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(a)), LValue(typeInt64, uint64_t(b))};
    const auto run = Run(Global(name), values, 2);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // Compares just the start of the text: rfind with position 0 can match nowhere else, so whatever
  // follows the exception's name does not matter.
  bool RaisesOutOfBounds(const char16_t* name) {
    return Raised(name).rfind("PointerOutOfBoundsException", 0) == 0;
  }
};

TEST_F(VertexScript, AllocationsGiveSizedArraysAndAddOrFreeEndsThem) {
  Script(u"");
  ASSERT_NE(Buffer(), nullptr);
  EXPECT_EQ(Value(u"alloc", 6), 1);
  EXPECT_TRUE(Locked()) << "the allocation holds the buffer";
  // fillArrays writes 1 to the 16 normal floats, then 2 to the 8 texture floats, then sums the
  // normals. One shared float would turn the 16 into 17.
  EXPECT_EQ(Value(u"fillArrays"), 16) << "the texture coordinates do not overlap the normals";
  // The size checks go to the limit and one byte past it: 6 indices of 4 bytes are 24, and 4
  // vertices with 2 texture floats of 4 bytes are 32. A capture past the end leaves nothing
  // captured.
  Value(u"size", 0, 24);
  EXPECT_EQ(Captured().size(), 24u);
  Value(u"size", 0, 25);
  EXPECT_TRUE(Captured().empty()) << "6 indices are 24 bytes";
  Value(u"size", 1, 32);
  EXPECT_EQ(Captured().size(), 32u);
  Value(u"size", 1, 33);
  EXPECT_TRUE(Captured().empty());
  EXPECT_EQ(Value(u"add", 6, 4), 1);
  EXPECT_FALSE(Locked());
  EXPECT_EQ(Value(u"count"), 1);
  // pb still holds the pointers from before the add, so these reads use stale views, which must
  // raise.
  for (const char16_t* read : {u"readVertex", u"readIndex", u"readColor"})
    EXPECT_TRUE(RaisesOutOfBounds(read)) << "revoked at add: " << LString(read).ToMultiByte();
  // Without indices; then freed.
  EXPECT_EQ(Value(u"alloc", 0), 1);
  EXPECT_EQ(Value(u"noIndices"), 1);
  EXPECT_EQ(Value(u"free"), 1);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(RaisesOutOfBounds(u"readVertex")) << "revoked at free";
  // Still the one mesh from the add above: an allocation that is freed adds none.
  EXPECT_EQ(Value(u"count"), 1);
  // A null record raises, and the check after it shows that the failed call did not leave the
  // buffer locked.
  EXPECT_EQ(Raised(u"noRecord"), kNullText);
  EXPECT_FALSE(Locked());
}

TEST_F(VertexScript, TheProtocolRefusesWhatWasNotAllocatedAndKeepsTheLockBalanced) {
  // Same call as free, under a name of its own for the second thread to run.
  Script(u"long freeElsewhere() { return vb.freePrimitiveBuffer(pb) ? 1 : 0; }\n");
  ASSERT_NE(Buffer(), nullptr);
  // One call with its expected result and lock state. For add, a and b are the index and vertex
  // counts; for alloc, a is the index count; for addType, a is the primitive type; free uses
  // neither.
  struct Step {
    const char16_t* name;
    int64_t a, b;
    int64_t result;
    bool lockedAfter;
  };
  // Each row runs in order on one buffer.
  const Step steps[] = {
      {u"add", 6, 4, 0, false},     // add without an allocation
      {u"free", 0, 0, 0, false},    // free without one
      {u"alloc", 6, 0, 1, true},
      {u"alloc", 6, 0, 0, true},    // a second allocation on this thread
      {u"add", 7, 4, 0, false},     // more indices than allocated: ended
      {u"free", 0, 0, 0, false},
      {u"alloc", 6, 0, 1, true},
      {u"add", 6, 5, 0, false},     // more vertices than allocated
      {u"alloc", 6, 0, 1, true},
      {u"addType", 5, 0, 0, false}, // another primitive type
  };
  // The rows depend on each other. A refused second allocation leaves the first one open, so the
  // lock stays held, while a refused add ends its allocation: the free after it returns 0 and the
  // next alloc succeeds.
  for (const Step& s : steps) {
    const std::u16string name = s.name;
    // Picks the overload by the script function's parameter count: none for free, two for add, one
    // for alloc and addType.
    const int64_t got = name == u"free" ? Value(s.name)
                        : name == u"add" ? Value(s.name, s.a, s.b)
                                         : Value(s.name, s.a);
    EXPECT_EQ(got, s.result) << LString(s.name).ToMultiByte() << " " << s.a << " " << s.b;
    EXPECT_EQ(Locked(), s.lockedAfter) << LString(s.name).ToMultiByte() << " " << s.a << " " << s.b;
  }
  // None of the refused adds left a mesh behind.
  EXPECT_EQ(Value(u"count"), 0);
  // Another thread has no allocation to free; the lock stays this thread's.
  EXPECT_EQ(Value(u"alloc", 6), 1);
  Value(u"fillArrays");
  // Starts at -1, so a thread that never stored a result differs from a free that returned 0. The
  // join comes before the read, so the two threads do not race on it.
  int64_t elsewhere = -1;
  std::thread other([&] { elsewhere = int64_t(Run(Global(u"freeElsewhere")).value.m_slot); });
  other.join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(Locked());
  // The refused free on the other thread did not end this allocation: its arrays can still be
  // added here, which also releases the lock.
  EXPECT_EQ(Value(u"add", 6, 4), 1);
  EXPECT_FALSE(Locked());
  EXPECT_EQ(Value(u"count"), 1);
}

TEST_F(VertexScript, AddTakesTheAllocatedArraysNotTheScriptsPointers) {
  Script(u"Quillon4.VertexBuffer.MeshInfo info;\n"
         u"long firstX() { info = new Quillon4.VertexBuffer.MeshInfo(); float v[16]; info.pvVertex = ptr(v);\n"
         u"  if (!vb.getMeshInfoAt(info, 0, 4, 0, 0)) return -1; return (long)v[0]; }\n");
  ASSERT_NE(Buffer(), nullptr);
  ASSERT_EQ(Value(u"alloc", 6), 1);
  // fillArrays must run before swap, because it writes through pb.pvVertex, which swap points at
  // the script's own array.
  Value(u"fillArrays");
  Value(u"swap");
  EXPECT_EQ(Value(u"add", 6, 4), 1);
  EXPECT_FALSE(Locked());
  // The first x is 1 in the allocated array and 42 in the script's, so the value tells which one
  // was added.
  EXPECT_EQ(Value(u"firstX"), 1) << "the allocated vertices were added";
  // mineAfter writes 7 next to the 42 and returns the sum, 49, so the array can still be read and
  // written after the add.
  EXPECT_EQ(Value(u"mineAfter"), 49) << "the script's own array is untouched and alive";
}

TEST_F(VertexScript, ATaskEndingWithAnAllocationOpenFreesIt) {
  Script(u"long leave() { return vb.allocatePrimitiveBuffer(pb, 4, 6, 4) ? 1 : 0; }\n");
  ASSERT_NE(Buffer(), nullptr);
  // The call runs in a task of its own, so the task can end while the allocation that leave made
  // is still open, with neither an add nor a free.
  LPtr<LTaskObj> task(new LTaskObj(m_vm->GetTaskClass()));
  task->BeginCall(Global(u"leave"));
  // At most 1000 rounds, so a task that does not end fails the assertion below instead of hanging
  // the test.
  for (int i = 0; i < 1000 && !task->ContinueCall(20);) i++;
  ASSERT_TRUE(task->IsFinished());
  EXPECT_FALSE(Locked()) << "released when the task ended";
  // The task's end closes the views as well as the lock, though pb is a global and outlives the
  // task.
  EXPECT_TRUE(RaisesOutOfBounds(u"readVertex"));
  EXPECT_EQ(Value(u"alloc", 6), 1) << "the buffer takes a new allocation";
  EXPECT_EQ(Value(u"free"), 1);
}

// infoAt packs its findings into one number: type * 1000000 + primitives * 10000 + vertices * 100
// + first x * 10 + last index. The destinations start at -1, so what was not copied lowers the
// sum: the description alone gives 4020400 - 10 - 1 = 4020389. On failure it returns the negated
// typeMesh, which stays at the preset 77 if the record was not touched. shortIndices gives 109
// when w of the first vertex (1) was copied and the first index byte kept its 9.
constexpr char16_t kInfo[] =
    u"Quillon4.VertexBuffer.MeshInfo info; float vs[16]; int32 ix[6]; uint8 ix23[23];\n"
    u"Quillon4.Material gm;\n"
    u"long twoTriangles() { gm = new Quillon4.Material(); vb.allocatePrimitiveBuffer(pb, 4, 6, 4); fillArrays();\n"
    u"  return vb.addPrimitiveBuffer(gm, 0, 4, pb, 6, 4) ? 1 : 0; }\n"
    u"long infoAt(long mesh, long copy) { info = new Quillon4.VertexBuffer.MeshInfo(); info.typeMesh = 77;\n"
    u"  for (int i = 0; i < 16; i++) vs[i] = (float)-1; for (int i = 0; i < 6; i++) ix[i] = -1;\n"
    u"  info.pvVertex = ptr(vs); info.pIndexedList = ptr(ix); float c[3]; info.vCenter = ptr(c);\n"
    u"  if (!vb.getMeshInfoAt(info, (int)mesh, (int)copy, 0, 0)) return -info.typeMesh;\n"
    u"  return info.typeMesh * 1000000 + info.countPrimitive * 10000 + info.countVertex * 100 + (long)vs[0] * 10 + ix[5]; }\n"
    u"long shortIndices() { info = new Quillon4.VertexBuffer.MeshInfo(); for (int i = 0; i < 16; i++) vs[i] = (float)-1;\n"
    u"  ix23[0] = 9; info.pvVertex = ptr(vs); info.pIndexedList = ptr(ix23); if (!vb.getMeshInfoAt(info, 0, 4, 0, 0)) return -1;\n"
    u"  return (long)vs[3] * 100 + ix23[0]; }\n"
    u"long material() { if (info.pMaterial == null) return 0; gm.enableBackAttr(1); return info.pMaterial.isEnabledBackAttr() ? 1 : -1; }\n";

TEST_F(VertexScript, MeshInformationCopiesIntoDestinationsSizedFromTheDescription) {
  Script(kInfo);
  ASSERT_EQ(Value(u"twoTriangles"), 1);
  // type 4, 2 primitives, 4 vertices; vertex x and last index as copied.
  EXPECT_EQ(Value(u"infoAt", 0, 4), 4 * 1000000 + 2 * 10000 + 4 * 100 + 1 * 10 + 3);
  // material reads the info record left by the last successful infoAt, so it has to follow that
  // call. It sets the flag through gm and reads it through info.pMaterial, which shows that both
  // reach one material and not a copy.
  EXPECT_EQ(Value(u"material"), 1) << "the mesh's material, not owned";
  // No vertices asked for: only the description is written.
  EXPECT_EQ(Value(u"infoAt", 0, 0), 4 * 1000000 + 2 * 10000 + 4 * 100 - 1 * 10 - 1);
  // No such mesh: false, info untouched.
  EXPECT_EQ(Value(u"infoAt", 1, 4), -77);
  EXPECT_EQ(Value(u"infoAt", -1, 4), -77);
  // 23 index bytes are no destination for 6 indices: skipped, the rest copied.
  EXPECT_EQ(Value(u"shortIndices"), 1 * 100 + 9);
}

// Every function here expects the mesh that triangles adds, with 4 vertices. In weights and joints
// the array has two maps, count says how many to use, and kind swaps the second one for a bad
// element: 1 puts in a string, 2 a map of 3 entries where 4 vertices need 4. entries returns the
// copied count * 10, plus 1 if the array's first element is still set.
constexpr char16_t kDeform[] =
    u"long triangles() { vb.allocatePrimitiveBuffer(pb, 4, 6, 4); fillArrays(); return add(6, 4); }\n"
    u"long weights(long count, long kind) { float w[4]; for (int i = 0; i < 4; i++) w[i] = (float)1; float s[3];\n"
    u"  Array maps = [ptr(w), ptr(w)];\n"
    u"  if (kind == 1) maps = [ptr(w), \"no map\"]; if (kind == 2) maps = [ptr(w), ptr(s)];\n"
    u"  return vb.setBoneWeightMap(0, count, maps) ? 1 : 0; }\n"
    u"long noMaps() { vb.setBoneWeightMap(0, 0, null); return 0; }\n"
    u"long joints(long count, long kind) { int32 j[4]; int32 s[3]; Array maps = [ptr(j), ptr(j)]; if (kind == 2) maps = [ptr(j), ptr(s)];\n"
    u"  return vb.setBoneJointMap(0, 2, count, maps) ? 1 : 0; }\n"
    u"long morphNoVertices() { vb.allocateMorphing(0, 1); vb.setMorphingTargetMesh(0, 0, 4, null, null, null, null); return 0; }\n"
    u"long morph() { float v[16]; return vb.allocateMorphing(0, 1) && vb.setMorphingTargetMesh(0, 0, 4, v, null, null, null) ? 1 : 0; }\n"
    u"long morphWeight(long n) { float w[4]; return vb.setMorphingTargetWeight(0, 0, (int)n, w) ? 1 : 0; }\n"
    u"long entries() { Array a = [\"kept\"]; float m[16]; float c[2];\n"
    u"  long n = vb.getInstancingEntries(a, m, c, 0, 1); return n * 10 + (a[0] != null ? 1 : 0); }\n"
    u"long entriesShort() { Array a = []; float m[15]; float c[2]; vb.getInstancingEntries(a, m, c, 0, 1); return 0; }\n"
    u"long render(long withInstances) { if (withInstances == 0) return vb.renderBufferTo(renderer(), 0, 0, -1, 0, null, null) ? 1 : 0;\n"
    u"  vb.renderBufferTo(renderer(), 0, 0, -1, 1, null, null); return 0; }\n"
    u"long view() { return vb.isModelIntoView(renderer(), 0.0, 0.0) ? 1 : 0; }\n"
    u"long variant() { Quillon4.VertexVariantBuffer v = vb.createVariantBuffer(); if (v == null) return -1;\n"
    u"  return vb.updateVertexVariant(v, 0, -1) ? 1 : 0; }\n";

TEST_F(VertexScript, BoneMapsAreBoundedByTheArrayAndTheMeshVertices) {
  Script(kDeform);
  ASSERT_EQ(Value(u"triangles"), 1);
  // count is the number of maps claimed, and kind selects which element of the array is bad, with
  // 0 for none.
  struct Case {
    const char16_t* name;
    int64_t count, kind;
    int64_t result;
  };
  // The rows share one mesh. For both functions the accepted call with two full maps comes last,
  // so the refusals before it did not spoil the mesh.
  const Case cases[] = {
      {u"weights", 0, 0, 1},   // an empty list
      {u"weights", -1, 0, 0},  // a negative count
      {u"weights", 3, 0, 0},   // beyond the array
      {u"weights", 2, 1, 0},   // an element that is no Pointer: a null map
      {u"weights", 2, 2, 0},   // a map shorter than the vertices: a null map, never read
      {u"weights", 2, 0, 1},
      {u"joints", 2, 2, 0},
      {u"joints", -1, 0, 0},
      {u"joints", 3, 0, 0},
      {u"joints", 2, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(c.name, c.count, c.kind), c.result)
        << LString(c.name).ToMultiByte() << " " << c.count << " " << c.kind;
  // A null array raises even with a count of 0, unlike the empty list in the first row, which is
  // accepted.
  EXPECT_EQ(Raised(u"noMaps"), kNullText);
  // Creates a variant from the buffer and applies it back over the range from 0 to -1.
  EXPECT_EQ(Value(u"variant"), 1);
}

TEST_F(VertexScript, MorphTargetsInstancesAndDrawingTakeTheirRecords) {
  MakeRenderer();
  Script(kDeform);
  ASSERT_EQ(Value(u"triangles"), 1);
  // The null vertex array raises after allocateMorphing has already run. morph then allocates
  // again for the same mesh and succeeds.
  EXPECT_EQ(Raised(u"morphNoVertices"), kNullText);
  EXPECT_EQ(Value(u"morph"), 1);
  // The script's weight array has 4 floats, so 4 is the largest count it can serve; 5 and -1 raise
  // before a result is returned.
  EXPECT_EQ(Value(u"morphWeight", 4), 1);
  EXPECT_EQ(Raised(u"morphWeight", 5), kNullText);
  EXPECT_EQ(Raised(u"morphWeight", -1), kNullText);
  EXPECT_EQ(Value(u"entries"), 1) << "no instances: 0 copied, the array unchanged";
  // One instance needs a matrix of 16 floats, and this table has 15. It raises although the buffer
  // lists no instances.
  EXPECT_EQ(Raised(u"entriesShort"), kNullText);
  // Null tables are accepted for zero instances, while a count of 1 with the same null tables
  // raises.
  EXPECT_EQ(Value(u"render", 0), 1) << "no instances with null tables";
  EXPECT_EQ(Raised(u"render", 1), kNullText);
  EXPECT_EQ(Value(u"view"), 1);
}

TEST_F(VertexScript, AReferenceBufferKeepsAScriptSourceAndLetsAnEngineSourceGo) {
  MakeRenderer();
  // The engine-owned source gets one triangle of its own, so both sources have exactly one mesh
  // and draws gives the same 11 for either.
  S3DRenderBuffer* owned = MakeBuffer();
  MirelGL::S4DFloatVector v[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(owned->AddIndexedPrimitive(nullptr, 0, MirelGL::primitiveTriangle, 0, 3, v, nullptr, nullptr, nullptr,
                                       nullptr),
            0);
  Script(u"Quillon4.VertexBuffer ref;\n"
         u"long triangles() { vb.allocatePrimitiveBuffer(pb, 4, 6, 4); fillArrays(); return add(6, 4); }\n"
         u"long refer(long engine) { ref = engine != 0 ? vertexBuffer().newReferenceVariantBuffer() : vb.newReferenceVariantBuffer();\n"
         u"  return ref == null ? 0 : 1; }\n"
         u"long dropSource() { vb = null; pb = null; keep(null); return 0; }\n"
         u"long draws() { return (ref.renderBufferTo(renderer(), 0, 0, -1, 0, null, null) ? 10 : 0) + ref.getMeshCount(); }\n");
  ASSERT_EQ(Value(u"triangles"), 1);
  ASSERT_EQ(Value(u"refer", 0), 1);
  // Clears vb, pb and the kept object, so ref is the one global that still leads to the source.
  Value(u"dropSource");
  // draws gives 10 for a successful draw plus the mesh count, so 10 + 1 = 11.
  EXPECT_EQ(Value(u"draws"), 11) << "the source lives with the reference buffer";
  ASSERT_EQ(Value(u"refer", 1), 1);
  EXPECT_EQ(Value(u"draws"), 11);
  // Deletes the engine's buffer while ref still refers to it. A result of 0 then means both that
  // the draw returned false and that the mesh count is 0.
  Value(u"dropBuffer");
  EXPECT_EQ(Value(u"draws"), 0) << "an engine-owned source that died: nothing drawn";
}

}  // namespace
}  // namespace VantorCompilerTest
