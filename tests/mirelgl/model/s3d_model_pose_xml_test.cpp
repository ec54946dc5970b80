// The text form of a pose: what the reader takes and tolerates, the exact
// text the writer gives, and files saved and loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "support/heap_balance.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace s3d_model_pose_xml_test {

using MSystem::SXMLDocument;

// Reads the pose element of text into pose; the document's result.
int32_t ReadText(S3DModelPose& pose, const char16_t* text) {
  // The document owns the element and lives only for this call, so the pose has to copy whatever
  // it keeps from the text.
  SXMLDocument document;
  EXPECT_EQ(document.ParseText(text, nullptr), 0);
  SXMLDocument* element = document.GetChildTag(SXMLDocument::tagElement, u"pose");
  EXPECT_NE(element, nullptr);
  // A missing pose element gives -1, which differs from the 0 of a successful read, and the null
  // pointer is not passed on.
  return element ? pose.ReadPoseXML(element) : -1;
}

// Writes the pose below a new root element and returns the text of that element alone. The tag is
// set here because WritePoseXML fills an element but leaves its name to the caller.
std::u16string Written(S3DModelPose& pose) {
  SXMLDocument document;
  SXMLDocument* root = document.CreateElement();
  root->SetTag(u"pose");
  // The root goes to the document, which has to free it; nothing here deletes it.
  document.AddChild(root);
  EXPECT_EQ(pose.WritePoseXML(root), 0);
  MSystem::SString text;
  EXPECT_EQ(root->WriteToString(text), 0);
  // The text is taken by its length and not up to a terminator, so a stray zero character would
  // show as a difference.
  return std::u16string(text.GetString(), text.GetTextLength());
}

// Each byte becomes one character, which is right for ASCII text only. The expected texts and file
// paths here keep to that.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using PoseTextTest = HeapBalancedTest;

// The order of preference is quaternion, then matrix3, then euler_angles, wherever they stand in
// the joint. An empty element counts as absent, but one with too few numbers makes the reader drop
// the whole joint.
TEST_F(PoseTextTest, JointRotationComesFromTheFirstFormPresent) {
  struct Case {
    const char* name;
    const char16_t* children;
    // When this is false the joint must be missing from the table, and the rotation of the case is
    // not looked at.
    bool added;
    S3DQuaternion rotation;
  };
  // The square root of 0.5 is both the cosine and the sine of 45 degrees. A turn by 90 degrees
  // about Z is therefore the quaternion (h, 0, 0, h), and the matrix with rows 0 -1 0, 1 0 0, 0 0
  // 1 is the same turn.
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {"quaternion", u"<quaternion>0.5 0.5 0.5 0.5</quaternion>", true, {0.5, 0.5, 0.5, 0.5}},
      {"short quaternion", u"<quaternion>1 0 0</quaternion>", false, {}},
      {"quaternion over matrix", u"<matrix3>0 -1 0 1 0 0 0 0 1</matrix3><quaternion>0 1 0 0</quaternion>", true,
       {0, 1, 0, 0}},
      {"matrix", u"<matrix3>0 -1 0  1 0 0  0 0 1</matrix3>", true, {h, 0, 0, h}},
      {"short matrix", u"<matrix3>0 -1 0 1 0 0 0 0</matrix3>", false, {}},
      {"matrix over euler", u"<euler_angles z='30'/><matrix3>1 0 0 0 1 0 0 0 1</matrix3>", true, {1, 0, 0, 0}},
      {"empty quaternion falls through", u"<quaternion/><euler_angles z='90'/>", true, {h, 0, 0, h}},
      {"no rotation", u"<offset>1 2 3</offset>", true, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DModelPose pose;
    const std::u16string text = u"<pose><joint id='b'>" + std::u16string(c.children) + u"</joint></pose>";
    // The read still succeeds when a joint is dropped: a bad joint costs only itself and not the
    // rest of the pose.
    EXPECT_EQ(ReadText(pose, text.c_str()), 0);
    ASSERT_EQ(pose.GetJointPoseCount(), c.added ? 1u : 0u);
    if (!c.added) continue;
    const S3DQuaternion& q = pose.GetJointPoseAt(0)->rotation;
    // The components are compared one by one, so the sign counts as well. A negated quaternion
    // would be the same rotation but would fail here.
    EXPECT_NEAR(q.q0, c.rotation.q0, 1e-12);
    EXPECT_NEAR(q.q1, c.rotation.q1, 1e-12);
    EXPECT_NEAR(q.q2, c.rotation.q2, 1e-12);
    EXPECT_NEAR(q.q3, c.rotation.q3, 1e-12);
  }
}

TEST_F(PoseTextTest, EulerAnglesComposeInDocumentOrder) {
  S3DModelPose pose;
  ReadText(pose,
           u"<pose><joint id='zx'><euler_angles z='90'/><euler_angles x='90'/></joint>"
           u"<joint id='xz'><euler_angles x='90'/><euler_angles z='90'/></joint>"
           u"<joint id='zyx'><euler_angles x='90' y='90' z='90'/></joint></pose>");
  ASSERT_EQ(pose.GetJointPoseCount(), 3u);
  // Turns a vector by the rotation of the named joint. Looking at where an axis ends up checks the
  // order of the turns without depending on the sign of the quaternion.
  const auto image = [&](const char16_t* id, S3DVector v) {
    S3DMatrix r;
    pose.GetJointPoseAs(id)->rotation.GetMatrix(r);
    return r * v;
  };
  // M = Rz Rx: x goes where Rz sends it; M = Rx Rz sends x to where Rx
  // sends y.
  const S3DVector zx = image(u"zx", {1, 0, 0});
  const S3DVector xz = image(u"xz", {1, 0, 0});
  // For Rz Rx the turn about X acts first and leaves the x axis alone, then Z takes (1, 0, 0) to
  // (0, 1, 0). In the other order Z acts first and gives the y axis, which X then turns onto the z
  // axis.
  EXPECT_NEAR(zx.y, 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(xz.z), 1.0, 1e-12);
  // One element applies Z, then Y, then X: the same as three elements.
  S3DModelPose three;
  ReadText(three, u"<pose><joint id='j'><euler_angles z='90'/><euler_angles y='90'/><euler_angles x='90'/></joint></pose>");
  const S3DQuaternion& a = pose.GetJointPoseAs(u"zyx")->rotation;
  const S3DQuaternion& b = three.GetJointPoseAt(0)->rotation;
  // The dot product of two unit quaternions is 1 or -1 when they are the same rotation, because q
  // and -q turn alike. The absolute value accepts both.
  EXPECT_NEAR(std::fabs(a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3), 1.0, 1e-12);
}

TEST_F(PoseTextTest, JointFieldsDefaultsAndTolerances) {
  S3DModelPose pose;
  // The text mixes complete, empty and short elements, and some without an id. None of them makes
  // the read fail.
  EXPECT_EQ(ReadText(pose,
                     u"<pose><meta duration='1500' frame_ratio='1966080'/>"
                     u"<joint id='a' disabled='2'><phys_blend/><z_rotation angle='12.5'/>"
                     u"<offset>1 2</offset><bone_handle>4 5 6</bone_handle>"
                     u"<original_matrix>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16</original_matrix></joint>"
                     u"<joint id='b'><phys_blend weight='0.25'/><z_rotation/>"
                     u"<original_matrix>1 2 3</original_matrix></joint>"
                     u"<joint id='c'/><joint/><morphing/><mesh_selector/><material_selector/><other id='x'/></pose>"),
            0);
  EXPECT_EQ(pose.GetMetaInfo().duration, 1500u);
  EXPECT_EQ(pose.GetMetaInfo().frame_ratio, 1966080u);
  // Only the joints a, b and c are kept. An element without an id has no key to be stored under
  // and is skipped, and so is an element with an unknown name.
  ASSERT_EQ(pose.GetJointPoseCount(), 3u);
  EXPECT_EQ(pose.GetMorphTargetCount() + pose.GetMeshSelectorCount() + pose.GetMaterialSelectorCount(), 0u);
  const JointPose* a = pose.GetJointPoseAs(u"a");
  // The attribute is '2' here: a number other than 0 disables, not just 1.
  EXPECT_TRUE(a->disabled);
  // An element without its weight gives 0, while a joint without the element keeps the default 1,
  // as c shows below.
  EXPECT_EQ(a->phys_blend, 0.0);
  EXPECT_EQ(a->z_rotation, 12.5);
  EXPECT_EQ(a->offset.x, 0.0);  // two numbers: default kept
  EXPECT_EQ(a->bone_handle.z, 6.0);
  // The flag is set only when all sixteen numbers are there. Joint b has three, so its flag stays
  // clear and its matrix remains the identity.
  EXPECT_EQ(a->flags, JointPose::flagOriginalMatrix);
  // The numbers fill the matrix row by row: row 3, column 2 is index 3 * 4 + 2 = 14, which holds
  // the fifteenth number.
  EXPECT_EQ(a->original_matrix.m[3][2], 15.0f);
  const JointPose* b = pose.GetJointPoseAs(u"b");
  EXPECT_FALSE(b->disabled);
  EXPECT_EQ(b->phys_blend, 0.25);
  EXPECT_EQ(b->z_rotation, 0.0);
  EXPECT_EQ(b->flags, 0u);
  EXPECT_EQ(b->original_matrix.m[0][1], 0.0f);
  EXPECT_EQ(pose.GetJointPoseAs(u"c")->phys_blend, 1.0);

  // Reading again starts from an empty pose.
  ReadText(pose, u"<pose><joint id='d'/></pose>");
  // The three joints of the first text are gone, and the duration is back to 0 because this text
  // has no meta element.
  EXPECT_EQ(pose.GetJointPoseCount(), 1u);
  EXPECT_EQ(pose.GetMetaInfo().duration, 0u);
}

// The frame count decides how many frames are made, within what the text can hold. Missing numbers
// become 0 and surplus ones are ignored.
TEST_F(PoseTextTest, AnimationsPadShortTextsAndCapLyingFrameCounts) {
  S3DModelPose pose;
  ReadText(pose,
           u"<pose><joint id='j'>"
           u"<quaternion_animation frame_count='2'>1 0 0 0 0.5 0.5 x 9</quaternion_animation>"
           u"<vector3_animation frame_count='1'>1 2 3 4 5 6</vector3_animation>"
           u"<zoom_animation frame_count='2147483647'>1 2 3</zoom_animation>"
           u"<phy_blend_animation frame_count='-3'>1</phy_blend_animation>"
           u"<matrix44_animation frame_count='3'/>"
           u"</joint></pose>");
  const JointPose* j = pose.GetJointPoseAt(0);
  ASSERT_NE(j, nullptr);
  // Two frames need eight numbers and the text has six before the "x". The second frame becomes
  // 0.5 0.5 0 0, and the 9 after the "x" is not picked up.
  ASSERT_EQ(j->rotation_frames.GetLength(), 2u);
  EXPECT_EQ(j->rotation_frames[1].q1, 0.5);
  EXPECT_EQ(j->rotation_frames[1].q2, 0.0);  // reading stopped at "x"
  EXPECT_EQ(j->rotation_frames[1].q3, 0.0);
  // One frame takes the first three of the six numbers.
  ASSERT_EQ(j->offset_frames.GetLength(), 1u);
  EXPECT_EQ(j->offset_frames[0].z, 3.0);
  // Five units hold at most three numbers: no more frames than that.
  EXPECT_LE(j->scale_frames.GetLength(), 3u);
  // The cap may leave more than one frame, but the numbers that are there must survive: 1 2 3 fill
  // the first frame. Without a cap, the count of 2147483647 would ask for gigabytes of memory.
  EXPECT_GE(j->scale_frames.GetLength(), 1u);
  EXPECT_EQ(j->scale_frames[0].y, 2.0);
  // A negative count gives no frames, even though the text has a number.
  EXPECT_EQ(j->phys_blend_frames.GetLength(), 0u);
  EXPECT_EQ(j->matrix_frames.GetLength(), 0u);  // no text, no animation

  // 2^31 wraps to a negative 32-bit count: no frames at all.
  ReadText(pose, u"<pose><joint id='j'><matrix44_animation frame_count='2147483648'>1 2</matrix44_animation>"
                 u"<vector3_animation frame_count='4294967299'>1 2 3 4 5 6 7 8 9</vector3_animation></joint></pose>");
  EXPECT_EQ(pose.GetJointPoseAt(0)->matrix_frames.GetLength(), 0u);
  // 4294967299 is 2^32 + 3 and wraps to 3 in 32 bits. Nine numbers fill exactly three frames, and
  // the last z is 9.
  ASSERT_EQ(pose.GetJointPoseAt(0)->offset_frames.GetLength(), 3u);
  EXPECT_EQ(pose.GetJointPoseAt(0)->offset_frames[2].z, 9.0);
}

TEST_F(PoseTextTest, MorphTargetsReadNamesAndFramesOfWeights) {
  S3DModelPose pose;
  ReadText(pose,
           u"<pose><morphing id='face' target='smile' disabled='1'>"
           u"<target><entry id='a'/><entry/><other id='z'/><entry id='c'/></target>"
           u"<target><entry id='ignored'/></target>"
           u"<animation frame_count='2'>0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8</animation></morphing>"
           u"<morphing id='body'><animation frame_count='2'>1 2</animation></morphing></pose>");
  ASSERT_EQ(pose.GetMorphTargetCount(), 2u);
  const MorphTarget* face = pose.GetMorphTargetAs(u"face");
  EXPECT_TRUE(face->disabled);
  EXPECT_TRUE(face->target == u"smile");
  // The entry without an id still takes a place, with an empty name, because the weights of a
  // frame are assigned by position. The element "other" and the second target list add nothing.
  ASSERT_EQ(face->target_names.GetLength(), 3u);
  EXPECT_EQ(face->target_names.GetAt(1)->GetTextLength(), 0u);
  EXPECT_TRUE(*face->target_names.GetAt(2) == u"c");
  // Two frames of three names make 2 * 3 = 6 weights. The text has eight, so 0.7 and 0.8 are left
  // out and the last weight is 0.6.
  ASSERT_EQ(face->weights.GetLength(), 6u);
  EXPECT_FLOAT_EQ(face->weights[5], 0.6f);
  const MorphTarget* body = pose.GetMorphTargetAs(u"body");
  EXPECT_EQ(body->target.GetTextLength(), 0u);
  // Without names a frame has no width, so 2 * 0 weights are read whatever the text holds.
  EXPECT_EQ(body->weights.GetLength(), 0u);
}

TEST_F(PoseTextTest, SelectorSequencesAndVisibility) {
  // One attribute text is given to both kinds of selector, which store the sequence differently:
  // bytes is what the mesh selector keeps and values what the material selector keeps.
  struct Case {
    const char16_t* attributes;
    bool visible;
    std::vector<int> bytes;
    std::vector<int> values;
  };
  // A mesh selector reduces each number to 0 or 1, so 1 0 3 becomes 1 0 1 and -2 7 becomes 1 1,
  // while a material selector keeps the numbers. Visible is true only for exactly "true", without
  // capitals or a space. A comma does not separate like a space: "1,0" gives three values.
  // 4294967297 is 2^32 + 1 and wraps to 1.
  const Case cases[] = {
      {u"visible='true' sequence='1 0 3'", true, {1, 0, 1}, {1, 0, 3}},
      {u"visible='TRUE' sequence='1,0'", false, {1, 0, 0}, {1, 0, 0}},
      {u"visible='true ' sequence=' -2  7 '", false, {1, 1}, {-2, 7}},
      {u"sequence='4294967297'", false, {1}, {1}},
      {u"", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attributes, c.attributes + std::u16string(c.attributes).size()));
    S3DModelPose pose;
    const std::u16string text = u"<pose><mesh_selector id='m' " + std::u16string(c.attributes) +
                                u"/><material_selector id='m' " + std::u16string(c.attributes) + u"/></pose>";
    ReadText(pose, text.c_str());
    const MeshSelector* mesh = pose.GetMeshSelectorAt(0);
    const MaterialSelector* material = pose.GetMaterialSelectorAt(0);
    ASSERT_TRUE(mesh && material);
    EXPECT_EQ(mesh->visible, c.visible);
    // The bytes are copied into a vector of int, so both kinds compare alike and a failure prints
    // numbers instead of characters. An empty sequence gives an empty vector.
    std::vector<int> bytes(mesh->sequence.GetData(), mesh->sequence.GetData() + mesh->sequence.GetLength());
    std::vector<int> values(material->sequence.GetData(), material->sequence.GetData() + material->sequence.GetLength());
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(values, c.values);
  }
  S3DModelPose pose;
  ReadText(pose,
           u"<pose><material_selector id='t' disabled='1'><material_ids><entry id='red'/><entry/></material_ids>"
           u"</material_selector></pose>");
  const MaterialSelector* t = pose.GetMaterialSelectorAt(0);
  EXPECT_TRUE(t->disabled);
  // As with morph targets, an entry without an id keeps its place in the list, so the numbers of a
  // sequence would still point to the right names.
  ASSERT_EQ(t->material_names.GetLength(), 2u);
  EXPECT_TRUE(*t->material_names.GetAt(0) == u"red");
}

// A small pose and the exact text written for it.
void FillSmallPose(S3DModelPose& pose) {
  pose.SetMetaInfo({0, 2000, 30 << 16});
  JointPose* j = new JointPose;
  // This unit quaternion is a turn by 120 degrees about the diagonal (1, 1, 1). It swaps the axes
  // in a circle, so its matrix has only zeros and ones and its text has no rounding.
  j->rotation = {0.5, 0.5, 0.5, 0.5};
  j->offset = {1.0, -2.5, 0.125};
  j->phys_blend = 0.75;
  // The flag alone makes the writer give the original matrix, which is still the identity here.
  j->flags = JointPose::flagOriginalMatrix;
  j->disabled = true;
  j->phys_blend_frames.Add(0.5f);
  // The pose takes over the entry. Filling it first is only a habit of this function, as other
  // tests change entries after storing them.
  pose.SetJointPoseAs(u"arm", j);
  MorphTarget* m = new MorphTarget;
  m->target = u"smile";
  m->target_names.Add(new MSystem::SString(u"a"));
  m->target_names.Add(new MSystem::SString(u"b"));
  // Four weights over two names make two frames. 0.3 and 0.4 have no exact float value, which
  // shows in the eight decimals of the written text.
  for (float w : {0.1f, 0.2f, 0.3f, 0.4f}) m->weights.Add(w);
  pose.SetMorphTargetAs(u"face", m);
  MeshSelector* s = new MeshSelector;
  s->visible = true;
  // The 7 checks that the writer gives any byte other than 0 as 1.
  for (uint8_t b : {1, 0, 7}) s->sequence.Add(b);
  pose.SetMeshSelectorAs(u"hat", s);
  MaterialSelector* t = new MaterialSelector;
  t->material_names.Add(new MSystem::SString(u"red"));
  t->sequence.Add(0);
  t->sequence.Add(-3);
  pose.SetMaterialSelectorAs(u"coat", t);
}

TEST_F(PoseTextTest, WritesTheExactText) {
  S3DModelPose pose;
  FillSmallPose(pose);
  // The element texts as given, escaped by the document writer (a double
  // space as "&#32;", a line break inside a text as "&#10;").
  const std::string expected =
      "<pose>\r\n"
      "\t<meta duration=\"2000\" frame_ratio=\"1966080\"/>\r\n"
      "\t<joint disabled=\"1\" id=\"arm\">\r\n"
      "\t\t<quaternion>0.500000 0.500000 0.500000 0.500000</quaternion>\r\n"
      "\t\t<matrix3>0.000000 0.000000 1.000000&#32; 1.000000 0.000000 0.000000&#32; "
      "0.000000 1.000000 0.000000</matrix3>\r\n"
      "\t\t<offset>1.000000 -2.500000 0.125000</offset>\r\n"
      "\t\t<bone_handle>0.000000 0.000000 0.000000</bone_handle>\r\n"
      "\t\t<z_rotation angle=\"0.\"/>\r\n"
      "\t\t<phys_blend weight=\"0.75\"/>\r\n"
      "\t\t<original_matrix>\r\n"
      "\t\t\t1.000000 0.000000 0.000000 0.000000&#32; 0.000000 1.000000 0.000000 0.000000&#32; "
      "0.000000 0.000000 1.000000 0.000000&#32; 0.000000 0.000000 0.000000 1.000000&#10;\r\n"
      "\t\t</original_matrix>\r\n"
      "\t\t<phy_blend_animation frame_count=\"1\">\r\n"
      "\t\t\t0.500000&#10;\r\n"
      "\t\t</phy_blend_animation>\r\n"
      "\t</joint>\r\n"
      "\t<morphing disabled=\"0\" id=\"face\" target=\"smile\">\r\n"
      "\t\t<target>\r\n"
      "\t\t\t<entry id=\"a\"/>\r\n"
      "\t\t\t<entry id=\"b\"/>\r\n"
      "\t\t</target>\r\n"
      "\t\t<animation frame_count=\"2\">\r\n"
      "\t\t\t0.10000000 0.20000000&#10;\r\n"
      "\t\t\t0.30000001 0.40000001&#10;\r\n"
      "\t\t</animation>\r\n"
      "\t</morphing>\r\n"
      "\t<mesh_selector disabled=\"0\" id=\"hat\" sequence=\"1 0 1\" visible=\"true\"/>\r\n"
      "\t<material_selector disabled=\"0\" id=\"coat\" sequence=\"0 -3\">\r\n"
      "\t\t<material_ids>\r\n"
      "\t\t\t<entry id=\"red\"/>\r\n"
      "\t\t</material_ids>\r\n"
      "\t</material_selector>\r\n"
      "</pose>\r\n";
  // The whole text is compared, so the order of attributes, the line ends and the number of
  // decimals are all part of the format. The attributes come out in alphabetical order, and
  // coordinates have six decimals where morph weights have eight.
  EXPECT_EQ(Written(pose), Wide(expected));
  SXMLDocument root;
  // This root gets no name, as WritePoseXML only adds children. Looking at the tree shows the text
  // before the document writer escapes it: two spaces between the rows and one line break at the
  // end.
  pose.WritePoseXML(&root);
  SXMLDocument* joint = root.GetChildTag(SXMLDocument::tagElement, u"joint");
  EXPECT_TRUE(*joint->GetChildTag(SXMLDocument::tagElement, u"original_matrix")->GetContents() ==
              u"1.000000 0.000000 0.000000 0.000000  0.000000 1.000000 0.000000 0.000000  "
              u"0.000000 0.000000 1.000000 0.000000  0.000000 0.000000 0.000000 1.000000\n");
}

TEST_F(PoseTextTest, WritesOnlyAnimationsThatHaveFrames) {
  S3DModelPose pose;
  JointPose* j = pose.SetJointPoseAs(u"j", new JointPose);
  // Only this one of the five animation arrays gets frames, and the flags stay 0. The other
  // animation elements and the original matrix must then be missing from the text altogether
  // instead of being written empty.
  for (int f = 0; f < 3; ++f) j->matrix_frames.Add(S4DFloatMatrix());
  const std::u16string text = Written(pose);
  EXPECT_NE(text.find(u"<matrix44_animation frame_count=\"3\">"), std::u16string::npos);
  for (const char16_t* absent : {u"quaternion_animation", u"vector3_animation", u"zoom_animation",
                                 u"phy_blend_animation", u"original_matrix"})
    EXPECT_EQ(text.find(absent), std::u16string::npos);
  // Weights without names: one weight per frame.
  S3DModelPose morphs;
  MorphTarget* m = morphs.SetMorphTargetAs(u"m", new MorphTarget);
  // There are no target names to divide the weights by, so the writer must not use their count as
  // a divisor. It takes one weight per frame, and two weights give a frame count of 2.
  m->weights.Add(1.0f);
  m->weights.Add(0.5f);
  SXMLDocument root;
  morphs.WritePoseXML(&root);
  SXMLDocument* animation = root.GetChildTag(SXMLDocument::tagElement, u"morphing")
                                ->GetChildTag(SXMLDocument::tagElement, u"animation");
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->GetAttrInteger(u"frame_count", 0), 2);
  // Each frame ends with a line break, the last one too.
  EXPECT_TRUE(*animation->GetContents() == u"1.00000000\n0.50000000\n");
}

// Compares two poses after a trip through a file. The counts are asserted before the loops because
// an index beyond the shorter table would give a null entry. An assertion leaves only this
// function, so the calling test goes on.
void ExpectSameTables(S3DModelPose& a, S3DModelPose& b) {
  ASSERT_EQ(a.GetJointPoseCount(), b.GetJointPoseCount());
  for (uint32_t i = 0; i < a.GetJointPoseCount(); ++i) {
    const JointPose* x = a.GetJointPoseAt(i);
    const JointPose* y = b.GetJointPoseAt(i);
    EXPECT_EQ(std::u16string(a.GetJointPoseNameAt(i)), std::u16string(b.GetJointPoseNameAt(i)));
    // The text has six decimals, so numbers can differ by up to half a millionth. One component
    // stands for each vector or quaternion.
    EXPECT_NEAR(x->rotation.q2, y->rotation.q2, 1e-6);
    EXPECT_NEAR(x->offset.z, y->offset.z, 1e-6);
    EXPECT_NEAR(x->phys_blend, y->phys_blend, 1e-6);
    EXPECT_EQ(x->flags, y->flags);
    EXPECT_EQ(x->disabled, y->disabled);
    EXPECT_EQ(x->phys_blend_frames.GetLength(), y->phys_blend_frames.GetLength());
    EXPECT_EQ(x->matrix_frames.GetLength(), y->matrix_frames.GetLength());
  }
  ASSERT_EQ(a.GetMorphTargetCount(), b.GetMorphTargetCount());
  for (uint32_t i = 0; i < a.GetMorphTargetCount(); ++i) {
    const MorphTarget* x = a.GetMorphTargetAt(i);
    const MorphTarget* y = b.GetMorphTargetAt(i);
    EXPECT_TRUE(x->target == y->target);
    EXPECT_EQ(x->target_names.GetLength(), y->target_names.GetLength());
    ASSERT_EQ(x->weights.GetLength(), y->weights.GetLength());
    // Weights are written with eight decimals and allow a narrower tolerance than the joint
    // values.
    for (uint32_t k = 0; k < x->weights.GetLength(); ++k) EXPECT_NEAR(x->weights[k], y->weights[k], 1e-7);
  }
  ASSERT_EQ(a.GetMeshSelectorCount(), b.GetMeshSelectorCount());
  for (uint32_t i = 0; i < a.GetMeshSelectorCount(); ++i) {
    EXPECT_EQ(a.GetMeshSelectorAt(i)->visible, b.GetMeshSelectorAt(i)->visible);
    // Only the lengths are compared, since a byte such as 7 comes back as 1.
    EXPECT_EQ(a.GetMeshSelectorAt(i)->sequence.GetLength(), b.GetMeshSelectorAt(i)->sequence.GetLength());
  }
  ASSERT_EQ(a.GetMaterialSelectorCount(), b.GetMaterialSelectorCount());
  for (uint32_t i = 0; i < a.GetMaterialSelectorCount(); ++i) {
    const MaterialSelector* x = a.GetMaterialSelectorAt(i);
    const MaterialSelector* y = b.GetMaterialSelectorAt(i);
    EXPECT_EQ(x->material_names.GetLength(), y->material_names.GetLength());
    ASSERT_EQ(x->sequence.GetLength(), y->sequence.GetLength());
    // Material sequences are whole numbers and must come back exactly, with their sign.
    for (uint32_t k = 0; k < x->sequence.GetLength(); ++k) EXPECT_EQ(x->sequence[k], y->sequence[k]);
  }
}

// A folder of its own under the temporary directory, removed afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp writes the final name over the X characters, so this has to be an array that can be
    // changed and not a pointer to a literal. The result points into the array, and the string
    // copies it before the array goes.
    char pattern[] = "/tmp/pose_xml_XXXXXX";
    m_path = mkdtemp(pattern);
  }
  // The folder goes with its contents at the end of the test, also when an assertion leaves the
  // test early.
  ~TemporaryFolder() { std::system(("rm -rf " + m_path).c_str()); }
  std::u16string File(const char* name) const { return Wide(m_path + "/" + name); }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Infinities and NaNs (from a binary file, or a text number too large) are
// written as 0, so a written pose reads back with every entry and the
// numbers after one stay in place.
TEST_F(PoseTextTest, NonFiniteNumbersAreWrittenAsZero) {
  const double inf = HUGE_VAL, nan = std::nan("");
  S3DModelPose pose;
  // The writer gives 0 0 0 0 for this rotation. Four numbers must remain, because the reader drops
  // a joint whose quaternion is short.
  pose.SetJointPoseAs(u"q", new JointPose)->rotation = {inf, 0.0, nan, 0.0};
  JointPose* joint = pose.SetJointPoseAs(u"v", new JointPose);
  joint->offset = {nan, 2.0, -inf};
  joint->z_rotation = nan;
  joint->phys_blend = inf;
  joint->flags |= JointPose::flagOriginalMatrix;
  // A single bad element sits among good ones, so the check of m[1][1] below can tell whether the
  // numbers after it kept their places.
  joint->original_matrix.m[0][1] = float(nan);
  joint->rotation_frames.Add({nan, 1.0, 0.0, 0.0});
  // A good frame after the bad one has the same purpose: if "nan" stood in the text, reading would
  // stop there and this frame would be filled with zeros.
  joint->rotation_frames.Add({0.5, 0.5, 0.5, 0.5});
  joint->phys_blend_frames.Add(float(inf));
  joint->phys_blend_frames.Add(0.25f);
  MorphTarget* morph = pose.SetMorphTargetAs(u"m", new MorphTarget);
  morph->target_names.Add(new MSystem::SString(u"a"));
  morph->target_names.Add(new MSystem::SString(u"b"));
  for (float w : {float(nan), 0.5f, float(-inf), 0.75f}) morph->weights.Add(w);

  SXMLDocument document;
  SXMLDocument* root = document.CreateElement();
  root->SetTag(u"pose");
  document.AddChild(root);
  ASSERT_EQ(pose.WritePoseXML(root), 0);
  S3DModelPose again;
  // The tree goes straight to the reader without being turned into text first, so this checks the
  // pose's own numbers and not the document's escaping.
  ASSERT_EQ(again.ReadPoseXML(root), 0);
  ASSERT_EQ(again.GetJointPoseCount(), 2u);
  const S3DQuaternion& q = again.GetJointPoseAs(u"q")->rotation;
  EXPECT_EQ(q.q0, 0.0);
  EXPECT_EQ(q.q2, 0.0);
  const JointPose* read = again.GetJointPoseAs(u"v");
  EXPECT_EQ(read->offset.x, 0.0);
  EXPECT_EQ(read->offset.y, 2.0);
  EXPECT_EQ(read->offset.z, 0.0);
  EXPECT_EQ(read->z_rotation, 0.0);
  // The blend is 0 and not the default 1, because the attribute is present with the value 0.
  EXPECT_EQ(read->phys_blend, 0.0);
  EXPECT_EQ(read->original_matrix.m[0][1], 0.0f);
  EXPECT_EQ(read->original_matrix.m[1][1], 1.0f);
  ASSERT_EQ(read->rotation_frames.GetLength(), 2u);
  EXPECT_EQ(read->rotation_frames[0].q0, 0.0);
  EXPECT_EQ(read->rotation_frames[0].q1, 1.0);
  // This is the last of eight numbers, so it is right only if none before it was lost.
  EXPECT_EQ(read->rotation_frames[1].q3, 0.5);
  ASSERT_EQ(read->phys_blend_frames.GetLength(), 2u);
  EXPECT_EQ(read->phys_blend_frames[1], 0.25f);
  const MorphTarget* weights = again.GetMorphTargetAt(0);
  ASSERT_EQ(weights->weights.GetLength(), 4u);
  EXPECT_EQ(weights->weights[0], 0.0f);
  EXPECT_EQ(weights->weights[1], 0.5f);
  EXPECT_EQ(weights->weights[2], 0.0f);
  // The order 0, 0.5, 0, 0.75 shows that each weight still belongs to the same frame and name.
  EXPECT_EQ(weights->weights[3], 0.75f);

  // A text number beyond the range reads as an infinity; the joint it made
  // still comes back from its own text.
  S3DModelPose huge;
  // The sine and cosine of an infinite angle are not numbers, so the rotation made from it is not
  // finite either. The joint is kept all the same.
  ReadText(huge, u"<pose><joint id='h'><euler_angles x='1e999'/></joint></pose>");
  ASSERT_EQ(huge.GetJointPoseCount(), 1u);
  SXMLDocument second;
  SXMLDocument* element = second.CreateElement();
  element->SetTag(u"pose");
  second.AddChild(element);
  huge.WritePoseXML(element);
  S3DModelPose back;
  back.ReadPoseXML(element);
  // Only the presence of the joint is checked, as its rotation has no meaningful value to compare.
  EXPECT_EQ(back.GetJointPoseCount(), 1u);
}

TEST_F(PoseTextTest, SavedFilesLoadBackTheSameTables) {
  TemporaryFolder folder;
  S3DModelPose pose;
  FillSmallPose(pose);
  // The small pose has no matrix frames of its own, so one is added to send that kind of animation
  // through the file too.
  pose.GetJointPoseAt(0)->matrix_frames.Add(S4DFloatMatrix());
  const std::u16string path = folder.File("small.xml");
  ASSERT_EQ(pose.SavePoseXML(path.c_str()), 0);
  S3DModelPose loaded;
  ASSERT_EQ(loaded.LoadPoseXML(path.c_str()), 0);
  // The tables are compared with tolerances, since the file holds rounded decimals.
  ExpectSameTables(pose, loaded);
  EXPECT_EQ(loaded.GetMetaInfo().frame_ratio, uint32_t(30 << 16));
  // The sequence bytes are written as 0 and 1.
  EXPECT_EQ(loaded.GetMeshSelectorAt(0)->sequence[2], 1);

  // Saving again replaces the file and leaves no temporary beside it.
  pose.RemoveAllMorphTargets();
  ASSERT_EQ(pose.SavePoseXML(path.c_str()), 0);
  // The same pose is loaded again, so its old morph target has to be gone: loading replaces the
  // tables and does not add to them.
  ASSERT_EQ(loaded.LoadPoseXML(path.c_str()), 0);
  EXPECT_EQ(loaded.GetMorphTargetCount(), 0u);
  // The shell counts the names in the folder and returns 0 when there is just one.
  EXPECT_EQ(std::system(("test $(ls " + folder.Path() + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(PoseTextTest, LoadFailuresLeaveThePoseUnchanged) {
  TemporaryFolder folder;
  const std::u16string other = folder.File("other.xml");
  {
    // The file is well formed but its root is "poses" and not "pose". The joint x inside must not
    // reach the pose. The block ends with the file closed, so the text is on disk before it is
    // loaded.
    FILE* f = std::fopen((folder.Path() + "/other.xml").c_str(), "w");
    std::fputs("<poses><joint id='x'/></poses>", f);
    std::fclose(f);
  }
  S3DModelPose pose;
  pose.SetJointPoseAs(u"keep", new JointPose);
  // A missing file and a wrong root both give 1. The load has to find them before it empties the
  // pose, because reading an element starts by clearing the tables.
  EXPECT_EQ(pose.LoadPoseXML(folder.File("missing.xml").c_str()), 1);
  EXPECT_EQ(pose.LoadPoseXML(other.c_str()), 1);
  ASSERT_EQ(pose.GetJointPoseCount(), 1u);
  EXPECT_EQ(std::u16string(pose.GetJointPoseNameAt(0)), u"keep");
  // A null path is reported as a failure in the same way, with the result 1.
  EXPECT_EQ(pose.SavePoseXML(nullptr), 1);
}

}  // namespace
}  // namespace MirelGL
