// The saved form of a space: layer fields, the child, item and timer lists
// and the custom shader by name through the load run's object-saving
// mapper, then the uniform records.
//
// Reading checks the whole body before anything changes: counts must be
// non-negative, fit the bytes left in the stream and the caps below, and
// every uniform record must be whole; on any failure the space is left as
// it was (1). Objects the names resolve to belong to the mapper's owner:
// a name of another class is skipped, never deleted.
//
// Texture uniforms hold image pointers in memory; in the file each element
// is 4 zero bytes, read back as no image.
#include <cstring>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_stream.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"

namespace MirelGL {

using scene_stream::Reader;
using scene_stream::Writer;

namespace {

// Bytes of one element in the saved form, by uniform type.
constexpr uint32_t kSavedElementSizes[12] = {4, 4, 8, 12, 16, 16, 36, 64, 4, 4, 4, 4};
constexpr int32_t kUniformTypes = 12;

MGLObject* Resolve(MGLObjectSavingMapper* mapper, const MSystem::SString& name) {
  if (name.IsEmpty()) return nullptr;
  ZSLObject* object = mapper->FindObject(name.GetString());
  return object ? zsl_cast<MGLObject>(object) : nullptr;
}

}  // namespace

ZSLResult S3DScene::Space::WriteData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  Writer w(file);
  w.Value(m_nEffectiveFlags);
  w.Value(m_nEffectiveLayerMask);
  w.Value(m_nExtraLayers);
  w.Value(m_nHiddenLayers);
  w.Value(m_nDrawLayer);
  w.Value(m_nDrawLayerMask);
  w.Value(m_fpLayerParameter);
  w.Value(m_nLayerOptions[0]);
  w.Value(m_nLayerOptions[1]);
  w.Value(static_cast<int32_t>(m_spaces.GetLength()));
  for (uint32_t i = 0; i < m_spaces.GetLength(); ++i) w.Name(mapper->GetObjectName(m_spaces[i]));
  w.Value(static_cast<int32_t>(m_items.GetLength()));
  for (uint32_t i = 0; i < m_items.GetLength(); ++i) w.Name(mapper->GetObjectName(m_items[i]));
  w.Value(static_cast<int32_t>(m_timers.GetLength()));
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    w.Name(m_timers[i] ? mapper->GetObjectName(m_timers[i]) : nullptr);
  w.Name(m_pCustomShader ? mapper->GetObjectName(m_pCustomShader) : nullptr);
  bool missing = false;
  w.Value(static_cast<int32_t>(m_uniforms.GetLength()));
  for (uint32_t i = 0; i < m_uniforms.GetLength(); ++i) {
    const S3DShaderUniformValue* value = m_uniforms.GetValueAt(i);
    w.Name(m_uniforms.GetTagAt(i).GetString());
    const int32_t type = value ? value->GetType() : 0;
    const int32_t count = value && value->GetData() ? value->GetCount() : 0;
    if (!value || !value->GetData()) missing = true;
    w.Value(type);
    w.Value(count);
    if (!count) continue;
    if (S3DShaderUniformValue::IsTextureType(type)) {
      // A pointer never reaches a file.
      for (int32_t k = 0; k < count; ++k) w.Value(uint32_t{0});
    } else {
      w.Bytes(value->GetData(), static_cast<uint32_t>(value->GetDataSize()));
    }
  }
  return w.Failed() || missing ? ZSL_FAILURE : ZSL_SUCCESS;
}

ZSLResult S3DScene::Space::ReadData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  Reader r(file);
  uint32_t words[9];
  if (!r.Bytes(words, sizeof words)) return ZSL_FAILURE;

  // Everything is gathered first; the space changes only once it is whole.
  MSystem::SPointerArray<Space> spaces;
  MSystem::SPointerArray<Item> items;
  MSystem::SPointerArray<Timer> timers;
  MSystem::SPointerArray<S3DShaderUniformValue> values;
  MSystem::SObjectArray<MSystem::SString> names;
  S3DCustomShader* shader = nullptr;
  bool ok = true;
  auto readList = [&](auto&& resolve, auto&& take) {
    int32_t n = 0;
    if (!r.Count(n, 4, SceneLimits::kMaxSavedEntries)) return false;
    MSystem::SString name;
    for (int32_t i = 0; i < n; ++i) {
      if (!r.Name(name)) return false;
      if (auto* object = resolve(name)) take(object);
    }
    return true;
  };
  auto graphicsObject = [&](const MSystem::SString& name) { return Resolve(mapper, name); };
  // A timer is no graphics-layer object: looked up as it is.
  auto anyObject = [&](const MSystem::SString& name) {
    return name.IsEmpty() ? nullptr : mapper->FindObject(name.GetString());
  };
  ok = readList(graphicsObject, [&](MGLObject* object) {
    Space* space = zsl_cast<Space>(object);
    if (space && !ClosesLoop(space)) spaces.Add(space);
  });
  ok = ok && readList(graphicsObject, [&](MGLObject* object) {
         if (Item* item = zsl_cast<Item>(object)) items.Add(item);
       });
  ok = ok && readList(anyObject, [&](ZSLObject* object) {
         // An owned timer belongs to the one space that lists it (it is
         // deleted with it): taken once, and only from this space's list.
         Timer* timer = zsl_cast<Timer>(object);
         if (timer && (!timer->IsOwned() || (m_timers.IndexOf(timer) >= 0 && timers.IndexOf(timer) < 0)))
           timers.Add(timer);
       });
  if (ok) {
    MSystem::SString name;
    ok = r.Name(name);
    // A program is no graphics-layer object: its name is looked up as it is.
    ZSLObject* object = ok && !name.IsEmpty() ? mapper->FindObject(name.GetString()) : nullptr;
    if (object) shader = zsl_cast<S3DCustomShader>(object);
  }
  int32_t uniformCount = 0;
  ok = ok && r.Count(uniformCount, 12, SceneLimits::kMaxSavedEntries);
  MSystem::SArray<uint8_t> data;
  for (int32_t i = 0; ok && i < uniformCount; ++i) {
    auto* name = new MSystem::SString;
    int32_t type = 0, count = 0;
    ok = name && r.Name(*name) && r.Value(type) && r.Value(count) && type >= 0 && type < kUniformTypes && count >= 0;
    if (!ok) {
      delete name;
      break;
    }
    const uint64_t bytes = uint64_t{kSavedElementSizes[type]} * static_cast<uint32_t>(count);
    const uint64_t held = uint64_t{S3DShaderUniformValue::ElementSize(type)} * static_cast<uint32_t>(count);
    ok = bytes <= S3DShaderUniformValue::kMaxDataBytes && held <= S3DShaderUniformValue::kMaxDataBytes &&
         r.Fits(bytes);
    if (ok) {
      data.SetLength(static_cast<uint32_t>(bytes));
      ok = r.Bytes(data.GetData(), static_cast<uint32_t>(bytes));
    }
    if (!ok || count == 0) {
      delete name;
      continue;
    }
    auto* value = new S3DShaderUniformValue;
    const bool stored = value && (S3DShaderUniformValue::IsTextureType(type)
                                      ? value->Reset(type, count)
                                      : value->SetValue(type, data.GetData(), count));
    if (!stored) {
      delete value;
      delete name;
      ok = false;
      break;
    }
    names.Add(name);
    values.Add(value);
  }
  data.FreeStorage();
  if (!ok) {
    for (uint32_t i = 0; i < values.GetLength(); ++i) delete values[i];
    values.FreeStorage();
    spaces.FreeStorage();
    items.FreeStorage();
    timers.FreeStorage();
    return ZSL_FAILURE;
  }

  m_nEffectiveFlags = words[0];
  m_nEffectiveLayerMask = words[1];
  m_nExtraLayers = words[2];
  m_nHiddenLayers = words[3];
  std::memcpy(&m_nDrawLayer, &words[4], 4);
  m_nDrawLayerMask = words[5];
  std::memcpy(&m_fpLayerParameter, &words[6], 4);
  std::memcpy(&m_nLayerOptions[0], &words[7], 4);
  std::memcpy(&m_nLayerOptions[1], &words[8], 4);
  ClearSpaces();
  ClearItems();
  // Owned timers named again stay alive.
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i)
    if (m_timers[i] && m_timers[i]->IsOwned() && timers.IndexOf(m_timers[i]) < 0) delete m_timers[i];
  m_timers.SetLength(0);
  for (uint32_t i = 0; i < spaces.GetLength(); ++i) AddSpace(spaces[i]);
  for (uint32_t i = 0; i < items.GetLength(); ++i) AddItem(items[i]);
  for (uint32_t i = 0; i < timers.GetLength(); ++i) AddTimer(timers[i]);
  m_pCustomShader = shader;
  m_uniforms.RemoveAll();
  for (uint32_t i = 0; i < values.GetLength(); ++i) m_uniforms.SetAs(names[i]->GetString(), values[i]);
  values.FreeStorage();
  spaces.FreeStorage();
  items.FreeStorage();
  timers.FreeStorage();
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
