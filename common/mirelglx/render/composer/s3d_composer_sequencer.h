// S3DSceneComposer::Sequencer: the base of the typed sequencers that animate
// one property over time.
//
// Rules that hold throughout:
// - Keys are 16-byte records {frame, flags, in_speed, out_speed} kept in
//   ascending frame order by InsertKeyFrame (SetKeyFrame may break it;
//   NormalizeKeyFrameOrder repairs it one pass at a time).
// - Value index = key index (three per key for a vector in bezier mode,
//   UsesBezierLayout);
//   any index at or past the values held addresses the default value.
// - Between keys A and B the fraction x is eased by the cubic with control
//   values 0, A.out_speed / 3, 1 - B.in_speed / 3, 1.
// - Frame tables are sized from document data: spans are counted in 64
//   bits and a table never holds more than SceneLimits::kMaxFrameTableEntries entries;
//   beyond that it stays invalid and frames are evaluated from the keys.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_array.h"
#include "system/s_xml_document.h"

namespace MirelGL {

struct S3DKeyFrame {
  int32_t frame = 0;
  uint32_t flags = 0;  // bit 0: corner key
  float in_speed = 0.0f;
  float out_speed = 0.0f;
};
static_assert(sizeof(S3DKeyFrame) == 16, "key frames are 16-byte records");

// The gate's rule for reals applied to a key a script writes: its two
// speeds (widened) must be finite and within the scene's limit, or every
// value the interpolation gives between its neighbours is no number. Both
// script layers' key setters judge by it; written when the key passes.
S3DWriteVerdict S3DJudgeKeyFrame(const S3DKeyFrame& key);

enum S3DInterpolation : int32_t {
  interpolateSignal = 0,
  interpolateSelector = 1,
  interpolateLinear = 2,
  interpolateSpline = 3,
  interpolateBezier = 4,
};

constexpr uint32_t keyframeCorner = 0x1;
// "signal" ... "bezier", ended by a null keyword.
extern const MSystem::KEYWORD_ENTRY kInterpolationKeywords[];
// "corner", ended by a null keyword.
extern const MSystem::KEYWORD_ENTRY kKeyFrameFlagKeywords[];

class S3DSceneComposer::Sequencer : public S3DSceneComposer::Parameter {
  ZSL_DECLARE_CLASS(Sequencer, S3DSceneComposer::Parameter)
 public:
  Sequencer() = default;
  Sequencer(const Sequencer& other);
  Sequencer& operator=(const Sequencer&) = delete;
  ~Sequencer() override;

  const char16_t* GetTypeName() override;

  // --- key frames
  virtual bool GetKeyFrame(uint32_t index, S3DKeyFrame& out);
  virtual bool SetKeyFrame(uint32_t index, const S3DKeyFrame& key);
  virtual uint32_t GetKeyFrameCount();
  virtual void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key);
  virtual void RemoveKeyFrame(uint32_t index);
  virtual void UpdateAllFrameValues();
  virtual bool NormalizeKeyFrameOrder();
  virtual void SwapKeyFrame(uint32_t index1, uint32_t index2);
  // --- document element
  virtual int32_t ReadElement(MSystem::SXMLDocument& element, int32_t type);
  // Reports through the composer's OutputError every key element of a
  // sequencer element whose "frame" is no number or is past 64 bits (the
  // key reads it as missing: frame 0).
  static void ReportMalformedKeyFrames(S3DSceneComposer* composer, MSystem::SXMLDocument& element);
  virtual int32_t ReadFrameSequence(MSystem::SXMLDocument& element, int32_t type);
  virtual int32_t WriteElement(MSystem::SXMLDocument& element, int32_t type, uint32_t writeFlags);
  virtual int32_t WriteFrameSequence(MSystem::SXMLDocument& element, int32_t type);
  // --- values at a time in frames
  virtual S3DMatrix& GetFrameMatrix(S3DMatrix& out, double time);
  virtual S3DVector& GetFrameVector(S3DVector& out, double time);
  virtual double GetFrameScalar(double time);
  virtual int32_t GetFrameInteger(double time);
  virtual bool GetFrameBoolean(double time);
  virtual const char16_t* GetFrameCommand(double time, int32_t mode);
  virtual S3DPoseBlendValue& GetFramePose(S3DPoseBlendValue& out, double time);
  virtual uint32_t GetFrameVectorX(void* buffer, uint32_t size, double time);
  // --- filling the frame table directly: 0, or 1 outside the table
  virtual int32_t SetFrameSequenceRange(int32_t firstFrame, uint32_t count);
  virtual int32_t SetFrameSequenceMatrix(int32_t frame, const S3DMatrix& value);
  virtual int32_t SetFrameSequenceVector(int32_t frame, const S3DVector& value);
  virtual int32_t SetFrameSequenceScalar(int32_t frame, double value);
  virtual int32_t SetFrameSequenceInteger(int32_t frame, int32_t value);
  virtual int32_t SetFrameSequenceBoolean(int32_t frame, bool value);
  // Kept in its place for the slot order; answers 0.
  virtual int32_t Reserved(void* a, void* b, void* c);
  // A deep copy of the sequencer.
  virtual Sequencer* Duplicate() = 0;
  virtual void AttachOwner(ParameterProperty* owner);
  virtual uint32_t Notify(void* context, ParameterProperty* owner, uint32_t flags);

  int32_t GetInterpolateMethod() const { return m_nInterpolation; }
  // Changes of the method from outside go through ChangeInterpolation, so
  // a subclass whose value layout depends on it converts the values.
  void SetInterpolateMethod(int32_t code) { ChangeInterpolation(code); }
  virtual void ChangeInterpolation(int32_t code);
  bool GetKeyFrameRange(int32_t& first, int32_t& last) const;
  // The position at which a key of that frame keeps the order (a key of
  // exactly that frame when there is one).
  uint32_t FindKeyIndex(int32_t frame) const;
  int32_t FindKeyFrame(int32_t frame) const;
  // The position after every key of that frame or an earlier one (keys in
  // order); where a document's key goes so keys of one frame keep their
  // document order.
  uint32_t FindKeyIndexAfter(int32_t frame) const;
  // The key at or before the time (clamped to the first) and how far the
  // time has moved on towards the next key, eased.
  uint32_t GetKeyFrameProgress(double& progress, double frame) const;
  // e(x) of the segment from a to b.
  static double EaseSegment(const S3DKeyFrame& a, const S3DKeyFrame& b, double x);

  // New sequencer for a property type code, or null (sequencer factory).
  static Sequencer* CreateSequencer(int32_t type);
  static bool IsSequencerOfType(int32_t type, Parameter* parameter);

 protected:
  const S3DKeyFrame* Keys() const { return m_keys.GetData(); }
  uint32_t KeyCount() const { return m_keys.GetLength(); }
  // Whether the values lie three per key (in-handle, position, out-handle)
  // as the document element reads and writes them; only a sequencer with
  // that layout says so (its "bezier" method), every other one keeps one
  // value per key whatever its method.
  virtual bool UsesBezierLayout() const { return false; }
  // Reads one "keyframe" element: the key, inserted after the keys of its
  // frame, and its value(s).
  void ReadKeyFrameElement(MSystem::SXMLDocument& child, int32_t type);
  // Stores the method without converting values (ReadElement and the
  // subclasses' own conversions).
  void StoreInterpolation(int32_t code) { m_nInterpolation = code; }

  // Reads a "sequence" element into a table through the subclass's entry
  // reader: Resize(n) sizes the table (zeros), ParseEntry(i, text) reads
  // entry i. The duration is capped by the entries the text holds; a
  // duration of 0, or one above SceneLimits::kMaxFrameTableEntries, reads nothing and
  // answers false (the table stays invalid).
  class FrameSequenceSink {
   public:
    virtual bool Resize(uint32_t count) = 0;
    virtual void ParseEntry(uint32_t index, const char16_t* text) = 0;

   protected:
    ~FrameSequenceSink() = default;
  };
  static bool ReadFrameSequenceText(MSystem::SXMLDocument& element, FrameSequenceSink& sink, int32_t& firstFrame);
  // Sets "duration" and "first_frame" and the text of the entries, each
  // followed by " / ".
  static void WriteFrameSequenceText(MSystem::SXMLDocument& element, int32_t firstFrame, uint32_t count,
                                     const MSystem::SString& entries);
  // A whole table through those two, entry by entry with parse(T&, text)
  // and format(SString&, const T&); a table not read is left empty. Defined
  // in s3d_composer_frame_table.h, which only the sequencers include.
  template <class T, class Parse>
  static bool ReadFrameTable(MSystem::SXMLDocument& element, MSystem::SArray<T>& table, const T& zero, Parse parse,
                             int32_t& firstFrame);
  template <class T, class Format>
  static void WriteFrameTable(MSystem::SXMLDocument& element, int32_t firstFrame, const MSystem::SArray<T>& table,
                              bool valid, Format format);
  // The segment whose value fills a frame (two keys at least), as the
  // tables are filled: the first key at or after it, the lowest of equal
  // frames. A frame outside the keys is moved onto the nearer end key.
  uint32_t FrameSegment(int64_t& frame) const;

 private:
  int32_t m_nInterpolation = interpolateLinear;
  MSystem::SArray<S3DKeyFrame> m_keys;
};

}  // namespace MirelGL
