// S3DModelGLTFImporter: animations. Each glTF animation is read into a
// list of channels, sampled at the frame rate through the node records and
// stored as one pose: per animated bone a matrix per frame (its turn from
// its rest transform and its position below its parent, in engine axes),
// per animated mesh the morph weights of every frame with the base shape
// first.
//
// Rules that always hold:
//  - every animation starts from the file's rest transforms and weights:
//    nothing an earlier animation sampled reaches its frames;
//  - frames run from 0 to the first frame at or past the last key, which
//    is sampled at the last key's time; a channel that ended holds its
//    last key;
//  - LINEAR rotations take the shortest arc (slerp), CUBICSPLINE rotations
//    the Hermite form through their tangents, both then normalised.
//
// Key times come from the file: a channel whose times are not finite, are
// negative or go back, or whose key values are not finite, is dropped; a
// clip longer than maxAnimationSeconds, or whose frames and samples the
// document's decoding budget cannot hold, is cut with a warning. Each
// channel keeps a key cursor that only moves forward with the sample
// time, so sampling costs frames + keys per channel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/modelfile/s3d_model_gltf_importer.h"
#include "common/mirelgl/s3d_cubic_spline.h"

namespace MirelGL {

namespace {

constexpr const char16_t* kSamplerMessage = u"：サンプラー指標が不正です";
constexpr const char16_t* kTargetMessage = u"：ターゲット指標が不正です";
constexpr const char16_t* kNotMeshMessage = u"：モーフィング対象がメッシュではありません";
constexpr const char16_t* kNoTargetsMessage = u"：メッシュにモーフィング対象がありません";
constexpr const char16_t* kPathMessage = u"：未対応のターゲットパス ";
constexpr const char16_t* kNotBoneMessage = u"：ターゲットがボーンではありません";
constexpr const char16_t* kInterpolationWarning = u"：不明な補完法です ";
constexpr const char16_t* kTimesMessage = u"：キーフレーム時間を取得できません";
constexpr const char16_t* kValuesMessage = u"：キーフレーム値を取得できません";
constexpr const char16_t* kCountMessage = u"：キーフレーム値の数がキーフレームと一致しません";
constexpr const char16_t* kDuplicateWarning = u"：アニメーション名が重複しています";
constexpr const char16_t* kTooLongWarning = u"：アニメーションが長すぎるため切り詰めました";

// 60 frames per second in 16.16 fixed point.
constexpr uint32_t kFrameRatio = 3932160;
// A curve segment as stored, charged per key and component.
constexpr uint64_t kSegmentCost = 48;
// A pose with its channel list, and one channel's sample of one frame,
// as counted against the document's decoding budget.
constexpr uint64_t kRecordCost = 4096;
constexpr uint64_t kSampleCost = 16;

// What a joint entry needs per frame: the bone's record, the inverse of
// its rest local 3 x 3 part and the 3 x 3 part of its parent's rest global
// matrix P (and P^-1), each divided by [3][3].
struct JointTrack {
  JointPose* entry = nullptr;
  const S3DModelGLTFImporter::NodeRecord* record = nullptr;
  double parent[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // L3^-1 P^-1, the right-hand factor of every frame's turn.
  double restTail[3][3] = {};
};

void Product3(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}
// A morph entry, the record whose weights it takes and its weight count.
struct MorphTrack {
  MorphTarget* entry = nullptr;
  const S3DModelGLTFImporter::NodeRecord* record = nullptr;
  uint32_t count = 0;
  // Per name, the index of the record's weight it takes (the file's
  // target it was made from); null: the name's own place.
  const MSystem::SArray<uint32_t>* sources = nullptr;
};

// The inverse of a by cofactors; all zeros when it is not finite.
void Invert3(const double a[3][3], double out[3][3]) {
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double inv = 1.0 / (a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02);
  out[0][0] = c00 * inv;
  out[1][0] = c01 * inv;
  out[2][0] = c02 * inv;
  out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  bool finite = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) finite = finite && std::isfinite(out[i][j]);
  if (!finite)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = 0.0;
}

// parent: the record of the bone's parent bone, or null for a bone under
// the root.
void PrepareJoint(JointTrack& track, const S3DModelGLTFImporter::NodeRecord* parent) {
  const S4DMatrix& local = track.record->localMatrix;
  const double w = local.m[3][3] != 0.0 ? local.m[3][3] : 1.0;
  double l3[3][3], restInverse[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) l3[i][j] = local.m[i][j] / w;
  Invert3(l3, restInverse);
  double parentInverse[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (parent) {
    const S4DMatrix& g = parent->globalMatrix;
    const double pw = g.m[3][3] != 0.0 ? g.m[3][3] : 1.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) track.parent[i][j] = g.m[i][j] / pw;
    Invert3(track.parent, parentInverse);
  }
  Product3(restInverse, parentInverse, track.restTail);
}

// The bones stand in model axes at rest (no rest turn of their own), so a
// node's change from its rest local transform is carried into the model
// frame by its parent's rest global part P: Z = C P (R S) L3^-1 P^-1 C^-1,
// C = diag(1, -1, -1). A pose sets each bone's position from the frame's
// fourth column, so that column is the bone's whole position below its
// parent, v = C P t (its rest position C P tL plus the movement). For a
// node under the scene root P is the identity.
S4DFloatMatrix FrameMatrix(const JointTrack& track) {
  const auto& r = *track.record;
  const double w = r.rotation[0], x = r.rotation[1], y = r.rotation[2], z = r.rotation[3];
  double rs[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                     {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                     {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rs[i][j] *= r.scale[j];
  static constexpr double c[3] = {1.0, -1.0, -1.0};
  double change[3][3], turn[3][3];
  Product3(rs, track.restTail, change);
  Product3(track.parent, change, turn);
  const double* move = r.translation;
  S4DFloatMatrix out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i][j] = static_cast<float>(c[i] * turn[i][j] * c[j]);
    const double v = track.parent[i][0] * move[0] + track.parent[i][1] * move[1] + track.parent[i][2] * move[2];
    out.m[i][3] = static_cast<float>(c[i] * v);
  }
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  out.m[3][3] = 1.0f;
  return out;
}

}  // namespace

S3DModelGLTFImporter::AnimationChannel::AnimationChannel() = default;

S3DModelGLTFImporter::AnimationChannel::~AnimationChannel() {
  values.FreeStorage();
  times.FreeStorage();
}

bool S3DModelGLTFImporter::ReadKeyAccessor(int32_t accessor, MSystem::SArray<double>& out) const {
  out.SetLength(0);
  S3DGLTFAccessorView view;
  if (!m_pDocument || !mglResolveGLTFAccessor(*m_pDocument, accessor, view)) return false;
  if (view.components == 0 || view.count > UINT32_MAX / view.components) return false;
  const uint64_t total = view.count * view.components;
  if (!m_pDocument->Charge(total * 8) || !out.TryReserve(static_cast<uint32_t>(total))) return false;
  out.SetLength(static_cast<uint32_t>(total));
  // Normalized integers (rotations and morph weights may be stored so)
  // stand for -1 .. 1 or 0 .. 1; other integers give zeros.
  double* to = out.GetData();
  for (uint64_t i = 0; i < view.count; ++i)
    for (uint32_t c = 0; c < view.components; ++c) *to++ = view.Real(i, c);
  return true;
}

void S3DModelGLTFImporter::SampleChannel(AnimationChannel& channel, double t) {
  NodeRecord* record = channel.record;
  const uint32_t n = channel.times.GetLength();
  const uint32_t components = channel.components;
  if (!record || n == 0 || components == 0) return;
  // Cubic-spline rotations take the standard's Hermite form through their
  // tangents; other spline channels the curve through their key values.
  const bool hermite = channel.interpolation == 3 && channel.path == 2;
  const bool spline = !hermite && channel.interpolation >= 2 && channel.curves.GetLength() == components;
  const uint64_t perKey = uint64_t{components} * (hermite ? 3 : 1);
  const double* key = nullptr;
  double u = 0.0, span = 0.0;
  bool hold = true;
  // A channel put together by hand may hold fewer values than keys.
  if (!spline && channel.values.GetLength() / perKey < n) return;
  if (!spline) {
    // The first segment [time[i], time[i + 1]] holding t. The times never
    // go back and t only grows, so the segment found last is where the
    // search may start.
    const double* times = channel.times.GetData();
    uint32_t i = channel.cursor < n ? channel.cursor : 0;
    if (i > 0 && t < times[i]) i = 0;
    while (i + 1 < n && times[i + 1] < t) ++i;
    // At the last key's time (the last frame) the last key itself: a STEP
    // channel shows it there.
    if (!(i + 1 < n && times[i] <= t && t <= times[i + 1]) || t >= times[n - 1]) i = n - 1;
    channel.cursor = i;
    key = channel.values.GetData() + uint64_t{i} * perKey;
    hold = channel.interpolation == 1 || i == n - 1;
    if (!hold) {
      span = times[i + 1] - times[i];
      u = span != 0.0 ? (t - times[i]) / span : 0.0;
    }
  }
  // Linear keys blend as a * key i + b * key i + 1; a LINEAR rotation
  // takes the shortest arc at constant speed (slerp), and plain
  // normalised blending only where the keys lie so close that the two
  // agree to far below 1e-6.
  double a = 1.0 - u, b = u;
  if (!spline && !hold && !hermite && channel.path == 2 && channel.interpolation == 0) {
    const double* next = key + components;
    // Keys a little off unit length (normalized integers, rounded floats)
    // stand for the turns of their unit quaternions: the arc is measured
    // between those, and each key weighted by its inverse length.
    const double l0 = std::sqrt(key[0] * key[0] + key[1] * key[1] + key[2] * key[2] + key[3] * key[3]);
    const double l1 = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
    const bool unit = l0 > 0.0 && l1 > 0.0 && std::isfinite(l0 * l1);
    double dot = key[0] * next[0] + key[1] * next[1] + key[2] * next[2] + key[3] * next[3];
    if (unit) dot /= l0 * l1;
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    dot *= sign;
    if (dot < 1.0 - 1e-6) {
      const double theta = std::acos(std::min(dot, 1.0)), sine = std::sin(theta);
      a = std::sin((1.0 - u) * theta) / sine;
      b = std::sin(u * theta) / sine;
    }
    b *= sign;
    if (unit) {
      a /= l0;
      b /= l1;
    }
  }
  auto value = [&](uint32_t c) {
    if (spline) {
      const S3DCubicSpline* curve = channel.curves.GetAt(c);
      return curve ? curve->Evaluate(t) : 0.0;
    }
    if (hermite) {
      // Per key: in-tangent, value, out-tangent.
      const double v0 = key[components + c];
      if (hold) return v0;
      const double out0 = key[2 * components + c], in1 = key[3 * components + c], v1 = key[4 * components + c];
      const double u2 = u * u, u3 = u2 * u;
      return (2 * u3 - 3 * u2 + 1) * v0 + span * (u3 - 2 * u2 + u) * out0 + (-2 * u3 + 3 * u2) * v1 +
             span * (u3 - u2) * in1;
    }
    return hold ? key[c] : a * key[c] + b * key[components + c];
  };
  switch (channel.path) {
    case 1:
      for (uint32_t c = 0; c < 3; ++c) record->translation[c] = value(c);
      break;
    case 2: {
      double q[4] = {value(3), value(0), value(1), value(2)};
      // Keys of huge finite components square past the double range:
      // scaled by the largest first, they keep their direction.
      const double largest = std::max(std::max(std::fabs(q[0]), std::fabs(q[1])), std::max(std::fabs(q[2]), std::fabs(q[3])));
      if (largest > 1.0 && std::isfinite(largest))
        for (double& part : q) part /= largest;
      const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      // A rotation of (almost) no length is no turn at all (a zero key, or
      // halfway between q and -q): the bone keeps the turn it has rather
      // than collapsing to a point.
      if (!(length >= 1e-10)) break;
      for (int c = 0; c < 4; ++c) record->rotation[c] = q[c] / length;
      break;
    }
    case 3:
      for (uint32_t c = 0; c < 3; ++c) record->scale[c] = value(c);
      break;
    case 4: {
      const uint32_t old = record->morphWeights.GetLength();
      if (old < components) {
        if (!record->morphWeights.TryReserve(components)) break;
        record->morphWeights.SetLength(components);
        for (uint32_t c = old; c < components; ++c) record->morphWeights[c] = 0.0f;
      }
      for (uint32_t c = 0; c < components; ++c) record->morphWeights[c] = static_cast<float>(value(c));
      break;
    }
    default:
      break;
  }
}

void S3DModelGLTFImporter::ResetToRest(NodeRecord* record) {
  const tinygltf::Model& doc = m_pDocument->model;
  std::memcpy(record->translation, record->restTranslation, sizeof record->translation);
  std::memcpy(record->rotation, record->restRotation, sizeof record->rotation);
  std::memcpy(record->scale, record->restScale, sizeof record->scale);
  const std::vector<double>* weights = nullptr;
  if (record->node) {
    weights = &record->node->weights;
    const int mesh = record->node->mesh;
    if (weights->empty() && mesh >= 0 && static_cast<size_t>(mesh) < doc.meshes.size())
      weights = &doc.meshes[static_cast<size_t>(mesh)].weights;
  }
  // Weights past the ones given read as zeros.
  const uint32_t given = weights && weights->size() <= UINT32_MAX ? static_cast<uint32_t>(weights->size()) : 0;
  const uint32_t length = std::max(given, record->morphWeights.GetLength());
  if (!record->morphWeights.TryReserve(length)) return;
  record->morphWeights.SetLength(length);
  for (uint32_t k = 0; k < length; ++k) record->morphWeights[k] = k < given ? static_cast<float>((*weights)[k]) : 0.0f;
}

int32_t S3DModelGLTFImporter::ImportAnimation(int32_t index, const tinygltf::Animation& animation) {
  (void)index;
  if (!m_pModel || !m_pDocument) return 0;
  const MSystem::SString name = WideFromUTF8(animation.name.data(), animation.name.size());
  // Each animation makes a pose and a channel list: counted, so that many
  // empty animations cannot grow the library without bound.
  if (!m_pDocument->Charge(kRecordCost)) return 3;
  auto* list = new ChannelList;
  m_animations.Insert(name.GetString(), list);
  int32_t result = 0;
  double end = 0.0;
  bool keyed = false;  // a channel with keys was kept
  for (const tinygltf::AnimationChannel& source : animation.channels) {
    auto fail = [&](const char16_t* text) {
      ReportError(name, text);
      result = 3;
    };
    if (source.sampler < 0 || static_cast<size_t>(source.sampler) >= animation.samplers.size()) {
      fail(kSamplerMessage);
      continue;
    }
    const tinygltf::AnimationSampler& sampler = animation.samplers[static_cast<size_t>(source.sampler)];
    NodeRecord* record = source.target_node >= 0 ? GetNodeRecord(static_cast<uint32_t>(source.target_node)) : nullptr;
    if (!record) {
      fail(kTargetMessage);
      continue;
    }
    int32_t path = 0;
    uint32_t components = 1;
    const std::string& target = source.target_path;
    if (target == "translation" || target == "scale") {
      path = target == "translation" ? 1 : 3;
      components = 3;
    } else if (target == "rotation") {
      path = 2;
      components = 4;
    } else if (target == "weights") {
      path = 4;
      const S3DModelBuffer::PrimitiveRecord* mesh =
          record->firstMesh >= 0 && record->meshCount > 0 ? m_pModel->GetPrimitiveRecord(record->firstMesh) : nullptr;
      if (!mesh) {
        fail(kNotMeshMessage);
        continue;
      }
      // The file's weights come one per target of the file, kept or not.
      const SkinWeightRecord* sources = GetSkinWeightRecord(static_cast<uint32_t>(record->firstMesh));
      components = mesh->morphTargetNames.GetLength();
      if (components && sources && sources->fileTargets > components) components = sources->fileTargets;
      if (mesh->morphTargetNames.GetLength() == 0) {
        fail(kNoTargetsMessage);
        continue;
      }
    } else {
      MSystem::SString text(kPathMessage);
      text += WideFromUTF8(target.data(), target.size());
      fail(text.GetString());
      continue;
    }
    if (path <= 3 && !record->bone) {
      fail(kNotBoneMessage);
      continue;
    }
    int32_t interpolation = 0;
    const std::string& kind = sampler.interpolation;
    if (kind == "STEP") {
      interpolation = 1;
    } else if (kind == "CATMULLROMSPLINE") {
      interpolation = 2;
    } else if (kind == "CUBICSPLINE") {
      interpolation = 3;
    } else if (!kind.empty() && kind != "LINEAR") {
      MSystem::SString text(name);
      text += kInterpolationWarning;
      text += WideFromUTF8(kind.data(), kind.size());
      OnImportWarning(text.GetString());
    }

    auto* channel = new AnimationChannel;
    channel->record = record;
    channel->path = path;
    channel->interpolation = interpolation;
    channel->components = components;
    bool timesRead = ReadKeyAccessor(sampler.input, channel->times);
    const uint32_t keys = channel->times.GetLength();
    // Times must be finite, not negative and never go back: the frame
    // count and the key search depend on them.
    for (uint32_t k = 0; timesRead && k < keys; ++k) {
      const double time = channel->times[k];
      timesRead = std::isfinite(time) && time >= 0.0 && (k == 0 || time >= channel->times[k - 1]);
    }
    if (!timesRead) {
      fail(kTimesMessage);
      delete channel;
      continue;
    }
    if (keys > 0) {
      if (!ReadKeyAccessor(sampler.output, channel->values)) {
        fail(kValuesMessage);
        delete channel;
        continue;
      }
      const uint64_t needed = uint64_t{components} * keys * (interpolation == 3 ? 3 : 1);
      if (channel->values.GetLength() < needed) {
        fail(kCountMessage);
        delete channel;
        continue;
      }
      // The key values used must be finite (the tangents of a cubic
      // spline are used by rotations only).
      const bool tangents = interpolation == 3 && path == 2;
      bool finite = true;
      for (uint64_t k = 0; finite && k < keys; ++k)
        for (uint32_t c = 0; finite && c < components; ++c)
          for (uint64_t part = tangents ? 0 : 1; finite && part < (tangents ? 3 : 2); ++part)
            finite = std::isfinite(channel->values[(interpolation == 3 ? 3 * k + part : k) * components + c]);
      if (!finite) {
        fail(kValuesMessage);
        delete channel;
        continue;
      }
      channel->start = channel->times[0];
      channel->end = channel->times[keys - 1];
      if (interpolation >= 2) {
        MSystem::SArray<double> y;
        bool built = m_pDocument->Charge(uint64_t{components} * keys * kSegmentCost) && y.TryReserve(keys);
        if (built) y.SetLength(keys);
        for (uint32_t c = 0; built && c < components; ++c) {
          for (uint32_t k = 0; k < keys; ++k)
            y[k] = interpolation == 3 ? channel->values[(3 * uint64_t{k} + 1) * components + c]
                                      : channel->values[uint64_t{k} * components + c];
          auto* curve = new S3DCubicSpline;
          curve->BuildLocal(y.GetData(), channel->times.GetData(), keys);
          channel->curves.Add(curve);
        }
        y.FreeStorage();
        if (!built) {
          fail(kValuesMessage);
          delete channel;
          continue;
        }
      }
      end = std::max(end, channel->end);
      keyed = true;
    } else {
      channel->values.FreeStorage();
    }
    list->channels.Add(channel);
  }
  bool cut = end > maxAnimationSeconds;
  if (cut) end = maxAnimationSeconds;

  S3DModelPoseLibrary& library = TableModel()->GetPoseLibrary();
  auto taken = [&library](const char16_t* n) { return library.GetPoseAs(n, false) != nullptr; };
  if (taken(name.GetString())) ReportWarning(name, kDuplicateWarning);
  const MSystem::SString poseName = m_pDocument->UniqueName(S3DGLTFDocument::namePose, name, 9999, taken);
  // Every number taken: no pose, rather than one under a name in use.
  if (taken(poseName.GetString())) return 3;
  auto* pose = new S3DModelPose;
  if (library.AddPoseAs(poseName.GetString(), pose) < 0) return 3;

  // Entries, and what each needs per frame.
  MSystem::SObjectArray<JointTrack> joints;
  MSystem::SObjectArray<MorphTrack> morphs;
  // Per frame: each entry's frame and each sampled channel's work (many
  // channels on one node make no more entries but as much work).
  uint64_t frameCost = 0;
  // Nodes whose morph entries are made: their meshes are walked once
  // however many weight channels the node has.
  MSystem::SArray<uint8_t> morphed;
  if (morphed.TryReserve(m_nodeRecords.GetLength())) {
    morphed.SetLength(m_nodeRecords.GetLength());
    for (uint32_t k = 0; k < morphed.GetLength(); ++k) morphed[k] = 0;
  }
  for (uint32_t i = 0; i < list->channels.GetLength(); ++i) {
    const AnimationChannel& channel = *list->channels.GetAt(i);
    const NodeRecord* record = channel.record;
    if (channel.times.GetLength()) frameCost += kSampleCost + uint64_t{channel.components} * 8;
    if (channel.path == 4 && record->nodeIndex >= 0 && static_cast<uint32_t>(record->nodeIndex) < morphed.GetLength()) {
      if (morphed[static_cast<uint32_t>(record->nodeIndex)]) continue;
      morphed[static_cast<uint32_t>(record->nodeIndex)] = 1;
    }
    if (channel.path == 4) {
      for (int32_t j = 0; j < record->meshCount; ++j) {
        const MSystem::SString* meshName = record->meshNames.GetAt(static_cast<uint32_t>(j));
        const S3DModelBuffer::PrimitiveRecord* mesh = m_pModel->GetPrimitiveRecord(record->firstMesh + j);
        if (!meshName || !mesh || pose->GetMorphTargetAs(meshName->GetString())) continue;
        auto* entry = new MorphTarget;
        entry->target_names.Add(new MSystem::SString(u""));
        for (uint32_t k = 0; k < mesh->morphTargetNames.GetLength(); ++k) {
          const MSystem::SString* target = mesh->morphTargetNames.GetAt(k);
          entry->target_names.Add(new MSystem::SString(target ? *target : MSystem::SString()));
        }
        auto* track = new MorphTrack;
        track->record = record;
        track->count = entry->target_names.GetLength() - 1;
        if (const SkinWeightRecord* kept = GetSkinWeightRecord(static_cast<uint32_t>(record->firstMesh + j)))
          if (kept->targetSources.GetLength() == track->count) track->sources = &kept->targetSources;
        track->entry = pose->SetMorphTargetAs(meshName->GetString(), entry);
        morphs.Add(track);
        frameCost += (uint64_t{track->count} + 1) * 4;
      }
    } else if (record->bone) {
      const char16_t* boneName = record->bone->GetBoneName();
      if (m_pModel->GetBoneAs(boneName) != record->bone || pose->GetJointPoseAs(boneName)) continue;
      auto* track = new JointTrack;
      track->record = FindNodeRecordOfBone(record->bone);
      track->entry = pose->SetJointPoseAs(boneName, new JointPose);
      joints.Add(track);
      if (track->record) PrepareJoint(*track, FindNodeRecordOfBone(record->bone->GetParentBone()));
      frameCost += sizeof(S4DFloatMatrix);
    }
  }

  // Frames: from 0 up to the first frame at or past the last key, which is
  // sampled at the last key's time (a frame within 1e-6 frames of it
  // counts as at it: float key times seldom fall exactly on a frame).
  // What the budget cannot hold is cut.
  uint64_t frames = keyed ? static_cast<uint64_t>(std::ceil(end * m_fpFrameRate - 1e-6)) + 1 : 0;
  if (frameCost && frames > m_pDocument->decodeBudget / frameCost) {
    frames = m_pDocument->decodeBudget / frameCost;
    end = frames ? static_cast<double>(frames - 1) / m_fpFrameRate : 0.0;
    cut = true;
  }
  if (cut) ReportWarning(name, kTooLongWarning);
  m_pDocument->Charge(frames * frameCost);
  S3DModelPose::MetaInfo meta = pose->GetMetaInfo();
  meta.duration = static_cast<uint32_t>(std::llround(end * 1000.0));
  meta.frame_ratio = kFrameRatio;
  pose->SetMetaInfo(meta);

  morphed.FreeStorage();
  bool reserved = true;
  for (uint32_t i = 0; i < joints.GetLength(); ++i)
    if (JointPose* entry = joints.GetAt(i)->entry) reserved = reserved && entry->matrix_frames.TryReserve(static_cast<uint32_t>(frames));
  for (uint32_t i = 0; i < morphs.GetLength(); ++i)
    if (MorphTarget* entry = morphs.GetAt(i)->entry) {
      const uint64_t cells = frames * (uint64_t{morphs.GetAt(i)->count} + 1);
      reserved = reserved && cells <= UINT32_MAX && entry->weights.TryReserve(static_cast<uint32_t>(cells));
    }
  if (!reserved) frames = 0;

  // Only channels with keys are visited per frame: keyless ones cost
  // nothing, so any number of them cannot multiply the frames.
  MSystem::SArray<AnimationChannel*> sampled;
  if (!sampled.TryReserve(list->channels.GetLength())) frames = 0;
  for (uint32_t i = 0; i < list->channels.GetLength() && frames; ++i)
    if (list->channels.GetAt(i)->times.GetLength()) sampled.Add(list->channels.GetAt(i));

  // Every animation starts from the rest transforms: what an earlier one
  // left in the records would otherwise pose every path this one does not
  // animate. Only the records of its channels make its frames, each reset
  // once.
  ++m_nRestGeneration;
  for (uint32_t i = 0; i < list->channels.GetLength() && frames; ++i) {
    NodeRecord* record = list->channels.GetAt(i)->record;
    if (record && record->restGeneration != m_nRestGeneration) {
      record->restGeneration = m_nRestGeneration;
      ResetToRest(record);
    }
  }
  for (uint64_t f = 0; f < frames; ++f) {
    // The last frame at the last key's own time: a float time a little
    // past the frame's would otherwise never be reached.
    const double t = f + 1 == frames ? end : std::min(static_cast<double>(f) / m_fpFrameRate, end);
    // A channel that ended holds its last key; before its first key the
    // node stays as it is.
    for (uint32_t i = 0; i < sampled.GetLength(); ++i) {
      AnimationChannel& channel = *sampled[i];
      if (channel.start <= t) SampleChannel(channel, std::min(t, channel.end));
    }
    for (uint32_t i = 0; i < joints.GetLength(); ++i) {
      const JointTrack& track = *joints.GetAt(i);
      if (track.entry && track.record) track.entry->matrix_frames.Add(FrameMatrix(track));
    }
    for (uint32_t i = 0; i < morphs.GetLength(); ++i) {
      const MorphTrack& track = *morphs.GetAt(i);
      if (!track.entry) continue;
      const MSystem::SArray<float>& weights = track.record->morphWeights;
      const auto weight = [&](uint32_t k) {
        const uint32_t at = track.sources ? (*track.sources)[k] : k;
        return at < weights.GetLength() ? weights[at] : 0.0f;
      };
      double sum = 0.0;
      for (uint32_t k = 0; k < track.count; ++k) sum += weight(k);
      track.entry->weights.Add(static_cast<float>(1.0 - sum));
      for (uint32_t k = 0; k < track.count; ++k) track.entry->weights.Add(weight(k));
    }
  }
  return result;
}

}  // namespace MirelGL
