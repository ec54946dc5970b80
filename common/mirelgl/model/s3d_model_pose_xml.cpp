// The text form of a pose: the children of a "pose" element.
//
// Reading is tolerant: unknown children are ignored, an entry without "id"
// (or a joint whose quaternion or matrix lacks numbers) adds nothing, and
// animations take as many numbers as their text gives, the rest 0. A
// "frame_count" never sizes more frames than its text could hold numbers
// (one per two units, plus one), so a lying count allocates nothing large.
// Writing gives numbers with six decimals ("%.6f"), rows two spaces apart, and
// morph weights with eight decimals.
#include <cmath>

#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using MSystem::SString;
using MSystem::SStringParser;
using MSystem::SXMLDocument;

namespace {

// Used only to turn the degrees of "euler_angles" into radians: 90 becomes 90 * kPi / 180, about
// 1.5708.
constexpr double kPi = 3.141592653589793;

// The tag type is tested before the name so that a child of another kind is never taken for an
// element. A null node is simply no match, which lets callers pass the result of GetChildAt
// unchecked.
bool IsElement(const SXMLDocument* node, const char16_t* name) {
  return node && node->GetTagType() == SXMLDocument::tagElement && node->GetTagName() == name;
}

SXMLDocument* FirstChild(SXMLDocument* element, const char16_t* name) {
  return element->GetChildTag(SXMLDocument::tagElement, name);
}

// The text content of the first child of that name; null when there is no
// such child or it has no text.
const SString* ChildText(SXMLDocument* element, const char16_t* name) {
  SXMLDocument* child = FirstChild(element, name);
  return child ? child->GetContents() : nullptr;
}

// Up to n numbers of text into values; how many were read.
uint32_t ReadNumbers(const SString& text, double* values, uint32_t n) {
  // Slots past the returned count keep what they held, so a caller must either compare the result
  // with n or hand in values that already mean something.
  SStringParser parser;
  parser.AttachText(text.GetString(), int32_t(text.GetTextLength()));
  return parser.NextRealArray(values, n, 0, nullptr);
}

// The frame count of an animation element, no more than its text can hold.
uint32_t FrameCount(SXMLDocument* element, const SString& text) {
  const int32_t n = int32_t(element->GetAttrInteger(u"frame_count", 0));
  if (n <= 0) return 0;
  // A number needs at least one digit and a separator, so text of 5 units such as "1 2 3" holds at
  // most 5 / 2 + 1 = 3 numbers. A frame_count of 1000 on that text gives 3. This is a bound on
  // numbers, not on whole frames, so with several numbers per frame it stays generous.
  const uint32_t most = text.GetTextLength() / 2 + 1;
  return uint32_t(n) < most ? uint32_t(n) : most;
}

// frames of k numbers each, kept within one array's reach.
uint32_t CapFrames(uint32_t frames, uint32_t k) {
  // The product is taken in 64 bits because frames * k could wrap in 32 and slip under the limit.
  // At 8 bytes a double the limit stays just below 2 GB. With k = 16 at most 16777215 frames pass.
  // A k of 0 skips the division and returns frames as they came.
  constexpr uint64_t kMostNumbers = 0x0FFFFFFF;
  return k && uint64_t(frames) * k > kMostNumbers ? uint32_t(kMostNumbers / k) : frames;
}

// frames * k numbers of the element's text into a zeroed buffer.
void ReadAnimation(const SString& text, uint32_t frames, uint32_t k, MSystem::SArray<double>& buffer) {
  // This 32-bit product cannot wrap as long as frames has gone through CapFrames with the same k,
  // which both callers do.
  const uint32_t count = frames * k;
  buffer.SetLength(count);
  if (count != 0) ReadNumbers(text, buffer.GetData(), count);
}

// The values of a white-space separated integer list; a unit that cannot
// begin a number is one value 0.
template <class F>
void ReadIntegerList(const SString* text, F add) {
  if (!text) return;
  SStringParser parser;
  parser.AttachText(text->GetString(), int32_t(text->GetTextLength()));
  // Each pass must consume something or the loop would not end: NextInteger takes a number, and
  // NextChar steps over a unit that starts none. Adding 0 for such a unit keeps later values in
  // their places, so "1 x 5" gives 1, 0, 5.
  while (parser.SkipSpace()) {
    const int32_t numberClass = parser.IsNumber(0);
    if (numberClass == SStringParser::numberInvalid) {
      parser.NextChar();
      add(0);
    } else {
      add(parser.NextInteger(numberClass));
    }
  }
}

// A missing attribute counts as enabled, and any integer other than 0 as disabled.
bool Disabled(SXMLDocument* element) { return element->GetAttrInteger(u"disabled", 0) != 0; }

// The "id" attribute of each "entry" child of the first child named list.
void ReadEntryIds(SXMLDocument* element, const char16_t* list, MSystem::SObjectArray<SString>& names) {
  SXMLDocument* holder = FirstChild(element, list);
  if (!holder) return;
  for (uint32_t i = 0; i < holder->GetChildCount(); ++i) {
    SXMLDocument* entry = holder->GetChildAt(i);
    // An "entry" without an id still adds a name, an empty one. For morph targets the number of
    // names is the number of weights per frame, so dropping an entry would shift each weight after
    // it.
    if (IsElement(entry, u"entry")) names.Add(new SString(entry->GetAttrString(u"id", u"")));
  }
}

// The new element is attached to its parent before it is returned, so callers fill in attributes
// and text on a node that is already in the tree.
SXMLDocument* AddElement(SXMLDocument* parent, const char16_t* name) {
  SXMLDocument* child = parent->CreateElement();
  child->SetTag(name);
  return parent->AddChild(child);
}

SXMLDocument* AddTextElement(SXMLDocument* parent, const char16_t* name, const SString& text) {
  SXMLDocument* child = AddElement(parent, name);
  child->SetContents(text.GetString());
  return child;
}

// Formats into a local string and then appends, so what text already holds is kept. Callers that
// reuse one string must empty it first. The arguments are variadic and unchecked: "%.6f" needs a
// double and "%d" an int.
void AppendFormat(SString& text, const char16_t* format, ...) {
  SString formatted;
  va_list args;
  va_start(args, format);
  formatted.FormatV(format, args);
  va_end(args);
  text.Append(formatted.GetString(), formatted.GetTextLength());
}

// A number as written: the reader takes no text for an infinity or a NaN
// (a joint whose rotation could not be read back would be lost, and the
// numbers after one in a list would shift), so those are written as 0.
double Writable(double v) { return std::isfinite(v) ? v : 0.0; }

// One matrix becomes one line of 16 numbers, row by row. The reader relies on this order when it
// puts number i at m[i / 4][i % 4].
void AppendMatrixRows(SString& text, const S4DFloatMatrix& m) {
  AppendFormat(text, u"%.6f %.6f %.6f %.6f  %.6f %.6f %.6f %.6f  %.6f %.6f %.6f %.6f  %.6f %.6f %.6f %.6f\n", Writable(m.m[0][0]),
               Writable(m.m[0][1]), Writable(m.m[0][2]), Writable(m.m[0][3]), Writable(m.m[1][0]), Writable(m.m[1][1]), Writable(m.m[1][2]), Writable(m.m[1][3]),
               Writable(m.m[2][0]), Writable(m.m[2][1]), Writable(m.m[2][2]), Writable(m.m[2][3]), Writable(m.m[3][0]), Writable(m.m[3][1]), Writable(m.m[3][2]),
               Writable(m.m[3][3]));
}

SString VectorText(const S3DVector& v) {
  SString text;
  AppendFormat(text, u"%.6f %.6f %.6f", Writable(v.x), Writable(v.y), Writable(v.z));
  return text;
}

}  // namespace

int32_t S3DModelPose::LoadPoseXML(const char16_t* path) {
  if (!path) return 1;
  SXMLDocument document;
  // A document that cannot be read, or has no "pose" element, returns 1 before ReadPoseXML is
  // reached, so the pose in memory is not cleared by a failed load.
  if (document.ReadDocument(path, nullptr) != 0) return 1;
  SXMLDocument* pose = FirstChild(&document, u"pose");
  if (!pose) return 1;
  return ReadPoseXML(pose);
}

int32_t S3DModelPose::ReadPoseXML(SXMLDocument* element) {
  // The old pose goes first, so the result holds only what the element gives. A null element
  // therefore leaves an empty pose and still counts as success.
  Clear();
  if (!element) return 0;
  // The results of the single readers are not looked at: a joint or selector that is refused is
  // left out and the rest of the pose still loads.
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (IsElement(child, u"meta")) {
      ReadMetaXML(child);
    } else if (IsElement(child, u"joint")) {
      ReadJointPoseXML(child);
    } else if (IsElement(child, u"morphing")) {
      ReadMorphTargetXML(child);
    } else if (IsElement(child, u"mesh_selector")) {
      ReadMeshSelectorXML(child);
    } else if (IsElement(child, u"material_selector")) {
      ReadMaterialSelectorXML(child);
    }
  }
  return 0;
}

int32_t S3DModelPose::ReadMetaXML(SXMLDocument* element) {
  if (!element) return 1;
  // Starting from the current info keeps any field this element does not carry. The two that are
  // read become 0 when their attribute is missing.
  MetaInfo info = GetMetaInfo();
  info.duration = uint32_t(element->GetAttrInteger(u"duration", 0));
  info.frame_ratio = uint32_t(element->GetAttrInteger(u"frame_ratio", 0));
  SetMetaInfo(info);
  return 0;
}

// The rotation comes from the first source that has text, in the order quaternion, matrix3,
// euler_angles. Nothing is stored until it is known, so an early return leaves no half-read joint
// behind. Animations are read last, straight into the stored entry.
int32_t S3DModelPose::ReadJointPoseXML(SXMLDocument* element) {
  if (!element) return 1;
  const SString* id = element->GetAttribute(u"id");
  if (!id) return 1;
  JointPose body;
  double values[16];
  if (const SString* text = ChildText(element, u"quaternion")) {
    // Too few numbers refuse the whole joint; there is no second try with matrix3. A "quaternion"
    // element without text is different: ChildText gives null and the next source is used.
    if (ReadNumbers(*text, values, 4) < 4) return 1;
    body.rotation = {values[0], values[1], values[2], values[3]};
  } else if (const SString* text = ChildText(element, u"matrix3")) {
    if (ReadNumbers(*text, values, 9) < 9) return 1;
    body.rotation.SetMatrix(S3DMatrix(values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                                      values[7], values[8]));
  } else {
    // All "euler_angles" children turn the same matrix, one after the other in document order.
    // Within one child the calls run Z, Y, X; rotations do not commute, so changing this order
    // changes the pose. With no such child the rotation comes from the matrix as constructed.
    S3DMatrix m;
    for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
      SXMLDocument* turn = element->GetChildAt(i);
      if (!IsElement(turn, u"euler_angles")) continue;
      const double x = turn->GetAttrReal(u"x", 0.0) * kPi / 180.0;
      const double y = turn->GetAttrReal(u"y", 0.0) * kPi / 180.0;
      const double z = turn->GetAttrReal(u"z", 0.0) * kPi / 180.0;
      m.RotateOnZ(std::sin(z), std::cos(z));
      m.RotateOnY(std::sin(y), std::cos(y));
      m.RotateOnX(std::sin(x), std::cos(x));
    }
    body.rotation.SetMatrix(m);
  }
  if (const SString* text = ChildText(element, u"offset")) {
    // Unlike the rotation, a short list here does not refuse the joint: the offset keeps its
    // default. The bone handle below follows the same rule.
    if (ReadNumbers(*text, values, 3) == 3) body.offset = {values[0], values[1], values[2]};
  }
  if (const SString* text = ChildText(element, u"bone_handle")) {
    if (ReadNumbers(*text, values, 3) == 3) body.bone_handle = {values[0], values[1], values[2]};
  }
  if (SXMLDocument* child = FirstChild(element, u"z_rotation")) body.z_rotation = child->GetAttrReal(u"angle", 0.0);
  if (SXMLDocument* child = FirstChild(element, u"phys_blend")) body.phys_blend = child->GetAttrReal(u"weight", 0.0);
  if (const SString* text = ChildText(element, u"original_matrix")) {
    if (ReadNumbers(*text, values, 16) == 16) {
      // Row by row, as AppendMatrixRows writes it: the sixth number, i = 5, goes to m[1][1]. The
      // flag is set only when all 16 were read, and WritePoseXML writes the element only when it
      // is set.
      for (int i = 0; i < 16; ++i) body.original_matrix.m[i / 4][i % 4] = float(values[i]);
      body.flags |= JointPose::flagOriginalMatrix;
    }
  }
  body.disabled = Disabled(element);
  // The finished body is copied to the heap and handed over, and from here on work goes through
  // the returned pointer. Changes made to body after this line would not reach the stored joint.
  JointPose* entry = SetJointPoseAs(id->GetString(), new JointPose(body));
  if (!entry) return 1;

  MSystem::SArray<double> buffer;
  struct Animation {
    const char16_t* name;
    uint32_t k;
  };
  // The row number is the case number in the switch below, so rows and cases must be changed
  // together. k is how many numbers make one frame. The names must match those in WritePoseXML,
  // including "phy_blend_animation", which is spelled unlike the "phys_blend" element.
  static const Animation kAnimations[] = {{u"matrix44_animation", 16},
                                          {u"quaternion_animation", 4},
                                          {u"vector3_animation", 3},
                                          {u"zoom_animation", 3},
                                          {u"phy_blend_animation", 1}};
  for (uint32_t a = 0; a < sizeof(kAnimations) / sizeof(kAnimations[0]); ++a) {
    SXMLDocument* child = FirstChild(element, kAnimations[a].name);
    const SString* text = child ? child->GetContents() : nullptr;
    if (!text) continue;
    // k is declared first because n is computed from it. For a quaternion animation with
    // frame_count 10 and the text "1 0 0 0", 7 units long, FrameCount gives 7 / 2 + 1 = 4, so n is
    // 4 and 16 numbers are asked for.
    const uint32_t k = kAnimations[a].k, n = CapFrames(FrameCount(child, *text), k);
    ReadAnimation(*text, n, k, buffer);
    const double* v = buffer.GetData();
    switch (a) {
      case 0:
        entry->matrix_frames.SetLength(n);
        // Frame f starts at v[f * k], and its 16 numbers fill the matrix row by row, narrowed to
        // float.
        for (uint32_t f = 0; f < n; ++f)
          for (uint32_t e = 0; e < 16; ++e) entry->matrix_frames[f].m[e / 4][e % 4] = float(v[f * k + e]);
        break;
      case 1:
        entry->rotation_frames.SetLength(n);
        for (uint32_t f = 0; f < n; ++f)
          entry->rotation_frames[f] = {v[f * k], v[f * k + 1], v[f * k + 2], v[f * k + 3]};
        break;
      case 2:
      // Both kinds are three numbers per frame, so they share the code and differ only in the
      // array they fill: "vector3_animation" the offsets, "zoom_animation" the scales.
      case 3: {
        MSystem::SArray<S3DVector>& frames = a == 2 ? entry->offset_frames : entry->scale_frames;
        frames.SetLength(n);
        for (uint32_t f = 0; f < n; ++f) frames[f] = {v[f * k], v[f * k + 1], v[f * k + 2]};
        break;
      }
      // Reached only for the last row of the table, where k is 1 and the frame number is itself
      // the index.
      default:
        entry->phys_blend_frames.SetLength(n);
        for (uint32_t f = 0; f < n; ++f) entry->phys_blend_frames[f] = float(v[f]);
        break;
    }
  }
  return 0;
}

int32_t S3DModelPose::ReadMorphTargetXML(SXMLDocument* element) {
  if (!element) return 1;
  const SString* id = element->GetAttribute(u"id");
  if (!id) return 1;
  MorphTarget* entry = new MorphTarget;
  if (!entry) return 1;
  // The name "target" is used twice: as an attribute with a single string here, and as a child
  // element with the list of names below.
  entry->target = element->GetAttrString(u"target", u"");
  entry->disabled = Disabled(element);
  // The target is stored before its names and weights are read, and entry is used afterwards. This
  // holds only while SetMorphTargetAs keeps this very object rather than a copy.
  SetMorphTargetAs(id->GetString(), entry);
  ReadEntryIds(element, u"target", entry->target_names);
  SXMLDocument* animation = FirstChild(element, u"animation");
  const SString* text = animation ? animation->GetContents() : nullptr;
  if (text) {
    // One frame has a weight for each name, so the names must be read before the animation. With 3
    // names and a frame_count of 2, 6 weights are kept, and that of name k in frame f is at f * 3
    // + k. Without names the frame count is 0 and no weights are read.
    const uint32_t names = entry->target_names.GetLength();
    const uint32_t frames = names ? CapFrames(FrameCount(animation, *text), names) : 0;
    MSystem::SArray<double> buffer;
    ReadAnimation(*text, frames, names, buffer);
    entry->weights.SetLength(buffer.GetLength());
    for (uint32_t i = 0; i < buffer.GetLength(); ++i) entry->weights[i] = float(buffer[i]);
  }
  return 0;
}

int32_t S3DModelPose::ReadMeshSelectorXML(SXMLDocument* element) {
  if (!element) return 1;
  const SString* id = element->GetAttribute(u"id");
  if (!id) return 1;
  MeshSelector* entry = new MeshSelector;
  if (!entry) return 1;
  entry->disabled = Disabled(element);
  const SString* visible = element->GetAttribute(u"visible");
  // Only the text "true" makes the mesh visible; a missing attribute means hidden.
  entry->visible = visible && *visible == u"true";
  ReadIntegerList(element->GetAttribute(u"sequence"),
                  [entry](int64_t v) { entry->sequence.Add(v != 0 ? uint8_t(1) : uint8_t(0)); });
  SetMeshSelectorAs(id->GetString(), entry);
  return 0;
}

int32_t S3DModelPose::ReadMaterialSelectorXML(SXMLDocument* element) {
  if (!element) return 1;
  const SString* id = element->GetAttribute(u"id");
  if (!id) return 1;
  MaterialSelector* entry = new MaterialSelector;
  if (!entry) return 1;
  entry->disabled = Disabled(element);
  ReadEntryIds(element, u"material_ids", entry->material_names);
  // Here the integers are kept as they are, narrowed to 32 bits, not reduced to 0 or 1 as in a
  // mesh selector. A missing attribute leaves the sequence empty.
  ReadIntegerList(element->GetAttribute(u"sequence"), [entry](int64_t v) { entry->sequence.Add(int32_t(v)); });
  SetMaterialSelectorAs(id->GetString(), entry);
  return 0;
}

namespace {

// The callback SavePoseXML hands to mglSaveFileReplacing. The void pointer must have been made
// from an SXMLDocument pointer, as it is there, for the cast back to be valid.
int32_t WriteDocumentTo(MSystem::SFileInterface* file, void* document) {
  return static_cast<SXMLDocument*>(document)->WriteDocument(static_cast<MSystem::SOutputStream*>(file));
}

}  // namespace

int32_t S3DModelPose::SavePoseXML(const char16_t* path) {
  SXMLDocument document;
  // The whole tree is built in memory before the file is dealt with. The result can be ignored
  // because WritePoseXML returns an error only for a null element.
  WritePoseXML(AddElement(&document, u"pose"));
  return mglSaveFileReplacing(path, &WriteDocumentTo, &document);
}

// Adds to what the element already holds and does not clear it, so writing twice into one element
// doubles the entries. Null entries in the lists are skipped, along with their ids.
int32_t S3DModelPose::WritePoseXML(SXMLDocument* element) {
  if (!element) return 1;
  SXMLDocument* meta = AddElement(element, u"meta");
  meta->SetAttrInteger(u"duration", m_meta.duration);
  meta->SetAttrInteger(u"frame_ratio", m_meta.frame_ratio);

  for (uint32_t i = 0; i < m_joints.GetLength(); ++i) {
    const JointPose* entry = m_joints.GetValueAt(i);
    if (!entry) continue;
    SXMLDocument* joint = AddElement(element, u"joint");
    joint->SetAttrString(u"id", m_joints.GetTagAt(i).GetString());
    joint->SetAttrInteger(u"disabled", entry->disabled ? 1 : 0);
    SString text;
    const S3DQuaternion& q = entry->rotation;
    // The rotation is written twice, as a quaternion and as the matrix derived from it.
    // ReadJointPoseXML takes the quaternion when it is there, so an edit to "matrix3" alone has no
    // effect on loading.
    AppendFormat(text, u"%.6f %.6f %.6f %.6f", Writable(q.q0), Writable(q.q1), Writable(q.q2), Writable(q.q3));
    AddTextElement(joint, u"quaternion", text);
    S3DMatrix r;
    q.GetMatrix(r);
    // AppendFormat only adds, so the shared string is emptied before each new element; otherwise
    // the quaternion would stand in front of the matrix.
    text = SString();
    AppendFormat(text, u"%.6f %.6f %.6f  %.6f %.6f %.6f  %.6f %.6f %.6f", Writable(r.m[0][0]), Writable(r.m[0][1]), Writable(r.m[0][2]),
                 Writable(r.m[1][0]), Writable(r.m[1][1]), Writable(r.m[1][2]), Writable(r.m[2][0]), Writable(r.m[2][1]), Writable(r.m[2][2]));
    AddTextElement(joint, u"matrix3", text);
    AddTextElement(joint, u"offset", VectorText(entry->offset));
    AddTextElement(joint, u"bone_handle", VectorText(entry->bone_handle));
    AddElement(joint, u"z_rotation")->SetAttrReal(u"angle", Writable(entry->z_rotation));
    AddElement(joint, u"phys_blend")->SetAttrReal(u"weight", Writable(entry->phys_blend));
    if (entry->flags & JointPose::flagOriginalMatrix) {
      text = SString();
      AppendMatrixRows(text, entry->original_matrix);
      AddTextElement(joint, u"original_matrix", text);
    }
    // Each animation needs its frame_count, since FrameCount reads a missing one as 0 frames. The
    // reader's cap does not cut what is written here: even at one number per frame, 2 lines of
    // "0.000000" are 18 units, which allows 10.
    const auto animation = [joint](const char16_t* name, uint32_t frames, const SString& lines) {
      SXMLDocument* child = AddTextElement(joint, name, lines);
      child->SetAttrInteger(u"frame_count", frames);
    };
    if (uint32_t n = entry->matrix_frames.GetLength()) {
      text = SString();
      for (uint32_t f = 0; f < n; ++f) AppendMatrixRows(text, entry->matrix_frames[f]);
      animation(u"matrix44_animation", n, text);
    }
    if (uint32_t n = entry->rotation_frames.GetLength()) {
      text = SString();
      for (uint32_t f = 0; f < n; ++f) {
        const S3DQuaternion& k = entry->rotation_frames[f];
        AppendFormat(text, u"%.6f %.6f %.6f %.6f\n", Writable(k.q0), Writable(k.q1), Writable(k.q2), Writable(k.q3));
      }
      animation(u"quaternion_animation", n, text);
    }
    const auto vectors = [&](const char16_t* name, const MSystem::SArray<S3DVector>& frames) {
      // An animation without frames gets no element, and the reader then leaves that array as it
      // is in a new joint.
      if (!frames.GetLength()) return;
      SString lines;
      for (uint32_t f = 0; f < frames.GetLength(); ++f)
        AppendFormat(lines, u"%.6f %.6f %.6f\n", Writable(frames[f].x), Writable(frames[f].y), Writable(frames[f].z));
      animation(name, frames.GetLength(), lines);
    };
    vectors(u"vector3_animation", entry->offset_frames);
    vectors(u"zoom_animation", entry->scale_frames);
    if (uint32_t n = entry->phys_blend_frames.GetLength()) {
      text = SString();
      for (uint32_t f = 0; f < n; ++f) AppendFormat(text, u"%.6f\n", Writable(entry->phys_blend_frames[f]));
      animation(u"phy_blend_animation", n, text);
    }
  }

  for (uint32_t i = 0; i < m_morphs.GetLength(); ++i) {
    const MorphTarget* entry = m_morphs.GetValueAt(i);
    if (!entry) continue;
    SXMLDocument* morph = AddElement(element, u"morphing");
    morph->SetAttrString(u"id", m_morphs.GetTagAt(i).GetString());
    morph->SetAttrInteger(u"disabled", entry->disabled ? 1 : 0);
    morph->SetAttrString(u"target", entry->target.GetString());
    const uint32_t names = entry->target_names.GetLength();
    if (names) {
      SXMLDocument* list = AddElement(morph, u"target");
      for (uint32_t k = 0; k < names; ++k) {
        // A null name is written as an empty id instead of being left out, so the number of
        // entries stays equal to the number of weights per frame.
        const SString* name = entry->target_names.GetAt(k);
        AddElement(list, u"entry")->SetAttrString(u"id", name ? name->GetString() : u"");
      }
    }
    const uint32_t count = entry->weights.GetLength();
    if (count) {
      // Without names every weight is a frame of its own.
      const uint32_t perFrame = names ? names : 1;
      // Only whole frames are written: 7 weights with 3 names give 2 frames, and the seventh
      // weight is not in the text.
      const uint32_t frames = count / perFrame;
      SString lines, number;
      for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t k = 0; k < perFrame; ++k) {
          // The blank goes before each weight but the first, so a line has no trailing space and
          // holds exactly one frame.
          if (k) lines.AppendChar(u' ');
          number.SetNumber(Writable(entry->weights[f * perFrame + k]), 8);
          lines.Append(number.GetString(), number.GetTextLength());
        }
        lines.AppendChar(u'\n');
      }
      AddTextElement(morph, u"animation", lines)->SetAttrInteger(u"frame_count", frames);
    }
  }

  for (uint32_t i = 0; i < m_meshSelectors.GetLength(); ++i) {
    const MeshSelector* entry = m_meshSelectors.GetValueAt(i);
    if (!entry) continue;
    SXMLDocument* selector = AddElement(element, u"mesh_selector");
    selector->SetAttrString(u"id", m_meshSelectors.GetTagAt(i).GetString());
    selector->SetAttrInteger(u"disabled", entry->disabled ? 1 : 0);
    selector->SetAttrString(u"visible", entry->visible ? u"true" : u"false");
    if (entry->sequence.GetLength()) {
      SString text;
      // Each flag adds two units, a digit and a blank, and TrimRight takes off the last blank: 1,
      // 0, 1 becomes "1 0 1". An empty sequence writes no attribute, which reads back as empty.
      for (uint32_t f = 0; f < entry->sequence.GetLength(); ++f) text.Append(entry->sequence[f] ? u"1 " : u"0 ", 2);
      text.TrimRight();
      selector->SetAttrString(u"sequence", text.GetString());
    }
  }

  for (uint32_t i = 0; i < m_materialSelectors.GetLength(); ++i) {
    const MaterialSelector* entry = m_materialSelectors.GetValueAt(i);
    if (!entry) continue;
    SXMLDocument* selector = AddElement(element, u"material_selector");
    selector->SetAttrString(u"id", m_materialSelectors.GetTagAt(i).GetString());
    selector->SetAttrInteger(u"disabled", entry->disabled ? 1 : 0);
    // The list element is written even when there are no names, unlike the "target" list of a
    // morph. ReadEntryIds treats an empty list and a missing one alike.
    SXMLDocument* list = AddElement(selector, u"material_ids");
    for (uint32_t k = 0; k < entry->material_names.GetLength(); ++k) {
      const SString* name = entry->material_names.GetAt(k);
      AddElement(list, u"entry")->SetAttrString(u"id", name ? name->GetString() : u"");
    }
    if (entry->sequence.GetLength()) {
      SString text;
      for (uint32_t f = 0; f < entry->sequence.GetLength(); ++f) AppendFormat(text, u"%d ", entry->sequence[f]);
      text.TrimRight();
      selector->SetAttrString(u"sequence", text.GetString());
    }
  }
  return 0;
}

}  // namespace MirelGL
