// The tree controller's properties (s3d_tree_mesh_builder.h).
#include "common/mirelglx/render/mesh/s3d_tree_mesh_builder.h"

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generator_support.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Tree = S3DTreeMeshBuilderController;

// Exposes the tree's settings as properties addressed by index and registers the class with a
// factory. The constructor publishes the descriptor table, and the typed getters and setters map
// the same indices to members: macro lists serve scalars and integers, direct tests serve the
// flag, the colour and the two shapes. A row's position in the table, the numbers in the lists and
// the literal indices must therefore agree. Setters only store; the values take effect when
// GenerateMesh next runs.
S3D_IMPLEMENT_MESH_CONTROLLER(S3DTreeMeshBuilderController, "MirelGL::S3DTreeMeshBuilderController",
                              []() -> ZSLObject* {
                                return static_cast<S3DSceneComposer::Controller*>(new S3DTreeMeshBuilderController);
                              })

const char16_t* const Tree::kLeafShapeNames[3] = {u"plane", u"pyramid", u"both_pyramid"};

// A row's position is its property index, so inserting or moving a row means renumbering the macro
// lists and the literal indices below: trunk_angle, for instance, is row 16 and must stay paired
// with X(16, m_trunkAngle). The array has a fixed size, so a surplus row fails to compile, but a
// missing one leaves a zeroed descriptor at the end. Angles are kept in degrees and turned into
// radians during generation.
const PROPERTY_DESCRIPTOR Tree::kProperties[kPropertyCount] = {
    {u"random_seed", typeInteger, 1, u"乱数種", nullptr, 0.0, 1.0},
    {u"no_branch_mesh", typeBoolean, 1, u"幹・枝を生成しない", u"幹・枝メッシュを生成しない", 0.0, 1.0},
    {u"root_thickness", typeScalar, 65, u"幹の太さ", u"根元の幹の太さ", 0.01, 2.0},
    {u"leaf_thickness", typeScalar, 65, u"葉の茎太さ", u"分割した枝が葉になる枝の太さ", 0.001, 0.5},
    {u"seg_length", typeScalar, 65, u"枝の分割区間長", u"幹・枝が分割する区間の長さ", 0.1, 5.0},
    {u"leaf_width", typeScalar, 65, u"葉の幅", u"葉の板ポリゴンの幅", 0.01, 1.0},
    {u"leaf_height", typeScalar, 65, u"葉の長さ", u"葉の板ポリゴンの長さ（テクスチャのｙ方向に対応）", 0.01, 1.0},
    {u"leaf_size_random", typeScalar, 65, u"葉のサイズ揺らぎ比", u"葉のサイズの乗じる乱数比率（1.0±ｘ）", 0.0, 1.0},
    {u"leaf_base_color", typeColor, 1, u"葉の付け根色", u"葉の付け根側の乗算色", 0.0, 1.0},
    {u"trunk_v_scale", typeScalar, 65, u"幹テクスチャＶスケール", u"幹テクスチャの高さに対応するモデル空間長", 0.1, 10.0},
    {u"trunk_shrink", typeScalar, 65, u"幹太さ減衰率", u"幹から枝が分割する場合の減衰率（拡大率）", 0.01, 1.0},
    {u"branch_shrink", typeScalar, 65, u"枝太さ減衰率", u"幹から枝が分割する場合の枝の太さ率", 0.001, 1.0},
    {u"root_trunk_length", typeInteger, 1, u"根本幹の長さ", u"枝を分岐させない根元の幹の節の数", 0.0, 1.0},
    {u"trunk_div_count", typeInteger, 1, u"幹周り分割", u"幹・枝周りの頂点分割数", 0.0, 1.0},
    {u"branch_count", typeInteger, 1, u"枝分岐数", u"分岐する枝の数（最低数）", 0.0, 1.0},
    {u"branch_random", typeInteger, 1, u"枝分岐乱数", u"分岐する枝の追加的な乱数", 0.0, 1.0},
    {u"trunk_angle", typeScalar, 65, u"幹の曲がり角", u"幹から枝が分岐する点での幹の曲がり角 [deg]", 0.0, 90.0},
    {u"branch_angle", typeScalar, 65, u"枝の曲がり角", u"幹から枝が分岐する点での枝の曲がり角 [deg]", 0.0, 90.0},
    {u"branch_angle_random", typeScalar, 65, u"枝の曲がり角乱数", u"幹から枝が分岐する点での枝の曲がり角の乱数幅 [deg]",
     0.0, 90.0},
    {u"leaf_shape", typeSelector, 13, u"葉形状", nullptr, 0.0, 1.0},
    {u"top_leaf_shape", typeSelector, 13, u"天頂葉形状", nullptr, 0.0, 1.0},
    {u"leaf_swell", typeScalar, 65, u"葉の膨らみ率", nullptr, 0.0, 2.0},
    {u"top_leaf_angle", typeScalar, 65, u"天頂葉角", u"天頂方向に対してこの角度以内の葉は、天頂葉として処理する", 0.0,
     90.0},
    {u"tip_leaf_count", typeInteger, 1, u"先端の葉枚数", u"枝の先端の葉の枚数", 0.0, 1.0},
    {u"top_leaf_count", typeInteger, 1, u"天頂の葉枚数", u"天頂方向の先端の葉の枚数", 0.0, 1.0},
    {u"leaf_hang_angle", typeScalar, 65, u"葉の垂れ角", u"葉の垂れさがり角[deg]", 0.0, 90.0},
    {u"leaf_angle_random", typeScalar, 65, u"葉の曲がり角乱数", u"枝から葉が分岐する点での葉の曲がり角の乱数幅[deg]", 0.0,
     90.0},
    {u"leaf_face_angle", typeScalar, 65, u"葉の天頂方向遊び角", u"葉の表面の天頂方向からの乱数角 [deg]", 0.0, 90.0},
};

namespace {

// The numbers must match the LeafShape enumerators and the order of kLeafShapeNames, since
// SetString stores them as the shape and GetString uses the shape as an index into the names. The
// null entry ends the table.
const MSystem::KEYWORD_ENTRY kLeafShapeTable[] = {{u"plane", 0}, {u"pyramid", 1}, {u"both_pyramid", 2}, {nullptr, 0}};

}  // namespace

Tree::S3DTreeMeshBuilderController() : S3DMeshController(u"treee_mesh_builder") {
  ReserveProperties(kPropertyCount);
  // Added in table order, which is what ties each index to its row.
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Tree::~S3DTreeMeshBuilderController() = default;

const char16_t* Tree::GetGroupCaption(uint32_t) { return u"木生成"; }

// The scalar members by property index (null where the index is none).
#define TREE_SCALARS(X)                                                                                      \
  X(2, m_rootThickness) X(3, m_leafThickness) X(4, m_segLength) X(5, m_leafWidth) X(6, m_leafHeight)        \
  X(7, m_leafSizeRandom) X(9, m_trunkVScale) X(10, m_trunkShrink) X(11, m_branchShrink) X(16, m_trunkAngle) \
  X(17, m_branchAngle) X(18, m_branchAngleRandom) X(21, m_leafSwell) X(22, m_topLeafAngle)                  \
  X(25, m_leafHangAngle) X(26, m_leafAngleRandom) X(27, m_leafFaceAngle)
// Integer members by property index, kept apart from the scalars because the two pairs of
// accessors return different types. An index belongs in just one of the lists.
#define TREE_INTEGERS(X)                                                                                 \
  X(0, m_randomSeed) X(12, m_rootTrunkLength) X(13, m_trunkDivCount) X(14, m_branchCount) X(15, m_branchRandom) \
  X(23, m_tipLeafCount) X(24, m_topLeafCount)

// The list expands to one test per scalar member, so an index that belongs to another type falls
// through to 0.0. GET is undefined again afterwards because GetInteger defines its own.
double Tree::GetScalar(uint32_t index) {
#define GET(i, member) \
  if (index == i) return member;
  TREE_SCALARS(GET)
#undef GET
  return 0.0;
}
// Stores the value with no range check and ignores an index that is not a scalar. Out-of-range or
// NaN values therefore reach generation, where Preconditions and the clamps in Grow deal with
// several of them.
void Tree::SetScalar(uint32_t index, double value) {
#define SET(i, member) \
  if (index == i) member = value;
  TREE_SCALARS(SET)
#undef SET
}
// Index 0 is the seed, so a returned 0 can be a real value as well as the answer for an index that
// is not an integer.
int32_t Tree::GetInteger(uint32_t index) {
#define GET(i, member) \
  if (index == i) return member;
  TREE_INTEGERS(GET)
#undef GET
  return 0;
}
// Negative counts are stored too: Preconditions refuses them for the branch settings, while the
// leaf counts are raised to one leaf at generation.
void Tree::SetInteger(uint32_t index, int32_t value) {
#define SET(i, member) \
  if (index == i) member = value;
  TREE_INTEGERS(SET)
#undef SET
}

// Answers false for an index other than 1, the same as for a flag that is off.
bool Tree::GetBoolean(uint32_t index) { return index == 1 && m_noBranchMesh; }
void Tree::SetBoolean(uint32_t index, bool value) {
  if (index == 1) m_noBranchMesh = value;
}

// The output is cleared first, so the caller gets zeros, not stale values, for an index that is
// not the colour. The mask drops the top byte, leaving the three colour channels.
S3DVector& Tree::GetVector(S3DVector& out, uint32_t index) {
  out = S3DVector{0.0, 0.0, 0.0};
  if (index == 8) S3DVectorFromColor(out, m_leafBaseColor & 0x00FFFFFFu);
  return out;
}
void Tree::SetVector(uint32_t index, const S3DVector& value) {
  // The top byte of the stored word does not matter: GetVector masks it off and EmitLeaf replaces
  // it with opaque alpha.
  if (index == 8) S3DColorFromVector(m_leafBaseColor, value);
}

const char16_t* Tree::GetString(uint32_t index) {
  // The -1 stands for an index that is not a shape and fails the range test below, so it ends in
  // null just as a stored shape outside the names does. A returned name is static and must not be
  // freed.
  const int32_t shape = index == 19 ? m_leafShape : index == 20 ? m_topLeafShape : -1;
  return shape >= 0 && shape < 3 ? kLeafShapeNames[shape] : nullptr;
}
void Tree::SetString(uint32_t index, const char16_t* text) {
  if ((index != 19 && index != 20) || !text) return;
  int32_t found = -1;
  // The -1 is the answer for a text that is not in the table; the setter then returns and the
  // previous shape stays in place.
  const int64_t value = MSystem::GetKeywordValue(kLeafShapeTable, text, -1, &found);
  if (value < 0) return;
  (index == 19 ? m_leafShape : m_topLeafShape) = static_cast<int32_t>(value);
}

bool Tree::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 19 && index != 20) return false;
  // Adds a new string per name, in shape order, so a position in the list equals the stored shape
  // value. The array is appended to, not cleared first.
  for (const char16_t* name : kLeafShapeNames) out.Add(new MSystem::SString(name));
  return true;
}

// Does nothing: the tree does not change between generations, so a changed property shows only
// after GenerateMesh runs again.
void Tree::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

}  // namespace MirelGL
