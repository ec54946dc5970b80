// The shader controllers and the user shader's uniform binding.
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "system/s_critical_section.h"
#include "common/mirelgl/gl/mgl_opengl_water_shader.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "system/s_date_time.h"

namespace MirelGL {

// The common base is registered without a creator, so the class table cannot make one from its
// name. The three controllers below each supply a creator that returns the new object through its
// Controller base.
ZSL_IMPLEMENT_NAMED_CLASS(S3DCommonShaderController, "MirelGL::S3DCommonShaderController")
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DUserShaderController, "MirelGL::S3DUserShaderController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(new S3DUserShaderController);
                                       })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DSimpleWaterShaderController, "MirelGL::S3DSimpleWaterShaderController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DSimpleWaterShaderController);
                                       })
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DStandardShaderController, "MirelGL::S3DStandardShaderController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DStandardShaderController);
                                       })

const MSystem::KEYWORD_ENTRY S3DCommonShaderController::kTargetClassNames[] = {
    {u"allways", -1},         {u"backscape", 6},      {u"scape", 7},          {u"field", 8},
    {u"static_item1", 9},     {u"static_item2", 10},  {u"dynamic_item1", 11}, {u"dynamic_item2", 12},
    {u"dynamic_item3", 13},   {u"effect_item", 14},   {u"layered_space", 15}, {u"layered_item1", 16},
    {u"layered_item2", 17},   {u"effect1", 18},       {u"effect2", 19},       {nullptr, 0},
};

// m_nShadingType is a position in this table, not a shading value: GetString and ApplyShader index
// the table with it directly, and SetString stores the position it found. It must therefore stay
// between 0 and 2, and a new method goes before the null entry that ends the name look-ups.
const MSystem::KEYWORD_ENTRY S3DStandardShaderController::kShadingNames[] = {
    {u"no_shade", static_cast<int64_t>(shadingMethodNothing)},
    {u"gouraud", static_cast<int64_t>(shadingMethodGouraud)},
    {u"phong", static_cast<int64_t>(shadingMethodPhong)},
    {nullptr, 0},
};

namespace {

const PROPERTY_DESCRIPTOR kTargetClassRow = {u"target_class", typeSelector, 0xd, u"対象クラス", nullptr, 0, 0};
const PROPERTY_DESCRIPTOR kShadingTypeRow = {u"shading_type", typeSelector, 0xd, u"シェーディング", nullptr, 0, 0};

// The table has no length, so the walk ends at the entry with a null keyword. The names are
// appended as newly allocated strings; what out held before stays in it.
void AppendNames(const MSystem::KEYWORD_ENTRY* table, MSystem::SObjectArray<MSystem::SString>& out) {
  for (const MSystem::KEYWORD_ENTRY* e = table; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
}

}  // namespace

// --- common base

S3DCommonShaderController::S3DCommonShaderController(const char16_t* keyword) : Controller(keyword) {
  m_nFlags |= ctrlAroundRenderModel;
}

S3DCommonShaderController::~S3DCommonShaderController() = default;

// The row number is taken before the row is added, when the count still equals the index the new
// row will get. It has to be remembered because it differs by controller: the water shader adds
// this row first and gets 0, while the standard and user shaders add it after one row of their own
// and get 1.
void S3DCommonShaderController::AddTargetClassProperty() {
  m_nTargetClassIndex = static_cast<int32_t>(GetPropertyCount());
  AddProperty(kTargetClassRow);
}

int32_t S3DCommonShaderController::GetInteger(uint32_t index) {
  return IsTargetClassRow(index) ? m_nTargetClass : Controller::GetInteger(index);
}

void S3DCommonShaderController::SetInteger(uint32_t index, int32_t value) {
  if (IsTargetClassRow(index))
    m_nTargetClass = value;
  else
    Controller::SetInteger(index, value);
}

const char16_t* S3DCommonShaderController::GetString(uint32_t index) {
  if (IsTargetClassRow(index)) return MSystem::GetKeywordOfValue(kTargetClassNames, m_nTargetClass);
  return Controller::GetString(index);
}

// The present class is passed as the fallback value, so a name that is not in the table leaves the
// choice as it was. Text for another row is dropped here and does not reach the Controller base.
void S3DCommonShaderController::SetString(uint32_t index, const char16_t* text) {
  if (IsTargetClassRow(index))
    m_nTargetClass = static_cast<int32_t>(MSystem::GetKeywordValue(kTargetClassNames, text, m_nTargetClass));
}

bool S3DCommonShaderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (!IsTargetClassRow(index)) return false;
  AppendNames(kTargetClassNames, out);
  return true;
}

// Calls the derived ApplyShader when the layer about to be drawn is the chosen one. The class
// values are layer numbers: "static_item1" is 9 and matches layer 9 alone, while "allways" is -1
// and matches any layer. During the shadow map stage nothing is applied unless the derived class
// cleared m_bSkipShadow. With a null scene the stage cannot be asked, so the layer test alone
// decides.
void S3DCommonShaderController::BeforeRenderModel(S3DScene* scene, int32_t layer, S3DSceneComposer::ItemSerializer*,
                                                  S3DRenderContextInterface* context, int32_t, int32_t) {
  if (m_bSkipShadow && scene && scene->GetCurrentStage() == S3DScene::stageShadowMap) return;
  if (m_nTargetClass == -1 || m_nTargetClass == layer) ApplyShader(scene, layer, context);
}

// --- standard shader controller

S3DStandardShaderController::S3DStandardShaderController() : S3DCommonShaderController(u"standard_shader") {
  ReserveProperties(2);
  // The shading row has to be added first: the accessors of this class recognise it by index 0 and
  // pass other rows to the common base.
  AddProperty(kShadingTypeRow);
  AddTargetClassProperty();
}

S3DStandardShaderController::~S3DStandardShaderController() = default;

const char16_t* S3DStandardShaderController::GetString(uint32_t index) {
  if (index == 0) return kShadingNames[m_nShadingType].pwszKeyword;
  return S3DCommonShaderController::GetString(index);
}

void S3DStandardShaderController::SetString(uint32_t index, const char16_t* text) {
  if (index != 0) {
    S3DCommonShaderController::SetString(index, text);
    return;
  }
  // The search reports the position of the match through found, which keeps its -1 when the name
  // is unknown. In that case the shading type is left alone, so m_nShadingType cannot leave the
  // table.
  int32_t found = -1;
  MSystem::GetKeywordValue(kShadingNames, text, 0, &found);
  if (found >= 0) m_nShadingType = found;
}

bool S3DStandardShaderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 0) return S3DCommonShaderController::GetChoiceList(index, out);
  AppendNames(kShadingNames, out);
  return true;
}

const char16_t* S3DStandardShaderController::GetGroupCaption(uint32_t group) {
  return group == 0 ? u"標準シェーダー" : nullptr;
}

int32_t S3DStandardShaderController::ApplyShader(S3DScene*, int32_t, S3DRenderContextInterface* context) {
  if (!context) return 0;
  const uint64_t flags = context->GetShadingFlag();
  // The shading method occupies the low eight bits of the flag word and the other bits belong to
  // other settings, so just that byte is replaced. Flags of 0x1a05 keep 0x1a00 and get the
  // method's value in place of 05.
  context->SetShadingFlag((flags & ~uint64_t{0xff}) |
                          static_cast<uint64_t>(kShadingNames[m_nShadingType].nValue));
  return 0;
}

}  // namespace MirelGL

// ===== user shader uniforms =====

namespace MirelGL {

namespace {

using Entry = S3DUserShaderUniforms::UniformEntry;
using MSystem::SXMLDocument;

// Property type, attributes and default of a declaration type (by code).
struct UniformTypeRow {
  // Table values used by Bind when it makes an entry. reals counts the leading doubles of defaults
  // that are copied; 0 means the type has no real default.
  int32_t propertyType;
  uint32_t flags;
  uint32_t reals;        // doubles of the default
  double defaults[16];   // the default value
};

constexpr double kI3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Indexed directly by the declaration's type code, so the order of the rows must follow the codes
// and Bind must refuse a code outside 0 to 11 before it looks here. The four selector rows have no
// numeric default.
const UniformTypeRow kUniformTypeRows[12] = {
    {typeInteger, 0x1000, 0, {}},
    {typeScalar, 0x1000, 1, {}},
    {typeVector2, 0x1000, 2, {}},
    {typePosition, 0x1000, 3, {}},
    {typeVector4, 0x1000, 4, {0, 0, 0, 1}},
    {typeMatrix, 0x1000, 9, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {typeMatrix, 0x1000, 9, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {typeMatrix4, 0x1000, 16, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    {typeSelector, 0x1004, 0, {}},
    {typeSelector, 0x1004, 0, {}},
    {typeSelector, 0x1004, 0, {}},
    {typeSelector, 0x1004, 0, {}},
};

// The sub_type overrides ("timer" only sets the timer flag).
struct SubTypeRow {
  const char16_t* name;
  int32_t propertyType;
  uint32_t reals;
  double defaults[9];
};

// A sub_type changes how a uniform is edited and where it starts, while the declared type still
// decides how it is sent. A three-component uniform marked "color" becomes a color row that starts
// at 1, 1, 1; one marked "zoom" also starts at 1, and a "rotation" starts as the identity matrix.
const SubTypeRow kSubTypes[] = {
    {u"position", typePosition, 3, {0, 0, 0}},
    {u"direction", typeDirection, 3, {0, 0, 1}},
    {u"zoom", typeZoom, 3, {1, 1, 1}},
    {u"rotation", typeRotation, 9, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {u"color", typeColor, 3, {1, 1, 1}},
};

// Doubles of a value by property type (what a default text holds).
uint32_t RealsOf(int32_t propertyType) {
  // Integers and selectors fall to the default and give 0, which tells Bind that their default
  // text is not a list of reals.
  switch (propertyType) {
    case typeMatrix:
    case typeRotation: return 9;
    case typePosition:
    case typeDirection:
    case typeZoom:
    case typeColor: return 3;
    case typeScalar: return 1;
    case typeMatrix4: return 16;
    case typeVector4: return 4;
    case typeVector2: return 2;
    default: return 0;
  }
}

// Bytes of the raw forms (GetVectorX / SetVectorX), 0 for other types.
uint32_t RawBytesOf(int32_t propertyType) {
  // Eight bytes for each double of the type: 16 doubles make 128 bytes for a 4x4 matrix, 4 make 32
  // and 2 make 16. The two raw accessors demand exactly this size.
  switch (propertyType) {
    case typeMatrix4: return 128;
    case typeVector4: return 32;
    case typeVector2: return 16;
    default: return 0;
  }
}

bool IsElement(const SXMLDocument* e) { return e && e->GetTagType() == SXMLDocument::tagElement; }

// A null element gives null, so Bind can ask for the children of a declaration that has no element
// without testing it at each place.
SXMLDocument* Child(const SXMLDocument* e, const char16_t* name) {
  return e ? e->GetChildTag(SXMLDocument::tagElement, name) : nullptr;
}

// A plain uniform name of a program, which also stays a valid element name
// (for the documents' reader) inside the row key: no struct members.
bool IsUniformName(const char16_t* s) {
  // Accepts ASCII letters, digits and underscore, with no digit in front: "light_0" passes, while
  // "0light", "light.color", "light[0]" and an empty name do not.
  auto word = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; };
  if (!s || !word(s[0])) return false;
  for (; *s; ++s)
    if (!word(*s) && !(*s >= u'0' && *s <= u'9')) return false;
  return true;
}

// Values end in programs as floats: one a float cannot hold (NaN, infinite,
// huge) is refused, as the documents' reader cannot read it back either.
bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= 3.4028234663852886e38; }

// Lets a setter test all numbers of a value before it stores the first, so a refused matrix or
// vector leaves the old value whole.
bool AllFitFloat(const double* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!FitsFloat(v[i])) return false;
  return true;
}

uint32_t Length(const char16_t* s) {
  uint32_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

// The named asset's object as rc, its holder kept in keep (cleared when
// there is none), both under the scene lock so the holder cannot go between.
ZSLObject* HoldResource(S3DSceneComposer* composer, const char16_t* name, const ZSLRuntimeClass* rc,
                        MSystem::SSyncReference& keep) {
  // The look-up and the taking of the reference form one step under this lock. The returned
  // pointer is good for as long as keep holds its reference. An asset of another class than rc
  // counts as not found, and then keep is cleared too, which lets go of whatever it held before.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  S3DSceneComposer::ResourceContainer* c = composer && name && *name ? composer->GetAssets().FindResource(name) : nullptr;
  ZSLObject* object = c ? c->GetObject() : nullptr;
  ZSLObject* cast = object ? object->DynamicCast(rc) : nullptr;
  keep.SetReference(cast ? c->GetTarget() : nullptr);
  return cast;
}

// The image's holder is stored in the entry itself, so the image lives at least until the entry is
// given another name or is deleted.
MGLImageObject* HoldImage(S3DSceneComposer* composer, Entry& e) {
  return static_cast<MGLImageObject*>(
      HoldResource(composer, e.imageName.GetString(), &MGLImageObject::m_RuntimeClass, e.imageHolder));
}

// The entry's values as floats for the uniform call; the count of floats.
uint32_t FloatsOf(const Entry& e, float* out) {
  // Writes at most 16 floats, the size of the buffer Apply passes. The result tells Apply how many
  // of them belong to this element, so that the elements of an array can be packed one after
  // another.
  switch (e.uniformType) {
    case S3DShaderUniformValue::typeFloat: out[0] = static_cast<float>(e.value[0]); return 1;
    case S3DShaderUniformValue::typeVec2:
      for (int i = 0; i < 2; ++i) out[i] = static_cast<float>(e.value[i]);
      return 2;
    case S3DShaderUniformValue::typeVec3:
      for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(e.value[i]);
      return 3;
    case S3DShaderUniformValue::typeVec4:
      for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(e.value[i]);
      out[3] = 1.0f;
      return 4;
    case S3DShaderUniformValue::typeMat3: {
      // The render buffer's 3x3 form: rows of four floats.
      for (int r = 0; r < 3; ++r) {
        // The store is packed by threes and the output by fours: the value in row 1, column 2 is
        // read from index 5 and written to index 6. The fourth float of each row is padding set to
        // 0, and the matrix takes 12 floats instead of 9.
        for (int c = 0; c < 3; ++c) out[r * 4 + c] = static_cast<float>(e.value[r * 3 + c]);
        out[r * 4 + 3] = 0.0f;
      }
      return 12;
    }
    case S3DShaderUniformValue::typeMat4:
      for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(e.value[i]);
      return 16;
    default: return 0;
  }
}

}  // namespace

// An integer uniform keeps its bits in the first four bytes of the same store that holds doubles
// for the other types. They are moved with memcpy because reading the doubles through an integer
// pointer would break the aliasing rules. Such an entry must be read through this method: value[0]
// taken as a double would be meaningless.
int32_t Entry::IntegerValue() const {
  int32_t v = 0;
  std::memcpy(&v, value, sizeof v);
  return v;
}

void Entry::SetIntegerValue(int32_t v) { std::memcpy(value, &v, sizeof v); }

S3DUserShaderUniforms::~S3DUserShaderUniforms() { DropEntriesFrom(0); }

// Rows point at the key, label and help texts of their entries, so the rows of these entries must
// be gone before this is called. The length is changed only when it shrinks; setting a larger one
// could add slots with no entry behind them.
void S3DUserShaderUniforms::DropEntriesFrom(uint32_t position) {
  for (uint32_t i = position; i < m_entries.GetLength(); ++i) delete m_entries[i];
  if (position < m_entries.GetLength()) m_entries.SetLength(position);
}

S3DUserShaderUniforms::UniformEntry* S3DUserShaderUniforms::EntryOf(uint32_t index) const {
  // This test has to come before the subtraction, which is unsigned: a row below the first uniform
  // row would wrap to a huge number. With uniform rows starting at 2, row 5 is entry 3. Rows past
  // the last entry give null, which the accessors below treat as a missing value.
  if (index < m_nFirstProperty) return nullptr;
  const uint32_t i = index - m_nFirstProperty;
  return i < m_entries.GetLength() ? m_entries[i] : nullptr;
}

// Rebuilds the uniform rows from the shader's declarations. Each accepted declaration gives one
// entry and one row per array element, in step, so a row number minus m_nFirstProperty is the
// entry's position. With reset the old entries go first and values start from their defaults;
// without it an old entry at the same position passes its value on if it describes the same
// uniform. A declaration that is refused gets no row and does not stop the others. The result is 0
// in each case.
int32_t S3DUserShaderUniforms::Bind(RowTable& rows, S3DSceneComposer* composer, const char16_t* name,
                                    S3DSceneComposer::UserShader* shader, bool reset, MSystem::SObject* holder) {
  m_name.SetString(name ? name : u"");
  m_pShader = shader;
  // The holder is taken together with the pointer, because m_pShader by itself does not keep the
  // shader alive.
  m_shaderHolder.SetReference(shader ? holder : nullptr);
  m_errorLog.SetString(u"");
  m_errorSource.SetString(u"");
  // The rows must go before any entry is deleted, since their descriptors point at strings inside
  // the entries.
  rows.CutRows(m_nFirstProperty);
  if (reset) DropEntriesFrom(0);
  m_firstEntries.SetLength(0);
  // Leaving here with reset false keeps the old entries although their rows are gone. When the
  // shader can be found again, a later call can still carry their values over.
  if (!composer || !shader) return 0;
  uint32_t position = 0;
  std::set<std::u16string> names;  // of declarations given rows
  for (uint32_t j = 0; j < shader->GetUniformCount(); ++j) {
    const S3DRenderDevice::ShaderDescriptor::Uniform* u = shader->GetUniformAt(j);
    // Recorded before the tests that may skip the declaration, so m_firstEntries has one element
    // per declaration and can be indexed by j. For a skipped one the number points at whatever
    // entry comes next, which Apply detects.
    m_firstEntries.Add(static_cast<int32_t>(position));
    if (!u || u->type < 0 || u->type > 11) continue;
    // Hostile documents: huge counts and names give no rows.
    const uint32_t nameLength = Length(u->name.GetString());
    if (u->count < 0 || u->count > kUniformCountLimit || nameLength == 0 || nameLength > kUniformNameLimit) continue;
    // Row keys are element names of saved documents and must stay unique.
    if (position + static_cast<uint32_t>(u->count) > kUniformRowLimit) continue;
    // insert reports false for a name seen before, so of two declarations with the same name the
    // first gets the rows and the second none.
    if (!IsUniformName(u->name.GetString()) || !names.insert(std::u16string(u->name.GetString())).second) continue;
    const SXMLDocument* d = u->element;
    const UniformTypeRow& typeRow = kUniformTypeRows[u->type];
    for (int32_t k = 0; k < u->count; ++k) {
      auto* e = new Entry;
      MSystem::SString index;
      index.SetInteger(k, 0, 10);
      // A single uniform "wave" gets the key "ufid_wave" and the element name "wave". An array
      // "wave" of two gets "ufeid_wave_0" and "ufeid_wave_1", with the element names "wave[0]" and
      // "wave[1]". The different prefixes keep a single uniform named "wave_0" from sharing a key
      // with element 0 of the array.
      if (u->count == 1) {
        e->key.SetString(u"ufid_");
        e->key += u->name;
        e->elementName = u->name;
      } else {
        e->key.SetString(u"ufeid_");
        e->key += u->name;
        e->key += u"_";
        e->key += index;
        e->elementName = u->name;
        e->elementName += u"[";
        e->elementName += index;
        e->elementName += u"]";
      }
      e->uniformType = u->type;
      e->declaration = static_cast<int32_t>(j);
      e->element = k;
      e->propertyType = typeRow.propertyType;
      uint32_t flags = typeRow.flags;
      uint32_t reals = typeRow.reals;
      const double* defaults = typeRow.defaults;
      double minimum = 0.0, maximum = 1.0;
      const MSystem::SString* subType = d ? d->GetAttribute(u"sub_type") : nullptr;
      bool overridden = false;
      if (subType) {
        if (*subType == u"timer") e->timer = true;
        for (const SubTypeRow& s : kSubTypes) {
          if (!(*subType == s.name)) continue;
          e->propertyType = s.propertyType;
          flags = 0x1000;
          reals = s.reals;
          defaults = s.defaults;
          overridden = true;
          break;
        }
      }
      if (!overridden && u->type == S3DShaderUniformValue::typeFloat && Child(d, u"range")) flags = 0x1040;
      // The limits are read for whatever type has a range element. A missing min counts as 0 and a
      // missing max as 1, the same limits a uniform without the element gets.
      if (SXMLDocument* range = Child(d, u"range")) {
        minimum = range->GetAttrReal(u"min", 0.0);
        maximum = range->GetAttrReal(u"max", 1.0);
      }
      if (!overridden && u->type == S3DShaderUniformValue::typeInt) {
        if (SXMLDocument* selector = Child(d, u"selector")) {
          e->propertyType = typeSelector;
          flags = 0x100C;
          for (uint32_t c = 0; c < selector->GetChildCount(); ++c) {
            SXMLDocument* en = selector->GetChildAt(c);
            if (!IsElement(en) || !(en->GetTagName() == u"enum")) continue;
            const MSystem::SString* enumName = en->GetAttribute(u"name");
            if (!enumName) continue;
            // The uniform holds 32 bits: a wider number is no choice.
            const int64_t number = en->GetAttrLiteralInteger(u"num", 0);
            if (number < INT32_MIN || number > INT32_MAX) continue;
            // The choice entry points into this string, which is why the string is allocated on
            // its own and held by choiceNames: the choices array may move its elements while it
            // grows, but the text stays in place.
            auto* text = new MSystem::SString(*enumName);
            e->choiceNames.Add(text);
            e->choices.Add({text->GetString() ? text->GetString() : u"", number});
          }
          // The keyword look-ups find the end of the list by this null entry, so it is added even
          // when no enum was accepted.
          e->choices.Add({nullptr, 0});
        }
      }
      // A value of the same uniform carries over.
      bool kept = false;
      // The match is by position, type, element name and element number. A uniform that moved,
      // because another was declared before it, does not match and starts from its default here;
      // bringing values back by row key is the work of SaveValues and RestoreValues.
      Entry* old = (!reset && position < m_entries.GetLength()) ? m_entries[position] : nullptr;
      if (old && old->uniformType == e->uniformType && old->elementName == e->elementName && old->element == k) {
        // The whole store is copied, which covers integers and reals alike. The image is looked up
        // again by name instead of being copied, since the asset under that name may have changed
        // since the last binding. All this must be done before the old entry is deleted below.
        std::memcpy(e->value, old->value, sizeof e->value);
        e->imageName = old->imageName;
        if (e->IsImage()) e->image = HoldImage(composer, *e);
        kept = true;
      }
      if (position < m_entries.GetLength()) {
        delete m_entries[position];
        m_entries[position] = e;
      } else {
        m_entries.Add(e);
      }
      ++position;
      if (SXMLDocument* label = Child(d, u"name")) e->label = label->GetContentsText();
      if (SXMLDocument* help = Child(d, u"desc")) e->help = help->GetContentsText();
      // The descriptor takes plain pointers to the key, label and help texts, so these are filled
      // in first and must not change while the row exists. Without a name element the row shows
      // the element name, such as "wave[1]".
      rows.AddRow(PROPERTY_DESCRIPTOR{e->key.GetString(), e->propertyType, flags,
                                      Child(d, u"name") ? e->label.GetString() : e->elementName.GetString(),
                                      Child(d, u"desc") ? e->help.GetString() : nullptr, minimum, maximum});
      // A carried-over value must not be overwritten by the declaration's default.
      if (kept) continue;
      // A default element takes the place of the table's default; the numbers of the type table or
      // of the sub_type are used only when the declaration has none.
      if (SXMLDocument* def = Child(d, u"default")) {
        const MSystem::SString text = def->GetContentsText();
        if (e->propertyType == typeInteger) {
          int32_t n = 0;
          if (ParseIntegerText(n, text.GetString())) e->SetIntegerValue(n);
        } else if (const uint32_t n = RealsOf(e->propertyType)) {
          ParseRealsText(e->value, n, text.GetString());
        }
      } else {
        for (uint32_t r = 0; r < reals; ++r) e->value[r] = defaults[r];
      }
    }
  }
  // Deletes what is left of a longer earlier list. If there were ten entries and this shader
  // filled seven, entries 7 to 9 go; their rows were cut at the start.
  DropEntriesFrom(position);
  return 0;
}

// Takes a snapshot of each uniform row under its key. The key is copied into the map because the
// row's own key text belongs to an entry that the next binding deletes.
void S3DUserShaderUniforms::SaveValues(S3DSceneComposer::ParameterProperty& controller, ValueMap& map) {
  for (uint32_t r = m_nFirstProperty; r < controller.GetPropertyCount(); ++r) {
    const char16_t* key = controller.GetPropertyKey(r);
    if (!key) continue;
    auto record = std::make_unique<S3DPropertySnapshot>();
    controller.GetPropertySnapshot(*record, r);
    map[std::u16string(key)] = std::move(record);
  }
}

// Finds each saved value's row by key, so a uniform gets its value back even if its row number
// changed. A key that no longer exists is passed over, and a row with no saved value keeps what
// the binding gave it.
void S3DUserShaderUniforms::RestoreValues(S3DSceneComposer::ParameterProperty& controller, ValueMap& map) {
  for (auto& [key, record] : map) {
    const int32_t r = controller.FindProperty(key.c_str());
    if (r >= 0) controller.SetPropertySnapshot(static_cast<uint32_t>(r), *record);
  }
}

// Gets the program for the context's device, attaches it and then sends the uniforms, one call per
// declaration. Array elements are gathered from consecutive entries first, so that an array goes
// out whole. Nothing is done without a shader, a context or a device.
void S3DUserShaderUniforms::Apply(S3DRenderContextInterface* context, S3DSceneComposer* reporter) {
  if (!m_pShader || !context) return;
  S3DRenderDevice* device = context->GetRenderDevice(0);
  if (!device) return;
  {
    // Asked at every render: the shader keeps one program per device and
    // drops it when the device releases its resources.
    MSystem::SString log, source;
    S3DCustomShader* program = m_pShader->GetCustomShader(device, &log, &source);
    // Called before the null test, so the context is also told when there is no program for this
    // render.
    context->AttachCustomShader(program);
    if (!program) {
      // A failed build is kept as none by the shader: its logs come once.
      if (!log.IsEmpty()) {
        // Kept in the members because the next call gets an empty log for the same failure and
        // would have nothing to report. Bind empties both texts.
        m_errorLog = log;
        m_errorSource = source;
      }
      if (!m_errorLog.IsEmpty() && reporter) {
        MSystem::SString message(u"failed to compile shader '");
        message += m_name;
        message += u"'";
        reporter->OutputError(message.GetString(), nullptr, 0, nullptr);
        MSystem::SString text(u"\n--------error--------\n");
        text += m_errorLog;
        text += u"--------source--------\n";
        text += m_errorSource;
        text += u"--------end of source--------\n";
        reporter->OutputLog(text.GetString());
      }
      return;
    }
  }
  MSystem::SArray<float> floats;
  // Walks declarations, not entries. If declaration 0 has two elements, declaration 1 was refused
  // and declaration 2 has one, m_firstEntries holds 0, 2, 2. Entry 2 belongs to declaration 2, so
  // the comparison below skips declaration 1 and does not send it another uniform's value. A
  // refused declaration at the end points past the last entry and is caught by the length test.
  for (uint32_t j = 0; j < m_firstEntries.GetLength(); ++j) {
    const uint32_t first = static_cast<uint32_t>(m_firstEntries[j]);
    if (first >= m_entries.GetLength()) continue;
    const Entry& e0 = *m_entries[first];
    if (e0.declaration != static_cast<int32_t>(j)) continue;  // the declaration has no rows
    const S3DRenderDevice::ShaderDescriptor::Uniform* u = m_pShader->GetUniformAt(static_cast<uint32_t>(e0.declaration));
    if (!u) continue;
    const char16_t* n = u->name.GetString();
    const int32_t type = e0.uniformType;
    if (type == S3DShaderUniformValue::typeMat2) continue;
    if (e0.IsImage()) {
      // Only the first element's image; nothing for a name without image.
      MGLImageObject* image = e0.image;
      // The call takes an array of image pointers, so the address of the local pointer is passed
      // with a count of 1.
      if (image) context->SetCustomShaderUniform(n, uniformTexture, &image, 1);
      continue;
    }
    if (type == S3DShaderUniformValue::typeInt) {
      MSystem::SArray<int32_t> ints;
      // Gathering stops at the declared count, at the end of the entries or at the first entry of
      // another declaration, so a neighbour's value cannot be sent as part of this array.
      for (int32_t k = 0; k < u->count && first + static_cast<uint32_t>(k) < m_entries.GetLength(); ++k) {
        const Entry& e = *m_entries[first + static_cast<uint32_t>(k)];
        if (e.declaration != e0.declaration) break;
        ints.Add(e.IntegerValue());
      }
      if (ints.GetLength()) context->SetCustomShaderUniform(n, uniformInt, ints.GetData(), ints.GetLength());
      continue;
    }
    floats.SetLength(0);
    uint32_t collected = 0;
    for (int32_t k = 0; k < u->count && first + static_cast<uint32_t>(k) < m_entries.GetLength(); ++k) {
      const Entry& e = *m_entries[first + static_cast<uint32_t>(k)];
      if (e.declaration != e0.declaration) break;
      float f[16];
      const uint32_t count = FloatsOf(e, f);
      // The running time is added to the float being sent and not to the entry, so the stored
      // value stays a fixed offset: with a value of 2.0 and 1.5 seconds passed, 3.5 goes out.
      // Elements of an array get no time, even if their sub_type is "timer".
      if (u->count == 1 && e.timer && type == S3DShaderUniformValue::typeFloat) f[0] += static_cast<float>(m_fpTime);
      for (uint32_t i = 0; i < count; ++i) floats.Add(f[i]);
      ++collected;
    }
    if (!collected) continue;
    // collected counts elements, not floats. Two 3x3 matrices are 24 floats in the array but are
    // passed as 2, each in the form of three rows of four that FloatsOf writes.
    if (type == S3DShaderUniformValue::typeMat3)
      context->SetCustomShaderUniformMatrix3x3(n, reinterpret_cast<const S3DFloatMatrix*>(floats.GetData()), collected);
    else
      context->SetCustomShaderUniform(n, type, floats.GetData(), collected);
  }
}

// --- values by property index

S3DMatrix& S3DUserShaderUniforms::GetMatrix(S3DMatrix& out, uint32_t index) const {
  const Entry* e = EntryOf(index);
  // Copies the store row by row, so value[5] becomes row 1, column 2. A row without an entry gives
  // a matrix of zeros, not the identity.
  for (int i = 0; i < 9; ++i) out.m[i / 3][i % 3] = e ? e->value[i] : 0.0;
  return out;
}

void S3DUserShaderUniforms::SetMatrix(uint32_t index, const S3DMatrix& value) {
  Entry* e = EntryOf(index);
  if (!e) return;
  // Collected in a local array first: if one number does not fit a float, the method returns with
  // the entry unchanged.
  double values[9];
  for (int i = 0; i < 9; ++i) values[i] = value.m[i / 3][i % 3];
  if (!AllFitFloat(values, 9)) return;
  std::memcpy(e->value, values, sizeof values);
}

S3DVector& S3DUserShaderUniforms::GetVector(S3DVector& out, uint32_t index) const {
  const Entry* e = EntryOf(index);
  if (!e) {
    out = S3DVector{0, 0, 0};
    return out;
  }
  // Colors are stored from 0 to 1, as the program receives them, but read and written through the
  // rows from 0 to 255. SetVector divides by 255 and this multiplies back: 51 is stored as 0.2 and
  // read as 51 again.
  const double scale = e->propertyType == typeColor ? 255.0 : 1.0;
  out = S3DVector{e->value[0] * scale, e->value[1] * scale, e->value[2] * scale};
  return out;
}

void S3DUserShaderUniforms::SetVector(uint32_t index, const S3DVector& v) {
  Entry* e = EntryOf(index);
  if (!e || !FitsFloat(v.x) || !FitsFloat(v.y) || !FitsFloat(v.z)) return;
  const double scale = e->propertyType == typeColor ? 0.00392156862745098 : 1.0;
  e->value[0] = v.x * scale;
  e->value[1] = v.y * scale;
  e->value[2] = v.z * scale;
  // A four-component uniform that is edited as a three-component row has no input for its last
  // number, so it is set to 1 here.
  if (e->uniformType == S3DShaderUniformValue::typeVec4) e->value[3] = 1.0;
}

double S3DUserShaderUniforms::GetScalar(uint32_t index) const {
  const Entry* e = EntryOf(index);
  if (!e) return 0.0;
  return e->propertyType == typeInteger || e->uniformType == S3DShaderUniformValue::typeInt ? e->IntegerValue()
                                                                                            : e->value[0];
}

int32_t S3DUserShaderUniforms::GetInteger(uint32_t index) const {
  const Entry* e = EntryOf(index);
  return e ? e->IntegerValue() : 0;
}

void S3DUserShaderUniforms::SetScalar(uint32_t index, double value) {
  Entry* e = EntryOf(index);
  if (!e) return;
  if (e->uniformType == S3DShaderUniformValue::typeInt) {
    // Saturating, NaN 0: documents may hold anything.
    const double c = value != value ? 0.0 : (value < -2147483648.0 ? -2147483648.0 : (value > 2147483647.0 ? 2147483647.0 : value));
    // The value is limited first because converting a double outside the range of int32_t is
    // undefined in C++. 3e9 is stored as 2147483647, and a fraction is cut toward zero, so 2.9
    // becomes 2.
    e->SetIntegerValue(static_cast<int32_t>(c));
  } else if (FitsFloat(value)) {
    e->value[0] = value;
  }
}

void S3DUserShaderUniforms::SetInteger(uint32_t index, int32_t value) {
  if (Entry* e = EntryOf(index)) e->SetIntegerValue(value);
}

// An integer gives text only if its declaration listed choices; a plain integer gives null, as do
// the real types. An image row gives its asset name even when no image was found under it.
const char16_t* S3DUserShaderUniforms::GetString(uint32_t index) const {
  const Entry* e = EntryOf(index);
  if (!e) return nullptr;
  if (e->uniformType == S3DShaderUniformValue::typeInt) {
    if (!e->choices.GetLength()) return nullptr;
    return MSystem::GetKeywordOfValue(e->choices.GetData(), e->IntegerValue());
  }
  if (e->IsImage()) return e->imageName.GetString();
  return nullptr;
}

void S3DUserShaderUniforms::SetString(S3DSceneComposer* composer, uint32_t index, const char16_t* text) {
  Entry* e = EntryOf(index);
  if (!e) return;
  if (e->uniformType == S3DShaderUniformValue::typeInt) {
    if (!e->ChoiceCount() || !text) return;
    // The keyword's number may itself be 0 or negative, so success is judged by the reported
    // position and not by the returned value. An unknown keyword leaves the integer as it is.
    int32_t found = -1;
    const int64_t v = MSystem::GetKeywordValue(e->choices.GetData(), text, 0, &found);
    if (found >= 0) e->SetIntegerValue(static_cast<int32_t>(v));
    return;
  }
  if (!e->IsImage()) return;
  // Setting the same name again does no look-up. An image that was added under that name later is
  // picked up at the next binding, where Bind resolves the carried-over name afresh.
  if (e->imageName == (text ? text : u"")) return;
  e->imageName.SetString(text ? text : u"");
  if (composer) e->image = HoldImage(composer, *e);
}

uint32_t S3DUserShaderUniforms::GetVectorX(void* buffer, uint32_t size, uint32_t index) const {
  const Entry* e = EntryOf(index);
  const uint32_t bytes = e ? RawBytesOf(e->propertyType) : 0;
  if (!bytes) return 0;
  // A null buffer asks for the size needed: 128 for a 4x4 matrix, 32 for four numbers, 16 for two.
  // With a buffer the size must be exactly that, otherwise nothing is copied and the result is 0.
  if (!buffer) return bytes;
  if (size != bytes) return 0;
  std::memcpy(buffer, e->value, bytes);
  return bytes;
}

uint32_t S3DUserShaderUniforms::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  Entry* e = EntryOf(index);
  const uint32_t bytes = e ? RawBytesOf(e->propertyType) : 0;
  if (!bytes || !buffer || size != bytes) return 0;
  // The bytes go through a local array of doubles so that they can be tested as numbers before the
  // entry is touched. It is as large as the entry's store, which holds the largest raw form.
  double values[kValueBytes / sizeof(double)];
  std::memcpy(values, buffer, bytes);
  if (!AllFitFloat(values, bytes / sizeof(double))) return 0;
  std::memcpy(e->value, values, bytes);
  return bytes;
}

bool S3DUserShaderUniforms::GetChoiceList(S3DSceneComposer* composer, uint32_t index,
                                          MSystem::SObjectArray<MSystem::SString>& out) const {
  const Entry* e = EntryOf(index);
  if (!e) return false;
  if (e->uniformType == S3DShaderUniformValue::typeInt) {
    for (uint32_t i = 0; i < e->ChoiceCount(); ++i) out.Add(new MSystem::SString(e->choices[i].pwszKeyword));
    return e->ChoiceCount() > 0;
  }
  if (!e->IsImage() || !composer) return false;
  MSystem::SObjectArray<MSystem::SString> names;
  composer->GetAssets().EnumNamesOfType(names, ResourceTypeIndexOf(u"image"));
  std::vector<std::u16string> sorted;
  // The names are copied into standard strings to be sorted by their UTF-16 code units, so
  // uppercase ASCII names come before lowercase ones. The list is appended to out.
  for (uint32_t i = 0; i < names.GetLength(); ++i)
    sorted.emplace_back(names[i]->GetString() ? names[i]->GetString() : u"");
  std::sort(sorted.begin(), sorted.end());
  for (const std::u16string& s : sorted) out.Add(new MSystem::SString(s.c_str()));
  return true;
}

}  // namespace MirelGL

// ===== user shader controller =====

namespace MirelGL {

namespace {

const PROPERTY_DESCRIPTOR kShaderIdRow = {u"shader_id", typeSelector, 0x1d, u"シェーダ\u2015", nullptr, 0, 0};

}  // namespace

S3DUserShaderController::S3DUserShaderController() : S3DCommonShaderController(u"user_shader") {
  m_nFlags |= ctrlItemFlagAfterUpdate;
  ReserveProperties(kFirstUniformRow);
  // The order fixes the row numbers the accessors rely on: the shader's name is row 0, the target
  // class row 1, and uniform rows start at kFirstUniformRow.
  AddProperty(kShaderIdRow);
  AddTargetClassProperty();
}

S3DUserShaderController::~S3DUserShaderController() = default;

// Finds the shader asset by its stored name and binds it. With no owner there is no composer and
// no shader is found, so the uniform rows are removed, but m_shaderId is kept and a later
// notification can bind it. The local holder covers the time until Bind has taken its own
// reference.
void S3DUserShaderController::Rebind(bool reset) {
  S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
  // The asset's holder keeps the shader alive while it is bound.
  MSystem::SSyncReference holder;
  auto* shader = static_cast<S3DSceneComposer::UserShader*>(
      HoldResource(composer, m_shaderId.GetString(), &S3DSceneComposer::UserShader::m_RuntimeClass, holder));
  m_uniforms.Bind(*this, composer, m_shaderId.GetString(), shader, reset, holder.GetTarget());
}

// Rebind(false) alone matches old values by position, which fails when the shader's declarations
// were reordered. KeepValuesAcross is wrapped around it for that reason.
void S3DUserShaderController::RebindKeepingValues() {
  m_uniforms.KeepValuesAcross(*this, [this] { Rebind(false); });
}

S3DMatrix& S3DUserShaderController::GetMatrix(S3DMatrix& out, uint32_t index) {
  // Naming the shader anew rebuilds every uniform row that the render
  // dispatch applies: rows are read and replaced under the owner's lock.
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Controller::GetMatrix(out, index) : m_uniforms.GetMatrix(out, index);
}

S3DVector& S3DUserShaderController::GetVector(S3DVector& out, uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Controller::GetVector(out, index) : m_uniforms.GetVector(out, index);
}

double S3DUserShaderController::GetScalar(uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Controller::GetScalar(index) : m_uniforms.GetScalar(index);
}

int32_t S3DUserShaderController::GetInteger(uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? S3DCommonShaderController::GetInteger(index) : m_uniforms.GetInteger(index);
}

const char16_t* S3DUserShaderController::GetString(uint32_t index) {
  S3DControllerStateLock hold(this);
  // The pointer leads into m_shaderId itself and is used by the caller after the lock is released,
  // so it must not be kept across a change of this row.
  if (index == 0) return m_shaderId.GetString() ? m_shaderId.GetString() : u"";
  if (index < kFirstUniformRow) return S3DCommonShaderController::GetString(index);
  return m_uniforms.GetString(index);
}

uint32_t S3DUserShaderController::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  S3DControllerStateLock hold(this);
  // The two fixed rows have no raw form, so the result is 0 for them, the same as for a uniform
  // whose type has none.
  return index < kFirstUniformRow ? 0 : m_uniforms.GetVectorX(buffer, size, index);
}

void S3DUserShaderController::SetMatrix(uint32_t index, const S3DMatrix& value) {
  S3DControllerStateLock hold(this);
  if (index >= kFirstUniformRow) m_uniforms.SetMatrix(index, value);
}

void S3DUserShaderController::SetVector(uint32_t index, const S3DVector& value) {
  S3DControllerStateLock hold(this);
  if (index >= kFirstUniformRow) m_uniforms.SetVector(index, value);
}

void S3DUserShaderController::SetScalar(uint32_t index, double value) {
  S3DControllerStateLock hold(this);
  if (index >= kFirstUniformRow) m_uniforms.SetScalar(index, value);
}

void S3DUserShaderController::SetInteger(uint32_t index, int32_t value) {
  S3DControllerStateLock hold(this);
  if (index < kFirstUniformRow)
    S3DCommonShaderController::SetInteger(index, value);
  else
    m_uniforms.SetInteger(index, value);
}

void S3DUserShaderController::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index == 0) {
    const char16_t* t = text ? text : u"";
    // Naming the same shader again must not rebind: Rebind(true) deletes the entries, and the
    // uniform values set so far would be lost.
    if (m_shaderId == t) return;
    m_shaderId.SetString(t);
    // Another shader means other uniforms, so old values are dropped and each new row starts from
    // its default.
    Rebind(true);
    return;
  }
  if (index < kFirstUniformRow) {
    S3DCommonShaderController::SetString(index, text);
    return;
  }
  m_uniforms.SetString(GetOwnerSerializer() ? GetComposer() : nullptr, index, text);
}

uint32_t S3DUserShaderController::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? 0 : m_uniforms.SetVectorX(index, buffer, size);
}

bool S3DUserShaderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  S3DControllerStateLock hold(this);
  S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
  if (index == 0) {
    // Without a composer the list stays empty, yet the result is still true because the row is a
    // selector.
    if (composer) composer->GetAssets().EnumNamesOfType(out, ResourceTypeIndexOf(u"shader_def"));
    return true;
  }
  if (index < kFirstUniformRow) return S3DCommonShaderController::GetChoiceList(index, out);
  return m_uniforms.GetChoiceList(composer, index, out);
}

const char16_t* S3DUserShaderController::GetGroupCaption(uint32_t group) {
  return group == 1 ? u"シェーダ\u2015設定" : u"基本設定";
}

uint32_t S3DUserShaderController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer,
                                         uint32_t flags) {
  const uint32_t result = Controller::Notify(context, serializer, flags);
  // The base handles the notification first and its result is what the caller gets. The rebinding
  // looks the asset up by name again, so it also finds a shader that was not there when the name
  // was set.
  if (flags & 0x1) RebindKeepingValues();
  return result;
}

void S3DUserShaderController::OnTimer(void*, S3DSceneComposer::ItemSerializer*, uint32_t elapsedMs) {
  // Milliseconds become seconds here: a step of 16 adds 0.016. The sum reaches the program through
  // the uniforms marked as timers.
  m_uniforms.AddTime(elapsedMs / 1000.0);
}

int32_t S3DUserShaderController::ApplyShader(S3DScene*, int32_t, S3DRenderContextInterface* context) {
  // Without an owner there is no composer to report to, so a failed build is kept in the uniforms'
  // log but not written out.
  m_uniforms.Apply(context, GetOwnerSerializer() ? GetComposer() : nullptr);
  return 0;
}

}  // namespace MirelGL

// ===== simple water shader controller =====

namespace MirelGL {

// The values equal the positions, and the code depends on it: SetString stores the position it
// found in m_nTimeMethod, GetString indexes the table with it, and the time methods compare it
// with the enumeration.
const MSystem::KEYWORD_ENTRY S3DSimpleWaterShaderController::kTimeMethodNames[] = {
    {u"by_timer", 0}, {u"by_frame", 1}, {u"by_parameter", 2}, {nullptr, 0}};

namespace {

// These rows follow the target class row, so the first of them is row 1 and "time" is row 11. The
// accessors below use these numbers directly; a row put in between would shift them all.
const PROPERTY_DESCRIPTOR kWaterBaseRows[] = {
    {u"simple_param", typeBoolean, 0x11, u"シンプルパラメータ", nullptr, 0, 0},
    {u"simple_param_seed", typeInteger, 0x1, u"シンプルパラメータ種", nullptr, 0, 0},
    {u"master_amplitube", typeScalar, 0x1, u"振幅", u"全体の振幅", 0, 0},
    {u"master_scale", typeScalar, 0x1, u"スケール", u"全体の波長スケール", 0, 0},
    {u"master_time_speed", typeScalar, 0x1, u"波速", u"全体の波速スケール", 0, 0},
    {u"cascade_far_z", typeScalar, 0x1, u"遠方位相距離", nullptr, 0, 0},
    {u"cascade_phase1", typeScalar, 0x1, u"追加位相スケール", nullptr, 0, 0},
    {u"cascade_amp1", typeScalar, 0x1, u"追加位相振幅", nullptr, 0, 0},
    {u"rotation", typeRotation, 0x1, u"回転", nullptr, 0, 0},
    {u"time_method", typeSelector, 0x1d, u"時間駆動方法", nullptr, 0, 0},
    {u"time", typeScalar, 0, u"時間", nullptr, 0, 0},
};

// Four rows per wave in the order amplitude, frequency, phase speed, direction. The accessors
// divide the distance from kFirstWaveRow by 4 to get the wave and use the remainder as the field:
// "frequency5" is 21 rows after the first, which gives wave 5, field 1.
const PROPERTY_DESCRIPTOR kWaveRows[] = {
    {u"amplitube0", typeScalar, 0x1001, u"振幅[0]", nullptr, 0, 0},
    {u"frequency0", typeScalar, 0x1001, u"周波数[0]", nullptr, 0, 0},
    {u"phase_speed0", typeScalar, 0x1001, u"位相速度[0]", nullptr, 0, 0},
    {u"direction0", typeVector2, 0x1001, u"方向[0]", nullptr, 0, 0},
    {u"amplitube1", typeScalar, 0x1001, u"振幅[1]", nullptr, 0, 0},
    {u"frequency1", typeScalar, 0x1001, u"周波数[1]", nullptr, 0, 0},
    {u"phase_speed1", typeScalar, 0x1001, u"位相速度[1]", nullptr, 0, 0},
    {u"direction1", typeVector2, 0x1001, u"方向[1]", nullptr, 0, 0},
    {u"amplitube2", typeScalar, 0x1001, u"振幅[2]", nullptr, 0, 0},
    {u"frequency2", typeScalar, 0x1001, u"周波数[2]", nullptr, 0, 0},
    {u"phase_speed2", typeScalar, 0x1001, u"位相速度[2]", nullptr, 0, 0},
    {u"direction2", typeVector2, 0x1001, u"方向[2]", nullptr, 0, 0},
    {u"amplitube3", typeScalar, 0x1001, u"振幅[3]", nullptr, 0, 0},
    {u"frequency3", typeScalar, 0x1001, u"周波数[3]", nullptr, 0, 0},
    {u"phase_speed3", typeScalar, 0x1001, u"位相速度[3]", nullptr, 0, 0},
    {u"direction3", typeVector2, 0x1001, u"方向[3]", nullptr, 0, 0},
    {u"amplitube4", typeScalar, 0x1001, u"振幅[4]", nullptr, 0, 0},
    {u"frequency4", typeScalar, 0x1001, u"周波数[4]", nullptr, 0, 0},
    {u"phase_speed4", typeScalar, 0x1001, u"位相速度[4]", nullptr, 0, 0},
    {u"direction4", typeVector2, 0x1001, u"方向[4]", nullptr, 0, 0},
    {u"amplitube5", typeScalar, 0x1001, u"振幅[5]", nullptr, 0, 0},
    {u"frequency5", typeScalar, 0x1001, u"周波数[5]", nullptr, 0, 0},
    {u"phase_speed5", typeScalar, 0x1001, u"位相速度[5]", nullptr, 0, 0},
    {u"direction5", typeVector2, 0x1001, u"方向[5]", nullptr, 0, 0},
    {u"amplitube6", typeScalar, 0x1001, u"振幅[6]", nullptr, 0, 0},
    {u"frequency6", typeScalar, 0x1001, u"周波数[6]", nullptr, 0, 0},
    {u"phase_speed6", typeScalar, 0x1001, u"位相速度[6]", nullptr, 0, 0},
    {u"direction6", typeVector2, 0x1001, u"方向[6]", nullptr, 0, 0},
    {u"amplitube7", typeScalar, 0x1001, u"振幅[7]", nullptr, 0, 0},
    {u"frequency7", typeScalar, 0x1001, u"周波数[7]", nullptr, 0, 0},
    {u"phase_speed7", typeScalar, 0x1001, u"位相速度[7]", nullptr, 0, 0},
    {u"direction7", typeVector2, 0x1001, u"方向[7]", nullptr, 0, 0},
};

constexpr double kPi = 3.14159265358979323846;


}  // namespace

S3DSimpleWaterShaderController::S3DSimpleWaterShaderController() : S3DCommonShaderController(u"wave8_shader") {
  // The shadow map stage is not skipped for this shader, so the waves are applied there as they
  // are in the other stages.
  m_bSkipShadow = false;
  m_nFlags |= ctrlItemFlagAfterUpdate;
  ReserveProperties(kFirstWaveRow);
  // Must come before the base rows: it takes row 0, and the numbers used for the others start from
  // 1.
  AddTargetClassProperty();
  for (const PROPERTY_DESCRIPTOR& d : kWaterBaseRows) AddProperty(d);
  MSystem::SDateTime now{};
  now.SetCurrentLocalTime();
  // A starting seed from 0 to 99 taken from the clock: second 42 and millisecond 873 give 915, and
  // so 15. It can be read and set as row 2.
  m_nSeed = static_cast<int32_t>((now.second + now.millisecond) % 100);
  GenerateWaves(m_nSeed, m_waves);
}

S3DSimpleWaterShaderController::~S3DSimpleWaterShaderController() = default;

// Derives the waves from the seed alone, so the same seed gives the same water again. The first
// four waves are long, the rest shorter and lower. Each group spreads its directions over the full
// circle, one wave per 90 degrees, and the second group is turned by 45 degrees against the first.
void S3DSimpleWaterShaderController::GenerateWaves(int32_t seed, Wave out[kWaveCount]) {
  const uint32_t s = static_cast<uint32_t>(seed);
  // Unsigned arithmetic is needed here and in the step, because it wraps by definition where a
  // signed overflow would be undefined. Seed 0 starts at 2744427879, and its first wave gets an
  // angle of 65 degrees.
  uint32_t x = (s * 15813251u - 1550539417u) ^ s;
  // The randomizer's plain step.
  auto step = [](uint32_t v) { return v * 251u + 9685387u; };
  for (uint32_t w = 0; w < kWaveCount; ++w) {
    // Four numbers are drawn per wave, each from the one before, and d is handed on as the start
    // of the next wave. The low eight bits are shifted out before use because the low bits of such
    // a generator repeat after a short period.
    const uint32_t a = step(x), b = step(a), c = step(b), d = step(c);
    // Degrees within the wave's own quarter: wave 0 gets 0 to 89, wave 1 gets 90 to 179, and so
    // on. From wave 4 the number passes 360, which sine and cosine take as further turns.
    const double e = static_cast<double>((a >> 8) % 90 + 90 * w);
    double amplitude, frequency, phase, angle;
    if (w < 4) {
      // The long waves get an amplitude from 0.30 to 0.99, a frequency from about 1.0 to 3.0 and a
      // phase speed from a quarter of pi to just under half of it.
      amplitude = (((b >> 8) % 70) + 30) * 0.01;
      frequency = 300.0 / (((c >> 8) % 200) + 100);
      phase = ((((d >> 8) % 100) * 0.01) + 1) * kPi * 0.25;
      angle = e * kPi / 180.0;
    } else {
      // The short waves get an amplitude from 0.15 to 0.64, a frequency from about 4.0 to 12.0 and
      // a phase speed twice that of the long ones.
      amplitude = (((b >> 8) % 99) + 30) / 200.0;
      frequency = 600.0 / (((c >> 8) % 100) + 50);
      phase = ((((d >> 8) % 100) * 0.01) + 1) * kPi * 0.5;
      angle = (e + 45.0) * kPi / 180.0;
    }
    out[w] = Wave{static_cast<float>(amplitude), static_cast<float>(frequency), static_cast<float>(phase),
                  static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle))};
    x = d;
  }
}

void S3DSimpleWaterShaderController::CutToBaseRows() { TruncateProperties(kFirstWaveRow); }

bool S3DSimpleWaterShaderController::GetBoolean(uint32_t index) {
  return index == 1 ? m_bSimple : Controller::GetBoolean(index);
}

void S3DSimpleWaterShaderController::SetBoolean(uint32_t index, bool value) {
  if (index != 1) return;
  m_bSimple = value;
  // The wave rows are removed in both cases, so setting false twice does not add them a second
  // time.
  CutToBaseRows();
  if (value) {
    // Going back to simple mode replaces edited waves by those of the seed. Going the other way
    // leaves m_waves untouched, so the wave rows open with the generated numbers as their starting
    // point.
    GenerateWaves(m_nSeed, m_waves);
  } else {
    ReserveProperties(kFirstWaveRow + 4 * kWaveCount);
    for (const PROPERTY_DESCRIPTOR& d : kWaveRows) AddProperty(d);
  }
}

int32_t S3DSimpleWaterShaderController::GetInteger(uint32_t index) {
  return index == 2 ? m_nSeed : S3DCommonShaderController::GetInteger(index);
}

void S3DSimpleWaterShaderController::SetInteger(uint32_t index, int32_t value) {
  if (index != 2) {
    S3DCommonShaderController::SetInteger(index, value);
    return;
  }
  m_nSeed = value;
  // In detailed mode the seed is only stored, and the edited waves stay. It takes effect when
  // simple mode is switched on.
  if (!m_bSimple) return;
  CutToBaseRows();
  GenerateWaves(m_nSeed, m_waves);
}

double S3DSimpleWaterShaderController::GetScalar(uint32_t index) {
  switch (index) {
    case 3: return m_fpMasterAmplitude;
    case 4: return m_fpMasterScale;
    case 5: return m_fpMasterTimeSpeed;
    case 6: return m_fpCascadeFarZ;
    case 7: return m_fpCascadePhase1;
    case 8: return m_fpCascadeAmplitude1;
    case 11: return m_fpTime;
    default: break;
  }
  if (index < kFirstWaveRow || index >= kFirstWaveRow + 4 * kWaveCount) return 0.0;
  const Wave& w = m_waves[(index - kFirstWaveRow) / 4];
  switch ((index - kFirstWaveRow) % 4) {
    case 0: return w.amplitude;
    case 1: return w.frequency;
    case 2: return w.phaseSpeed;
    default: return 0.0;
  }
}

void S3DSimpleWaterShaderController::SetScalar(uint32_t index, double value) {
  // The position in this table is the row number, and null marks a row that is not a scalar. It
  // has 12 places, so it may be indexed only after the test against kFirstWaveRow below.
  double* fields[12] = {nullptr, nullptr, nullptr, &m_fpMasterAmplitude, &m_fpMasterScale, &m_fpMasterTimeSpeed,
                        &m_fpCascadeFarZ, &m_fpCascadePhase1, &m_fpCascadeAmplitude1, nullptr, nullptr, &m_fpTime};
  if (!FitsFloat(value)) return;
  if (index < kFirstWaveRow) {
    if (fields[index]) *fields[index] = value;
    return;
  }
  if (index >= kFirstWaveRow + 4 * kWaveCount) return;
  Wave& w = m_waves[(index - kFirstWaveRow) / 4];
  switch ((index - kFirstWaveRow) % 4) {
    case 0: w.amplitude = static_cast<float>(value); break;
    case 1: w.frequency = static_cast<float>(value); break;
    case 2: w.phaseSpeed = static_cast<float>(value); break;
    default: break;
  }
}

uint32_t S3DSimpleWaterShaderController::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  // Just the fourth row of each wave, its direction, has a raw form: two doubles, 16 bytes. The
  // tests for the wave range come first, so the remainder is taken from a valid distance.
  if (index < kFirstWaveRow || index >= kFirstWaveRow + 4 * kWaveCount || (index - kFirstWaveRow) % 4 != 3) return 0;
  if (!buffer) return 16;
  if (size != 16) return 0;
  const Wave& w = m_waves[(index - kFirstWaveRow) / 4];
  const double d[2] = {w.directionX, w.directionY};
  std::memcpy(buffer, d, sizeof d);
  return 16;
}

uint32_t S3DSimpleWaterShaderController::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index < kFirstWaveRow || index >= kFirstWaveRow + 4 * kWaveCount || (index - kFirstWaveRow) % 4 != 3) return 0;
  if (!buffer || size != 16) return 0;
  double d[2];
  std::memcpy(d, buffer, sizeof d);
  if (!FitsFloat(d[0]) || !FitsFloat(d[1])) return 0;
  Wave& w = m_waves[(index - kFirstWaveRow) / 4];
  w.directionX = static_cast<float>(d[0]);
  w.directionY = static_cast<float>(d[1]);
  return 16;
}

S3DMatrix& S3DSimpleWaterShaderController::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (index == 9)
    out = m_rotation;
  else
    out.SetIdentity();
  return out;
}

void S3DSimpleWaterShaderController::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index != 9) return;
  // All nine numbers are tested before the assignment, because FillWaterParameter later narrows
  // the matrix to floats.
  for (int i = 0; i < 9; ++i)
    if (!FitsFloat(value.m[i / 3][i % 3])) return;
  m_rotation = value;
}

const char16_t* S3DSimpleWaterShaderController::GetString(uint32_t index) {
  if (index == 10) return kTimeMethodNames[m_nTimeMethod].pwszKeyword;
  return S3DCommonShaderController::GetString(index);
}

void S3DSimpleWaterShaderController::SetString(uint32_t index, const char16_t* text) {
  if (index != 10) {
    S3DCommonShaderController::SetString(index, text);
    return;
  }
  int32_t found = -1;
  MSystem::GetKeywordValue(kTimeMethodNames, text, 0, &found);
  if (found >= 0) m_nTimeMethod = found;
}

bool S3DSimpleWaterShaderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 10) return S3DCommonShaderController::GetChoiceList(index, out);
  AppendNames(kTimeMethodNames, out);
  return true;
}

bool S3DSimpleWaterShaderController::IsPropertyEnabled(uint32_t index) {
  if (m_bSimple && index > 11) return false;
  // The time can be entered by hand only when it is the parameter that drives the waves; with the
  // other two methods OnTimer or OnUpdateFrame would overwrite it.
  if (index == 11) return m_nTimeMethod == byParameter;
  return true;
}

const char16_t* S3DSimpleWaterShaderController::GetGroupCaption(uint32_t group) {
  return group == 0 ? u"基本設定" : (group == 1 ? u"詳細設定" : nullptr);
}

void S3DSimpleWaterShaderController::OnTimer(void*, S3DSceneComposer::ItemSerializer*, uint32_t elapsedMs) {
  // Adds seconds, and only with the timer method. With "by_parameter" neither this nor
  // OnUpdateFrame touches m_fpTime, which keeps what row 11 was given.
  if (m_nTimeMethod == byTimer) m_fpTime += elapsedMs / 1000.0;
}

void S3DSimpleWaterShaderController::OnUpdateFrame(S3DSceneComposer::ItemSerializer*, double time,
                                                   intptr_t argument) {
  if (m_nTimeMethod == byTimer && argument == 3) {
    m_fpTime = 0.0;
    return;
  }
  if (m_nTimeMethod != byFrame) return;
  auto* composition =
      GetOwnerSerializer() ? dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()) : nullptr;
  const S3DSceneComposer::CompositionInfo* info = composition ? composition->GetDefinition() : nullptr;
  const uint32_t rate = info ? info->GetFramesPerSec() : 0;
  // Turns the frame position into seconds: position 60 with a scale of 1 and 30 frames per second
  // gives 2.0. The time is computed anew and not summed, so jumping to a frame gives the same
  // water as playing up to it. Without a composition or its definition the rate is 0 and the time
  // falls to 0 instead of being divided by it.
  m_fpTime = rate ? time * info->GetFrameScale() / rate : 0.0;
}

// Lays the parameters out as the flat block of 51 floats the shader takes: five per wave, so wave
// 3 starts at 15 and the waves end at 39, then two axes of the rotation and five single numbers.
// The order must match WaterParameter, because ApplyShader copies the floats over it byte by byte.
void S3DSimpleWaterShaderController::FillWaterParameter(float out[51]) const {
  for (uint32_t w = 0; w < kWaveCount; ++w) {
    const Wave& v = m_waves[w];
    float* f = out + 5 * w;
    f[0] = v.amplitude;
    f[1] = static_cast<float>(v.frequency * m_fpMasterScale);
    // The phase already contains the time, so the block has to be filled again for each render. A
    // phase speed of 0.8 with a time speed of 1 gives 1.6 after two seconds.
    f[2] = static_cast<float>(v.phaseSpeed * (m_fpMasterTimeSpeed * m_fpTime));
    f[3] = v.directionX;
    f[4] = v.directionY;
  }
  for (int i = 0; i < 3; ++i) {
    // Columns 0 and 2 of the rotation go out, to 40 to 42 and 43 to 45; the middle column is left
    // out. Without a rotation they are 1, 0, 0 and 0, 0, 1.
    out[40 + i] = static_cast<float>(m_rotation.m[i][0]);
    out[43 + i] = static_cast<float>(m_rotation.m[i][2]);
  }
  out[46] = static_cast<float>(m_fpMasterAmplitude);
  out[47] = 1.0f;
  out[48] = static_cast<float>(m_fpCascadeFarZ);
  out[49] = static_cast<float>(m_fpCascadePhase1);
  out[50] = static_cast<float>(m_fpCascadeAmplitude1);
}

// Fills the parameter block from this controller's values, hands it to the device's water program
// and attaches that program. If a step finds no device, no program or a program of another class,
// it returns before attaching, and the context keeps the shader it had.
int32_t S3DSimpleWaterShaderController::ApplyShader(S3DScene*, int32_t, S3DRenderContextInterface* context) {
  if (!context) return 0;
  S3DRenderDevice* device = context->GetRenderDevice(0);
  if (!device) return 0;
  // Asked at every render (a registry look-up): a device that releases its
  // resources deletes its programs, so none is kept here.
  S3DCustomShader* program = device->GetStandardShader(u"SIMPLE_WATER");
  if (!program) return 0;
  auto* water = reinterpret_cast<S3DSimpleWaterShaderInterface*>(
      program->DynamicCast(&S3DSimpleWaterShaderInterface::m_RuntimeClass));
  if (!water) return 0;
  S3DSimpleWaterShaderInterface::WaterParameter block;
  // The copy below is right only if the structure is exactly as large as the array; a field added
  // to it stops the build here.
  static_assert(sizeof block == 51 * sizeof(float), "the 204-byte block");
  float values[51];
  FillWaterParameter(values);
  std::memcpy(&block, values, sizeof block);
  {
    // The program comes from the device and may be shared by several controllers. The lock covers
    // both setting the waves and applying them, so another controller's waves cannot come in
    // between.
    MSystem::SCriticalSection::AutoLock lock(&water->GetParameterLock());
    water->SetWaves(block);
    // The shader's uniforms go through the full render context only.
    if (auto* full = dynamic_cast<S3DRenderContext*>(context)) water->ApplyToRenderBuffer(full);
  }
  context->AttachCustomShader(program);
  return 0;
}

}  // namespace MirelGL
