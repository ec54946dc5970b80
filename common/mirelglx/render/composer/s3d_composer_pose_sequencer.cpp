// PoseSequencer (s3d_composer_pose_sequencer.h).
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"

#include <cmath>
#include <string>
#include <unordered_set>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "system/mcl_randomizer.h"

namespace MirelGL {

using PoseSequencer = S3DSceneComposer::PoseSequencer;
using MSystem::SString;
using MSystem::SXMLDocument;

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSceneComposer::PoseSequencer, "MirelGL::S3DSceneComposer::PoseSequencer",
                                       []() -> ZSLObject* { return new S3DSceneComposer::PoseSequencer; })

namespace {

constexpr uint32_t kNoKey = UINT32_MAX;

// The pose name of a pose text: its text up to the first ','.
SString FirstField(const char16_t* text) {
  if (!text) return SString();
  const char16_t* end = text;
  while (*end && *end != u',') ++end;
  return SString(text, static_cast<int32_t>(end - text));
}

// The id when its pose still lives, else 0.
uint32_t Live(uint32_t id) { return S3DPoseOfId(id) ? id : 0; }

// A pose made for the length of one call.
struct TemporaryPose {
  S3DModelPose* pose = nullptr;
  ~TemporaryPose() { delete pose; }
};

}  // namespace

PoseSequencer::PoseSequencer(const PoseSequencer& other) : Sequencer(other), m_stock(other.m_stock) {
  // The copy's names keep resolving where the source's did.
  m_stock.SetParentLibrary(other.m_stock.GetParentLibrary());
  m_texts.Copy(other.m_texts);
  ResolveAllTexts();
}

PoseSequencer::~PoseSequencer() = default;

void PoseSequencer::ResolveAllTexts() {
  m_values.SetLength(0);
  for (uint32_t i = 0; i < KeyCount(); ++i) {
    S3DPoseBlendValue v;
    if (i < m_texts.GetLength() && m_texts[i]) ParsePoseReference(v, m_texts[i]->GetString());
    m_values.Add(v);
  }
}

// --- values by index

const char16_t* PoseSequencer::GetString(uint32_t index) {
  if (index >= m_texts.GetLength()) return nullptr;
  const SString* text = m_texts[index];
  return text && !text->IsEmpty() ? text->GetString() : nullptr;
}

S3DPoseBlendValue& PoseSequencer::GetPose(S3DPoseBlendValue& out, uint32_t index) {
  out = index < m_values.GetLength() ? m_values[index] : m_default;
  return out;
}

void PoseSequencer::SetString(uint32_t index, const char16_t* text) {
  if (!text) text = u"";
  if (index >= m_texts.GetLength() || index >= m_values.GetLength()) {
    // The default: its first pose and weight only.
    S3DPoseTextFields f;
    S3DSplitPoseText(f, text);
    m_default = S3DPoseBlendValue();
    if (f.count > 0) m_default.pose1 = FindPoseId(f.field[0].GetString());
    if (f.count > 1) m_default.weight1 = S3DPoseTextNumber(f.field[1]);
    return;
  }
  if (!m_texts[index]) m_texts.SetAt(index, new SString);
  SString* current = m_texts[index];
  if (!current || *current == text) return;
  S3DPoseBlendValue v;
  ParsePoseReference(v, text);
  // A text that names a pose not found (yet: the owner's store may come
  // later) is kept as it stands, so no reference is lost; Notify resolves
  // it again.
  S3DPoseTextFields f;
  S3DSplitPoseText(f, text);
  const bool missing = (f.count > 0 && !f.field[0].IsEmpty() && !S3DPoseOfId(v.pose1)) ||
                       (f.count > 2 && !f.field[2].IsEmpty() && !S3DPoseOfId(v.pose2));
  // A stock pose is told by its name (a binary search), not by searching
  // the stock for the pose, so a document of n keys reads in n log n.
  S3DModelPose* first = S3DPoseOfId(v.pose1);
  const bool stockPose = first && f.count > 0 && FindStockPose(f.field[0].GetString()) == first;
  if (!missing && (v.pose2 || v.weight1 != 0.0 || stockPose)) {
    StorePose(index, v, stockPose ? &f.field[0] : nullptr);
    return;
  }
  SString old(*current);
  m_values[index] = v;
  current->SetString(text);
  ReleaseStockName(old, kNoKey, nullptr);
}

void PoseSequencer::SetPose(uint32_t index, const S3DPoseBlendValue& value) { StorePose(index, value, nullptr); }

void PoseSequencer::StorePose(uint32_t index, const S3DPoseBlendValue& value, const SString* knownName) {
  if (index >= m_texts.GetLength() || index >= m_values.GetLength()) {
    m_default = value;
    return;
  }
  if (!m_texts[index]) m_texts.SetAt(index, new SString);
  SString* text = m_texts[index];
  if (!text) return;
  const SString old(*text);
  S3DModelPose* first = S3DPoseOfId(value.pose1);
  S3DModelPose* second = S3DPoseOfId(value.pose2);
  if (!first) {
    text->SetString(u"");
    m_values[index] = value;
    ReleaseStockName(old, kNoKey, nullptr);
    return;
  }
  // A pose with a name (in the owner's store, or a stock pose) and no
  // second pose is referred to by that name.
  SString name;
  bool named = knownName ? (name = *knownName, true) : GetStockPoseName(name, first);
  if (!named) {
    // Only a name that finds this pose again: the bare name of a pose in a
    // referenced library ("library#pose") finds another one, or none.
    if (S3DModelPoseLibrary* parent = m_stock.GetParentLibrary()) {
      const char16_t* identity = parent->GetPoseIdentityOf(first, false);
      if (identity && m_stock.GetPoseAs(identity, false) == first) name.SetString(identity), named = true;
    }
  }
  // A name with the field separator would read back as another pose.
  if (named && !S3DIsPoseTextName(name)) named = false;
  if (named && !second) {
    SString reference;
    S3DAppendPoseName(reference, name, value.weight1, false);
    m_values[index] = value;
    m_values[index].pose2 = 0;
    text->SetString(reference.GetString());
    ReleaseStockName(old, kNoKey, first);
    return;
  }
  // By value: into the stock pose this key's text names when no other
  // reference shares it, else into a new one.
  SString stockName = FirstField(old.GetString());
  S3DModelPose* target = FindStockPose(stockName.GetString());
  if (target && IsStockPoseReferenced(target, stockName, index)) target = nullptr;
  if (!target) {
    stockName.SetString(u"");
    target = AddStockPose(stockName);
    if (!target) return;
  }
  TemporaryPose secondCopy;
  if (second == target) {
    // The target's data is replaced below; blend towards what it held.
    secondCopy.pose = new S3DModelPose(*second);
    second = secondCopy.pose;
  }
  if (first != target) target->CopyFrom(*first);
  if (second) {
    target->AddNeutralEntriesFor(*second);
    target->RecordFrameFrom(*second, 0.0, 0.0, value.factor);
  }
  S3DPoseBlendValue stored;
  stored.pose1 = S3DPoseIdOf(target);
  m_values[index] = stored;
  text->SetString(stockName.GetString());
  ReleaseStockName(old, kNoKey, target);
}

// --- keys

void PoseSequencer::InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) {
  if (index > KeyCount()) index = KeyCount();
  Sequencer::InsertKeyFrame(index, key);
  m_texts.InsertAt(index < m_texts.GetLength() ? index : m_texts.GetLength(), new SString);
  m_values.Insert(index < m_values.GetLength() ? index : m_values.GetLength(), S3DPoseBlendValue());
}

void PoseSequencer::RemoveKeyFrame(uint32_t index) {
  if (index >= KeyCount()) return;
  SString old;
  if (index < m_texts.GetLength() && m_texts[index]) old = *m_texts[index];
  Sequencer::RemoveKeyFrame(index);
  if (index < m_texts.GetLength()) m_texts.RemoveAt(index);
  if (index < m_values.GetLength()) m_values.RemoveAt(index);
  ReleaseStockName(old, kNoKey, nullptr);
}

void PoseSequencer::SwapKeyFrame(uint32_t i, uint32_t j) {
  Sequencer::SwapKeyFrame(i, j);
  if (i < m_texts.GetLength() && j < m_texts.GetLength()) {
    SString* t = m_texts[i];
    m_texts[i] = m_texts[j];
    m_texts[j] = t;
  }
  if (i < m_values.GetLength() && j < m_values.GetLength()) {
    S3DPoseBlendValue v = m_values[i];
    m_values[i] = m_values[j];
    m_values[j] = v;
  }
}

// --- document element

int32_t PoseSequencer::ReadElement(SXMLDocument& element, int32_t type) {
  if (SXMLDocument* stock = element.GetChildTag(SXMLDocument::tagElement, u"pose_stock")) {
    // The stock is replaced: keys held already find their poses anew by
    // name, so none keeps the id of a deleted stock pose.
    m_stock.LoadLibraryXML(stock);
    for (uint32_t i = 0; i < m_values.GetLength() && i < m_texts.GetLength(); ++i)
      if (m_texts[i] && !m_texts[i]->IsEmpty()) ParsePoseReference(m_values[i], m_texts[i]->GetString());
  }
  int32_t result = Sequencer::ReadElement(element, type);
  PurgeStock();
  return result;
}

int32_t PoseSequencer::WriteElement(SXMLDocument& element, int32_t type, uint32_t writeFlags) {
  int32_t result = Sequencer::WriteElement(element, type, writeFlags);
  SXMLDocument* stock = element.GetOrAddElement(u"pose_stock");
  if (!stock) return 1;
  // A "pose_stock" that was there already is written anew, not appended to.
  stock->GetChildren().RemoveAll();
  PurgeStock();
  if (m_stock.SaveLibraryXML(stock) != 0) return 1;
  return result;
}

// --- value at a time

S3DPoseBlendValue& PoseSequencer::GetFramePose(S3DPoseBlendValue& out, double time) {
  out = S3DPoseBlendValue();
  const uint32_t count = KeyCount() < m_values.GetLength() ? KeyCount() : m_values.GetLength();
  if (count == 0) return out;
  const double f = time == time ? std::floor(time) : 0.0;
  double p = 0.0;
  const uint32_t i = GetKeyFrameProgress(p, f);
  S3DPoseBlendValue a = m_values[i];
  const bool hasB = i + 1 < count;
  S3DPoseBlendValue b = hasB ? m_values[i + 1] : S3DPoseBlendValue();
  a.pose1 = Live(a.pose1);
  b.pose1 = Live(b.pose1);
  if (hasB && a.pose1 && b.pose1) {
    out.pose1 = a.pose1;
    if (a.pose1 == b.pose1) {
      out.weight1 = a.weight1 + (b.weight1 - a.weight1) * p;
    } else if (p != 0.0) {
      out.pose2 = b.pose1;
      out.weight1 = a.weight1;
      out.weight2 = b.weight1;
      out.factor = p;
    } else {
      out.weight1 = a.weight1;
    }
    return out;
  }
  out.pose1 = a.pose1;
  out.weight1 = a.pose1 ? a.weight1 : 0.0;
  out.pose2 = hasB ? b.pose1 : 0;
  out.weight2 = b.pose1 ? b.weight1 : 0.0;
  out.factor = p;
  return out;
}

S3DSceneComposer::Sequencer* PoseSequencer::Duplicate() { return new PoseSequencer(*this); }

uint32_t PoseSequencer::Notify(void*, ParameterProperty*, uint32_t flags) {
  if (!(flags & 1)) return 0;
  std::unordered_set<uint32_t> stock;
  for (uint32_t i = 0; i < m_stock.GetPoseCount(); ++i) {
    if (S3DModelPose* pose = m_stock.GetPoseAt(i)) {
      pose->ResetPoseTarget();
      stock.insert(S3DPoseIdOf(pose));
    }
  }
  // Keys that refer to poses outside the stock find them anew (a reloaded
  // store holds new poses under the old names).
  for (uint32_t i = 0; i < m_values.GetLength() && i < m_texts.GetLength(); ++i) {
    if (S3DPoseOfId(m_values[i].pose1) && stock.count(m_values[i].pose1)) continue;
    const SString* text = m_texts[i];
    if (!text || text->IsEmpty()) continue;
    S3DPoseTextFields f;
    S3DSplitPoseText(f, text->GetString());
    S3DPoseBlendValue v;
    v.pose1 = FindPoseId(f.field[0].GetString());
    if (f.count > 1) v.weight1 = S3DPoseTextNumber(f.field[1]);
    m_values[i] = v;
  }
  return 0;
}

void PoseSequencer::ParsePoseReference(S3DPoseBlendValue& out, const char16_t* text) {
  S3DParsePoseText(out, text, [this](const char16_t* name) { return FindPoseId(name); });
}

// --- the stock

uint32_t PoseSequencer::FindPoseId(const char16_t* name) {
  if (!name || !*name) return 0;
  return S3DPoseIdOf(m_stock.GetPoseAs(name, false));
}

bool PoseSequencer::IsStockPoseReferenced(const S3DModelPose* pose, const SString& name, uint32_t except) {
  const uint32_t id = S3DPoseIdOf(const_cast<S3DModelPose*>(pose));
  auto refers = [id](const S3DPoseBlendValue& v) { return id && (v.pose1 == id || v.pose2 == id); };
  if (refers(m_default)) return true;
  for (uint32_t k = 0; k < m_values.GetLength(); ++k)
    if (k != except && refers(m_values[k])) return true;
  if (name.IsEmpty()) return false;
  for (uint32_t k = 0; k < m_texts.GetLength(); ++k) {
    if (k == except || !m_texts[k]) continue;
    if (FirstField(m_texts[k]->GetString()) == name) return true;
  }
  return false;
}

void PoseSequencer::ReleaseStockName(const SString& text, uint32_t except, const S3DModelPose* keep) {
  SString name = FirstField(text.GetString());
  if (name.IsEmpty()) return;
  S3DModelPose* pose = FindStockPose(name.GetString());
  if (!pose || pose == keep || IsStockPoseReferenced(pose, name, except)) return;
  int32_t i = m_stock.FindPose(pose);
  if (i >= 0) m_stock.RemovePoseAt(static_cast<uint32_t>(i));
}

void PoseSequencer::PurgeStock() {
  // What the keys and the default refer to, gathered once, so a purge is
  // linear in the keys and the stock.
  std::unordered_set<uint32_t> ids;
  std::unordered_set<std::u16string> names;
  auto addValue = [&ids](const S3DPoseBlendValue& v) {
    if (v.pose1) ids.insert(v.pose1);
    if (v.pose2) ids.insert(v.pose2);
  };
  addValue(m_default);
  for (uint32_t k = 0; k < m_values.GetLength(); ++k) addValue(m_values[k]);
  for (uint32_t k = 0; k < m_texts.GetLength(); ++k) {
    if (!m_texts[k]) continue;
    SString name = FirstField(m_texts[k]->GetString());
    if (!name.IsEmpty()) names.insert(std::u16string(name.GetString(), name.GetTextLength()));
  }
  for (uint32_t i = m_stock.GetPoseCount(); i-- > 0;) {
    S3DModelPose* pose = m_stock.GetPoseAt(i);
    const char16_t* name = m_stock.GetPoseIdentityAt(i);
    if (pose && ids.count(S3DPoseIdOf(pose))) continue;
    if (name && names.count(name)) continue;
    m_stock.RemovePoseAt(i);
  }
}

S3DModelPose* PoseSequencer::FindStockPose(const char16_t* name) {
  if (!name || !*name) return nullptr;
  return m_stock.GetPoseAs(name, true);
}

bool PoseSequencer::GetStockPoseName(SString& out, const S3DModelPose* pose) {
  const int32_t i = pose ? m_stock.FindPose(pose) : -1;
  if (i < 0) return false;
  out.SetString(m_stock.GetPoseIdentityAt(static_cast<uint32_t>(i)));
  return true;
}

bool PoseSequencer::GetReferenceName(SString& out, const S3DModelPose* pose) {
  if (GetStockPoseName(out, pose)) return true;
  // A name counts only when it finds this pose again.
  const char16_t* name = pose ? m_stock.GetPoseIdentityOf(pose, false) : nullptr;
  if (!name || m_stock.GetPoseAs(name, false) != pose) return false;
  out.SetString(name);
  return true;
}

bool PoseSequencer::IsNamedStockPose(const S3DModelPose* pose) { return pose && m_stock.FindPose(pose) >= 0; }

void PoseSequencer::FormatPoseReference(SString& out, const S3DPoseBlendValue& value) {
  S3DFormatPoseText(out, value, [this](SString& name, uint32_t id) {
    S3DModelPose* pose = S3DPoseOfId(id);
    return pose && GetReferenceName(name, pose);
  });
}

void PoseSequencer::MakeUniquePoseName(SString& out) {
  MirelCL::MCLRandomizer random;
  random.Randomize();
  SString hex;
  do {
    hex.SetHexInteger(random.Next(0), 8);
    out.SetString(u"$<");
    out += hex;
    out.AppendChar(u'>');
  } while (m_stock.GetPoseAs(out.GetString(), false));
}

S3DModelPose* PoseSequencer::AddStockPose(SString& out) {
  SString name;
  MakeUniquePoseName(name);
  S3DModelPose* pose = new S3DModelPose;
  if (!pose || m_stock.AddPoseAs(name.GetString(), pose) < 0) return nullptr;
  out += name;
  return pose;
}

void S3DSceneComposer::PoseSequencer::AttachOwner(ParameterProperty* owner) {
  if (!owner) return;
  if (ResourceAssets* store = owner->GetAssets()) m_stock.SetParentLibrary(&store->GetStorePoseLibrary());
}

}  // namespace MirelGL
