// Asset loading of the scene composer: the assets section's element reader,
// the kind dispatch, the thirteen loaders and the procedure passes.
//
// Every loader opens its source through OpenAssetFile and deletes the file
// before it returns (a player or script file that keeps reading opens its
// own or takes ownership); each failure is one OutputError line, the source
// first, and leaves the resource without an object, so that the element is
// still written back on save.
#include "common/mirelglx/render/composer/s3d_scene_composer_assets.h"

#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "system/mgl_abstract_window.h"
#include "system/s_byte_buffer.h"
#include "system/s_critical_section.h"
#include "system/s_file.h"
#include "system/s_parser_error.h"
#include "system/s_string_parser.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_source_file_object.h"
#include "vantor/vantor_text_file.h"

namespace MirelGL {

using Composer = S3DSceneComposer;
using Assets = S3DSceneComposer::ResourceAssets;
using Container = S3DSceneComposer::ResourceContainer;
using MSystem::KEYWORD_ENTRY;
using MSystem::SString;
using MSystem::SXMLDocument;

// ---- Messages (the system's own texts) ----
namespace {
constexpr const char16_t* kCannotOpen = u" : 開けませんでした";
constexpr const char16_t* kReadFailed = u" : 読み込みに失敗しました";
constexpr const char16_t* kNoLibraryTag = u" : <library> タグが見つかりません";
constexpr const char16_t* kNoMaterialsTag = u" : <materials> タグが見つかりません";
constexpr const char16_t* kNoShaderTag = u" : <shader> タグが見つかりません";
constexpr const char16_t* kUnknownKind = u" : 未定義のアセット種別です";
constexpr const char16_t* kNoModuleManager = u" : シナリオモジュールを扱えません（モジュール管理がありません）";
constexpr const char16_t* kModuleNotPrepared = u" : シナリオモジュールを準備できませんでした";
constexpr const char16_t* kUnknownProcedure = u" : 未定義のリソース処理です";

void Report(Composer* composer, const char16_t* head, const char16_t* tail) {
  if (!composer) return;
  SString message(head ? head : u"");
  message += tail;
  composer->OutputError(message.GetString(), nullptr, 0, nullptr);
}

struct FileDeleter {
  void operator()(MSystem::SFileInterface* file) const { delete file; }
};
using FileHolder = std::unique_ptr<MSystem::SFileInterface, FileDeleter>;

// The parsed document of the whole file; false after a read or syntax
// failure (traced by the parser-error tracer).
bool ReadXMLFromStart(MSystem::SFileInterface* file, SXMLDocument& document) {
  file->Seek(0, 0);
  MSystem::SParserErrorTracer tracer;
  return document.ReadDocument(file, &tracer) == 0;
}

// The first element child of that name, searched in the document node and,
// when the root element carries another name, one level below it too.
SXMLDocument* FindElement(SXMLDocument& document, const char16_t* name) {
  if (SXMLDocument* found = document.GetChildTag(SXMLDocument::tagElement, name)) return found;
  if (document.GetTagType() == SXMLDocument::tagElement && document.GetTagName() == name) return &document;
  return nullptr;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The attribute's text without surrounding blanks, or false when absent.
bool AttributeText(const SXMLDocument& element, const char16_t* name, std::u16string& text) {
  const SString* value = element.GetAttribute(name);
  if (!value) return false;
  const char16_t* s = value->GetString();
  std::u16string t(s ? s : u"", s ? value->GetTextLength() : 0);
  size_t b = 0, e = t.size();
  while (b < e && IsBlank(t[b])) ++b;
  while (e > b && IsBlank(t[e - 1])) --e;
  text = t.substr(b, e - b);
  return true;
}

void ReportMalformed(const SXMLDocument& element, const char16_t* name, const std::u16string& text,
                     Composer* reporter) {
  if (!reporter) return;
  SString message(u"<");
  message += element.GetTagName().GetString() ? element.GetTagName().GetString() : u"";
  message += u"> の属性 '";
  message += name;
  message += u"' の値が不正です（'";
  message += text.c_str();
  message += u"'）";
  reporter->OutputError(message.GetString(), nullptr, 0, nullptr);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The words of a flag attribute: blanks, ',' or '|' between them.
std::vector<std::u16string> FlagWords(const std::u16string& text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (char16_t c : text) {
    if (IsBlank(c) || c == u',' || c == u'|') {
      if (!word.empty()) words.push_back(word), word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

bool S3DReadAttrInteger(const SXMLDocument& element, const char16_t* name, int64_t minimum, int64_t maximum,
                        int64_t& value, Composer* reporter) {
  std::u16string text;
  if (!AttributeText(element, name, text)) return false;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  bool ok = i < text.size();
  // Accumulated as a negative number, which holds INT64_MIN as well.
  int64_t n = 0;
  for (; ok && i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9' || n < (INT64_MIN + (c - u'0')) / 10) {
      ok = false;
      break;
    }
    n = n * 10 - (c - u'0');
  }
  if (ok && !negative && n == INT64_MIN) ok = false;
  if (ok) n = negative ? n : -n;
  if (!ok || n < minimum || n > maximum) {
    ReportMalformed(element, name, text, reporter);
    return false;
  }
  value = n;
  return true;
}

bool S3DReadAttrHex(const SXMLDocument& element, const char16_t* name, uint32_t& value, Composer* reporter) {
  std::u16string text;
  if (!AttributeText(element, name, text)) return false;
  size_t i = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') ? 2 : 0;
  bool ok = i < text.size() && text.size() - i <= 8;
  uint32_t n = 0;
  for (; ok && i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) ok = false;
    n = n << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  if (!ok) {
    ReportMalformed(element, name, text, reporter);
    return false;
  }
  value = n;
  return true;
}

bool S3DReadAttrKeyword(const SXMLDocument& element, const char16_t* name, const KEYWORD_ENTRY* table,
                        int64_t& value, Composer* reporter) {
  std::u16string text;
  if (!AttributeText(element, name, text)) return false;
  int32_t index = -1;
  const int64_t found = MSystem::GetKeywordValue(table, text.c_str(), 0, &index);
  if (index < 0) {
    ReportMalformed(element, name, text, reporter);
    return false;
  }
  value = found;
  return true;
}

bool S3DReadAttrFlags(const SXMLDocument& element, const char16_t* name, const KEYWORD_ENTRY* table, int64_t& value,
                      Composer* reporter) {
  std::u16string text;
  if (!AttributeText(element, name, text)) return false;
  int64_t flags = 0;
  for (const std::u16string& word : FlagWords(text)) {
    int32_t index = -1;
    flags |= MSystem::GetKeywordValue(table, word.c_str(), 0, &index);
    if (index < 0) {
      ReportMalformed(element, name, text, reporter);
      return false;
    }
  }
  value = flags;
  return true;
}

// ---- Options ----

const KEYWORD_ENTRY Composer::ImageAssetOptions::kTextureFlags[] = {
    {u"mipmap", 0x20}, {u"3d_texture", 0x1000}, {u"compressed", 0x800}, {u"tiling", 0x20000}, {nullptr, 0}};
const KEYWORD_ENTRY Composer::ImageAssetOptions::kNormalizeFlags[] = {
    {u"merge_animation", 0x1}, {u"straight_pixel", 0x10}, {u"no_dithering", 0x10000}, {nullptr, 0}};
const KEYWORD_ENTRY Composer::ImageAssetOptions::kFormats[] = {{u"argb", 0x4000001},
                                                               {u"rgb", 0x1},
                                                               {u"grayscale", 0x2},
                                                               {u"s3tc_dxt1_rgb", 0x1103},
                                                               {u"s3tc_dxt1_rgba", 0x4001103},
                                                               {nullptr, 0}};

void Composer::ImageAssetOptions::Read(const SXMLDocument& options, Composer* reporter) {
  int64_t v = 0;
  if (S3DReadAttrFlags(options, u"texture_flags", kTextureFlags, v, reporter)) textureFlags = static_cast<uint64_t>(v);
  if (S3DReadAttrFlags(options, u"normalize_flags", kNormalizeFlags, v, reporter))
    normalizeFlags = static_cast<uint32_t>(v);
  if (S3DReadAttrKeyword(options, u"format", kFormats, v, reporter)) format = static_cast<uint32_t>(v);
  if (S3DReadAttrInteger(options, u"depth", 0, 64, v, reporter)) depth = static_cast<uint32_t>(v);
  if (S3DReadAttrInteger(options, u"width", 0, INT32_MAX, v, reporter)) width = static_cast<int32_t>(v);
  if (S3DReadAttrInteger(options, u"height", 0, INT32_MAX, v, reporter)) height = static_cast<int32_t>(v);
  S3DReadAttrHex(options, u"back_color", backColor, reporter);
}

void Composer::ImageAssetOptions::Write(SXMLDocument& options) const {
  if (textureFlags) options.SetAttrFlags(u"texture_flags", kTextureFlags, static_cast<int64_t>(textureFlags));
  if (normalizeFlags) options.SetAttrFlags(u"normalize_flags", kNormalizeFlags, normalizeFlags);
  if (format) options.SetAttrKeyword(u"format", kFormats, format);
  if (depth) options.SetAttrInteger(u"depth", depth);
  if (width) options.SetAttrInteger(u"width", width);
  if (height) options.SetAttrInteger(u"height", height);
  if (backColor) options.SetAttrHexInteger(u"back_color", backColor);
}

const KEYWORD_ENTRY Composer::SoundAssetOptions::kAudioLoadModes[] = {
    {u"static", 1}, {u"auto_static", 2}, {u"dynamic", 3}, {nullptr, 0}};
const KEYWORD_ENTRY Composer::SoundAssetOptions::kMovieLoadModes[] = {
    {u"static", 1}, {u"auto_static", 2}, {u"dynamic", 4}, {nullptr, 0}};

void Composer::SoundAssetOptions::Read(const SXMLDocument& options, Composer* reporter) {
  int64_t v = 0;
  if (S3DReadAttrKeyword(options, u"load", isMovie ? kMovieLoadModes : kAudioLoadModes, v, reporter)) loadMode = v;
  if (S3DReadAttrInteger(options, u"volume_line", 0, MGLAudioPlayer::lineCount - 1, v, reporter))
    volumeLine = static_cast<int32_t>(v);
}

void Composer::SoundAssetOptions::Write(SXMLDocument& options) const {
  const SoundAssetOptions defaults(isMovie);
  if (loadMode != defaults.loadMode) options.SetAttrKeyword(u"load", isMovie ? kMovieLoadModes : kAudioLoadModes, loadMode);
  if (volumeLine != defaults.volumeLine) options.SetAttrInteger(u"volume_line", volumeLine);
}

// ---- The composer's operations ----

int32_t Composer::ReadAssets(ResourceAssets& store, const SXMLDocument& assets, const char16_t* prefix) {
  int32_t result = 0;
  for (uint32_t i = 0; i < assets.GetChildCount(); ++i) {
    SXMLDocument* element = assets.GetChildAt(i);
    if (!element || element->GetTagType() != SXMLDocument::tagElement) continue;
    if (const int32_t r = ReadAssetElement(store, *element, prefix)) result = r;
  }

  // The procedure passes: one run of every pending container, then up to
  // kProcedureRounds more while some are pending, the materials re-bound
  // between rounds. Each pass takes the names of the pending containers
  // from the table before its runs and looks each up again before it runs:
  // a procedure may remove, add or rename resources (its own too).
  const auto pendingNames = [&store] {
    std::vector<SString> names;
    for (uint32_t i = 0; i < store.GetResourceCount(); ++i) {
      Container* c = store.GetResourceAt(i);
      if (c && c->IsPending()) names.push_back(*store.GetResourceNameAt(i));
    }
    return names;
  };
  const auto runPass = [&store](const std::vector<SString>& names) {
    for (const SString& name : names) {
      Container* c = store.FindResource(name.GetString());
      if (c && c->IsPending()) c->RunProcedure(&store);
    }
  };
  runPass(pendingNames());
  for (int round = 0; round < kProcedureRounds; ++round) {
    const std::vector<SString> names = pendingNames();
    if (names.empty()) break;
    store.GetStoreMaterialLibrary().ResolveTextures(&store.GetStoreTextureLibrary());
    runPass(names);
  }
  // Materials once more, and every form against the texture library.
  store.ResolveTextureReferences();
  return result;
}

int32_t Composer::ReadAssetElement(ResourceAssets& store, const SXMLDocument& element, const char16_t* prefix) {
  const SString kind = element.GetTagName();
  if (!element.GetAttribute(u"id")) {
    SString message(u"<");
    message += kind.GetString() ? kind.GetString() : u"";
    message += u"> に 'id' がありません";
    OutputError(message.GetString(), nullptr, 0, nullptr);
  }
  const SString name = element.GetAttrString(u"id", u"");
  const SString src = element.GetAttrString(u"src", u"");
  const SString path = element.GetAttrString(u"path", u"");
  const bool prefixed = prefix && *prefix;
  SString resourcePath = prefixed && !path.IsEmpty() ? SString(prefix).CombinePath(path.GetString())
                         : prefixed                  ? SString(prefix)
                                                     : path;
  const SXMLDocument* options = element.GetChildTag(SXMLDocument::tagElement, u"options");

  ZSLObject* object = nullptr;
  SString source;
  if (!src.IsEmpty()) {
    source = GetAssetsBaseDir().CombinePath(src.GetString());
    source.ReplaceChar(u'/', u'\\');
    source.NormalizePath(u'\\');
    object = LoadAssetObject(store, kind.GetString(), name.GetString(), source.GetString(), options);
  }
  const int32_t added =
      AddResource(store, name.GetString(), object, kind.GetString(), source.GetString(), resourcePath.GetString(), options);
  if (added) return added;
  return !src.IsEmpty() && !object && kind != u"folder" ? 1 : 0;
}

int32_t Composer::ImportAssets(ResourceAssets& store, const char16_t* path) {
  FileHolder file(OpenAssetFile(path));
  if (!file) return 1;
  SXMLDocument document;
  MSystem::SParserErrorTracer tracer;
  if (document.ReadDocument(file.get(), &tracer) != 0) return 1;
  SXMLDocument* scene = FindElement(document, u"scene");
  SXMLDocument* assets = scene ? scene->GetChildTag(SXMLDocument::tagElement, u"assets") : nullptr;
  if (!assets) return 1;
  return ReadAssets(store, *assets, path);
}

int32_t Composer::LoadAsset(ResourceAssets& store, const char16_t* kind, const char16_t* name, const char16_t* source,
                            const char16_t* path, const SXMLDocument* options) {
  ZSLObject* object = LoadAssetObject(store, kind, name, source, options);
  return AddResource(store, name, object, kind, source, path, options);
}

int32_t Composer::AddResource(ResourceAssets& store, const char16_t* name, ZSLObject* object, const char16_t* kind,
                              const char16_t* source, const char16_t* path, const SXMLDocument* options) {
  if (store.AddResource(name, object, kind, source, path, options) != 0) return 0;
  const SString* procId = options ? options->GetAttribute(u"proc_id") : nullptr;
  S3DCompositionManager* manager = GetCompositionManager();
  if (!procId || !manager) return 0;
  ResourceProcedure* procedure = manager->CreateResourceProcedure(procId->GetString());
  if (!procedure) {
    Report(this, procId->GetString(), kUnknownProcedure);
    return 0;
  }
  Container* container = store.FindResource(name);
  if (!container) {
    delete procedure;
    return 0;
  }
  procedure->SetComposer(this);
  procedure->ReadOptions(*options);
  container->SetProcedure(procedure);
  return 0;
}

int32_t Composer::AddProcedureResource(const char16_t* name, ResourceProcedure* procedure, const char16_t* kind,
                                       const char16_t* path, const SXMLDocument* options) {
  ResourceAssets& store = GetAssets();
  store.AddEmptyResource(name, kind, path, options);
  Container* container = name ? store.FindResource(name) : nullptr;
  if (!container) {
    delete procedure;
    return 1;
  }
  if (procedure) {
    procedure->SetComposer(this);
    if (options) procedure->ReadOptions(*options);
  }
  container->SetProcedure(procedure);
  container->RunProcedure(&store);
  return 0;
}

namespace {
using Loader = ZSLObject* (Composer::*)(Composer::ResourceAssets&, const char16_t*, const char16_t*, const char16_t*,
                                        const SXMLDocument*);
struct KindRow {
  const char16_t* kind;
  Loader loader;  // null: no object ("folder")
};
// In dispatch order, the resource type keywords' order.
const KindRow kKindRows[] = {
    {u"folder", nullptr},
    {u"image", &Composer::LoadImageAsset},
    {u"audio", &Composer::LoadAudioAsset},
    {u"movie", &Composer::LoadMovieAsset},
    {u"model", &Composer::LoadModelAsset},
    {u"pose_lib", &Composer::LoadPoseLibraryAsset},
    {u"material_lib", &Composer::LoadMaterialLibraryAsset},
    {u"shader_def", &Composer::LoadShaderAsset},
    {u"basic_form", &Composer::LoadFormAsset},
    {u"script_kavren", &Composer::LoadKavrenScriptAsset},
    {u"script_dravin", &Composer::LoadDravinScriptAsset},
    {u"binary", &Composer::LoadBinaryAsset},
    {u"script_vantor", &Composer::LoadVantorScriptAsset},
};
static_assert(sizeof(kKindRows) / sizeof(kKindRows[0]) == kResourceTypeCount, "one row per resource type");
}  // namespace

ZSLObject* Composer::LoadAssetObject(ResourceAssets& store, const char16_t* kind, const char16_t* name,
                                     const char16_t* source, const SXMLDocument* options) {
  if (!source || !*source) return nullptr;
  const int32_t index = ResourceTypeIndexOf(kind);
  if (index < 0) return OnUnknownAssetKind(store, kind, name, source, options);
  const Loader loader = kKindRows[index].loader;
  return loader ? (this->*loader)(store, kind, name, source, options) : nullptr;
}

ZSLObject* Composer::OnUnknownAssetKind(ResourceAssets&, const char16_t* kind, const char16_t*, const char16_t*,
                                        const SXMLDocument*) {
  Report(this, kind, kUnknownKind);
  return nullptr;
}

namespace {
// The opened source, or null after reporting it.
FileHolder OpenSource(Composer* composer, const char16_t* source) {
  FileHolder file(composer->OpenAssetFile(source));
  if (!file) Report(composer, source, kCannotOpen);
  return file;
}

// Whether a listed window's device can hold S3TC textures.
bool AnyWindowHasS3TC() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  for (MGLAbstractWindow* w = MGLAbstractWindow::GetFirstWindowUnlocked(); w; w = w->GetNextWindow()) {
    S3DRenderDevice* device = w->GetRenderDevice();
    if (!device) continue;
    S3DRenderDevice::DeviceFeatures features{};
    if (device->GetDeviceFeatures(&features) == 0 && (features.flags & S3DRenderDevice::featureS3TC)) return true;
  }
  return false;
}
}  // namespace

ZSLObject* Composer::LoadModelAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                    const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  const int32_t row = S3DModelLoaderInterface::FindRowByExtension(S3DModelLoaderInterface::GetPathExtension(source));
  const char16_t* type = row >= 0 ? S3DModelLoaderInterface::registry[row].mimeType : nullptr;
  auto* model = new S3DModelBuffer;
  if (model->ReadModel(file.get(), type) != 0) {
    delete model;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  return model->DynamicCast(&S3DModelBuffer::m_RuntimeClass);
}

ZSLObject* Composer::LoadImageAsset(ResourceAssets&, const char16_t*, const char16_t* name, const char16_t* source,
                                    const SXMLDocument* options) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  ImageAssetOptions o;
  if (options) o.Read(*options, this);
  const SString path(source);
  const char16_t* extension = path.GetFileExtensionPointer(u'\\');

  auto* image = new MGLImage;
  bool read = false;
  if (MGLImageDecoderInterface* decoder = MGLImageDecoderManager::FindDecoderByExtension(extension))
    read = decoder->DecodeImage(image, file.get(), 0) == 0;
  if (!read) {
    file->Seek(0, 0);
    read = image->ReadImage(file.get(), nullptr) == 0;
  }
  if (!read) {
    delete image;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  uint32_t format = o.format;
  if ((format & ImageAssetOptions::formatS3TCBit) && !AnyWindowHasS3TC()) format &= ~ImageAssetOptions::formatS3TCBit;
  image->NormalizeFormat(format, o.depth, o.normalizeFlags, o.width, o.height);
  if (o.backColor && (image->GetImageFormat() & ImageAssetOptions::formatAlphaBit)) {
    const uint32_t back = o.backColor;
    image->BlendImageBackgroundColor(&back);
  }
  // No flags leaves the image as read: making it a texture may resize it.
  if (o.textureFlags) {
    image->NormalizeToTexture(o.textureFlags);
    if (o.textureFlags & ImageAssetOptions::textureMipmap) image->NormalizeToMipmapTexture(o.textureFlags);
  }
  image->SetImageName(name);
  return image;
}

namespace {
// Opens a player on the asset's file. A player may go on reading its file
// after the open (a streaming load mode), so it never gets a file that is
// deleted under it: a plain file is opened again by the player through its
// own path, and any other file (an archive entry, a URL stream) is handed
// over to the player. A player that refuses a handed-over file may or may
// not have deleted it already, so it is not touched again. Failing that,
// the player opens the source path.
template <class Player>
int32_t OpenPlayer(Player& player, FileHolder& file, const char16_t* source, int64_t mode) {
  int32_t status = 1;
  if (auto* plain = dynamic_cast<MSystem::SFile*>(file.get())) {
    const SString path = plain->GetFileName();
    file.reset();
    status = player.Open(path.GetString(), mode, nullptr);
  } else {
    status = player.Create(file.release(), true, mode);
  }
  if (status != 0) status = player.Open(source, mode, nullptr);
  return status;
}
}  // namespace

ZSLObject* Composer::LoadAudioAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                    const SXMLDocument* options) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  SoundAssetOptions o(false);
  if (options) o.Read(*options, this);
  auto* player = new MGLAudioPlayer;
  if (OpenPlayer(*player, file, source, o.loadMode) != 0) {
    delete player;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  player->SetVolumeLineMask(o.GetVolumeLineMask());
  return player;
}

ZSLObject* Composer::LoadMovieAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                    const SXMLDocument* options) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  SoundAssetOptions o(true);
  if (options) o.Read(*options, this);
  auto* player = new MGLMediaPlayer;
  if (OpenPlayer(*player, file, source, o.loadMode) != 0) {
    delete player;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  player->SetPlayVolumeLine(o.volumeLine);
  return player;
}

ZSLObject* Composer::LoadPoseLibraryAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                          const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  auto* library = new S3DModelPoseLibrary;
  if (library->ReadLibrary(file.get()) == 0) return library;
  library->ClearLibrary();
  SXMLDocument document;
  SXMLDocument* element = ReadXMLFromStart(file.get(), document) ? FindElement(document, u"library") : nullptr;
  if (!element) {
    delete library;
    Report(this, source, kNoLibraryTag);
    return nullptr;
  }
  if (library->LoadLibraryXML(element) != 0) {
    delete library;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  return library;
}

ZSLObject* Composer::LoadMaterialLibraryAsset(ResourceAssets& store, const char16_t*, const char16_t*,
                                              const char16_t* source, const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  SXMLDocument document;
  const bool parsed = ReadXMLFromStart(file.get(), document);
  SXMLDocument* element = parsed ? FindElement(document, u"materials") : nullptr;
  if (!element) {
    Report(this, source, parsed ? kNoMaterialsTag : kReadFailed);
    return nullptr;
  }
  auto* library = new S3DMaterialLibrary;
  if (library->LoadLibraryXML(element, &store.GetStoreTextureLibrary()) != 0) {
    delete library;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  return library;
}

ZSLObject* Composer::LoadShaderAsset(ResourceAssets&, const char16_t*, const char16_t* name, const char16_t* source,
                                     const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  SXMLDocument document;
  SXMLDocument* element = ReadXMLFromStart(file.get(), document) ? FindElement(document, u"shader") : nullptr;
  if (!element) {
    Report(this, source, kNoShaderTag);
    return nullptr;
  }
  auto* shader = new UserShader(name);
  shader->ReadDescription(element);
  return shader;
}

ZSLObject* Composer::LoadFormAsset(ResourceAssets& store, const char16_t*, const char16_t*, const char16_t* source,
                                   const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  SXMLDocument document;
  auto* form = new MGLBasicFormParser;
  form->SetParentProducer(&store.GetStoreTextureLibrary());
  if (!ReadXMLFromStart(file.get(), document) || form->ParseDocument(&document) != 0) {
    delete form;
    Report(this, source, kReadFailed);
    return nullptr;
  }
  return form;
}

ZSLObject* Composer::LoadKavrenScriptAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                           const SXMLDocument*) {
  S3DCompositionManager* manager = GetCompositionManager();
  // One script per file name: a second asset of the name has no object.
  if (manager && manager->IsKavrenScriptLoaded(source)) return nullptr;
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  auto* text = new MSystem::SStringParser;
  text->ReadTextFile(file.get(), -1);
  text->SetFileName(source);
  if (manager) manager->CompileKavrenScriptAsset(*this, *text, file.get(), source);
  return text;
}

ZSLObject* Composer::LoadDravinScriptAsset(ResourceAssets& store, const char16_t*, const char16_t*,
                                           const char16_t* source, const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  file.reset();
  if (!store.GetModuleManager()) {
    Report(this, source, kNoModuleManager);
    return nullptr;
  }
  ZSLObject* module = store.LoadScenarioModule(source);
  if (!module) Report(this, source, kModuleNotPrepared);
  return module;
}

ZSLObject* Composer::LoadBinaryAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                     const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  auto* bytes = new MSystem::SByteBuffer;
  bytes->ReadFromFile(file.get(), -1);
  return bytes->DynamicCast(&MSystem::SByteBuffer::m_RuntimeClass);
}

ZSLObject* Composer::LoadVantorScriptAsset(ResourceAssets&, const char16_t*, const char16_t*, const char16_t* source,
                                           const SXMLDocument*) {
  FileHolder file = OpenSource(this, source);
  if (!file) return nullptr;
  // With the manager's Vantor machine the source is found or compiled
  // there (the machine takes the file over).
  S3DCompositionManager* manager = GetCompositionManager();
  if (manager && manager->GetVantorMachine()) {
    const SString fullPath = GetAssetsBaseDir().CombinePath(source, u'\\');
    bool handled = false;
    return manager->LoadVantorScriptAsset(*this, file.release(), source, fullPath.GetString(), handled);
  }
  // The Vantor file takes the engine file over.
  std::shared_ptr<Vantor::LPureFile> pure(new Vantor::LQLN4File(file.release()));
  auto text = std::make_shared<Vantor::LSourceFile>();
  if (!text->ReadTextFile(pure)) {
    Report(this, source, kReadFailed);
    return nullptr;
  }
  text->m_fileName = Vantor::LString(source);
  return new Vantor::LSourceFilePtrObj(std::move(text));
}

}  // namespace MirelGL
