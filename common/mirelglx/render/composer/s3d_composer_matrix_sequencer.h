// MatrixSequencer (3x3 matrices blended element by element) and
// RotationSequencer (keys as quaternions, spherical interpolation, matrices
// through the value protocol). Both keep a per-frame table built the same
// way in every method, capped as the scalar table is; an invalid table is
// not rebuilt by the lookups, which then blend the keys directly.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_quaternion.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "system/s_array.h"

namespace MirelGL {

// Holds the keys' values in arrays parallel to the base sequencer's key frames: m_values[i]
// belongs to key i, and m_default answers an index that has no key. m_table is a cache indexed by
// frame minus m_nFirstFrame and is read only while m_bTableValid is set. Changing a key's value,
// inserting a key or removing one clears that flag, and UpdateAllFrameValues has to be called to
// build the table again.
class S3DSceneComposer::MatrixSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(MatrixSequencer, S3DSceneComposer::Sequencer)
 public:
  MatrixSequencer() = default;
  MatrixSequencer(const MatrixSequencer& other) = default;
  ~MatrixSequencer() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void UpdateAllFrameValues() override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  int32_t ReadFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  int32_t WriteFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  S3DMatrix& GetFrameMatrix(S3DMatrix& out, double time) override;
  // Sizes the table for direct filling; SetFrameSequenceMatrix then writes entries by absolute
  // frame number.
  int32_t SetFrameSequenceRange(int32_t firstFrame, uint32_t count) override;
  int32_t SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value) override;
  Sequencer* Duplicate() override;

  // False after a key edit until the table is rebuilt, read or sized again; the table's length
  // alone does not tell, as stale entries stay in the array.
  bool IsFrameTableValid() const { return m_bTableValid; }
  uint32_t GetFrameTableLength() const { return m_table.GetLength(); }

 private:
  // Value for an index at or past the number of key values, and the result of a lookup when there
  // are no keys.
  S3DMatrix m_default;
  MSystem::SArray<S3DMatrix> m_values;
  MSystem::SArray<S3DMatrix> m_table;
  // Frame number of table entry 0; means something only together with a valid table.
  int32_t m_nFirstFrame = 0;
  bool m_bTableValid = false;
};

// Same key and table scheme as MatrixSequencer, but held as quaternions. Matrices are converted on
// the way in and out, so a matrix that is not a rotation does not come back as it was given.
class S3DSceneComposer::RotationSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(RotationSequencer, S3DSceneComposer::Sequencer)
 public:
  RotationSequencer() = default;
  RotationSequencer(const RotationSequencer& other) = default;
  ~RotationSequencer() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void UpdateAllFrameValues() override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  int32_t ReadFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  int32_t WriteFrameSequence(MSystem::SXMLDocument& element, int32_t type) override;
  S3DMatrix& GetFrameMatrix(S3DMatrix& out, double time) override;
  int32_t SetFrameSequenceRange(int32_t firstFrame, uint32_t count) override;
  int32_t SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value) override;
  Sequencer* Duplicate() override;

  bool IsFrameTableValid() const { return m_bTableValid; }
  uint32_t GetFrameTableLength() const { return m_table.GetLength(); }
  // Direct access to a key's quaternion without the matrix conversion; the getter returns false
  // for an index that has no key, while the setter then writes the default.
  bool GetKeyQuaternion(uint32_t index, S3DQuaternion& out) const;
  void SetKeyQuaternion(uint32_t index, const S3DQuaternion& q);

 private:
  // Starts as the unit quaternion, since a zero one stands for no rotation at all and would give a
  // zero matrix.
  S3DQuaternion m_default{1, 0, 0, 0};
  MSystem::SArray<S3DQuaternion> m_values;
  MSystem::SArray<S3DQuaternion> m_table;
  int32_t m_nFirstFrame = 0;
  bool m_bTableValid = false;
};

}  // namespace MirelGL
