// Whole models read and written through the model file readers and
// writers, the partial bone readers and writers, and the import record of
// the "meta_info" element.
//
// Rules that always hold:
//  - A whole read replaces the model: the reader is chosen (and made)
//    first, so a reader that cannot be made leaves the model as it was;
//    then the model is emptied the same way whichever route chose the
//    reader (extension or MIME type), and afterwards the bone names and
//    the root's physics state are brought up to date whatever the reader
//    answered.
//  - Every file opened here is deleted here, on every path.
//  - A save without a type writes what the loader reads under the path's
//    extension, so the file loads back; an extension read by a loader with
//    no writer (.mdf, .glb) is refused with no file made.
//  - A save never cuts the old file: the model is written to
//    path + "." + process + "." + number + ".tmp" beside it, which takes
//    the path's place only when the writer answered 0 (the old file moved
//    aside, since renames never replace, and removed after). The
//    temporary is used only when both names resolve to one folder and the
//    target is no link nor a file of several names (replacing would cut
//    those off); otherwise, or when the replacing is refused, the model is
//    written in place. Folders and special files are never written.
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_loader_interface.h"
#include "common/mirelgl/modelfile/s3d_std_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_model_saver.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_loader.h"
#include "common/mirelgl/modelfile/s3d_std_xml_model_saver.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "system/s_file.h"
#include "system/s_file_interface.h"

namespace MirelGL {

using MSystem::SFileInterface;
using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

// The buffer unit a model asks of its device buffer before a read.
constexpr uint32_t kReadBufferUnitSize = 61440;

// Names a save tries for its temporary file before it writes in place.
constexpr int kTemporaryAttempts = 4;

constexpr char16_t kXMLModelType[] = u"application/x-xmlmdf";
constexpr char16_t kStandardModelType[] = u"application/x-mdfx";

// The writer type of each loader kind that has a writer (a kind not listed
// is read only).
constexpr struct {
  int32_t kind;
  const char16_t* type;
} kWriterTypes[] = {
    {0, kStandardModelType},
    {1, kXMLModelType},
};

// The type a save without one writes: the format the loader reads by the
// path's extension, the standard one for an extension the loader does not
// know (which it reads as standard), null for one that has no writer.
const char16_t* SaveTypeOf(const char16_t* path) {
  const int32_t row = S3DModelLoaderInterface::FindRowByExtension(S3DModelLoaderInterface::GetPathExtension(path));
  if (row < 0) return kStandardModelType;
  for (const auto& writer : kWriterTypes)
    if (writer.kind == S3DModelLoaderInterface::registry[row].kind) return writer.type;
  return nullptr;
}
constexpr char16_t kDefaultImageExtension[] = u".zri";

// Texture file extensions of the XML model file by image MIME type.
constexpr struct {
  const char16_t* mimeType;
  const char16_t* extension;
} kImageExtensions[] = {
    {u"image/png", u".png"},
    {u"image/jpg", u".jpg"},
    {u"image/jpeg", u".jpg"},
};

const char16_t* ImageExtensionOf(const char16_t* mimeType) {
  for (const auto& row : kImageExtensions)
    if (SString::CompareTextNoCase(mimeType, row.mimeType) == 0) return row.extension;
  return kDefaultImageExtension;
}

// Deletes the file it holds when it goes.
class FileHolder {
 public:
  explicit FileHolder(SFileInterface* file) : m_pFile(file) {}
  ~FileHolder() { delete m_pFile; }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  SFileInterface* Get() const { return m_pFile; }
  void Reset() {
    delete m_pFile;
    m_pFile = nullptr;
  }

 private:
  SFileInterface* m_pFile;
};

// Deletes the loader it holds when it goes.
class LoaderHolder {
 public:
  explicit LoaderHolder(S3DModelLoaderInterface* loader) : m_pLoader(loader) {}
  ~LoaderHolder() { delete m_pLoader; }
  LoaderHolder(const LoaderHolder&) = delete;
  LoaderHolder& operator=(const LoaderHolder&) = delete;
  S3DModelLoaderInterface* Get() const { return m_pLoader; }

 private:
  S3DModelLoaderInterface* m_pLoader;
};

// A double as a float; values past the float range become infinities of
// their sign rather than an undefined conversion.
float NarrowToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

bool IsElementNamed(const SXMLDocument& node, const char16_t* name) {
  return node.GetTagType() == SXMLDocument::tagElement && node.GetTagName().Compare(name) == 0;
}

// ---- Saving beside the old file ----

// A tag of its own for every save (process and running number), so two
// saves of one path, on two threads or one inside another, never share a
// temporary or a moved-aside name.
SString SaveTag() {
  static std::atomic<uint32_t> s_nSaves{0};
  SString tag(u".");
  tag += SString(int64_t{platform::CurrentProcessId()}, 0, 10);
  tag += u".";
  tag += SString(int64_t{s_nSaves.fetch_add(1) + 1}, 0, 10);
  return tag;
}

SString WithSuffix(const char16_t* path, const SString& tag, const char16_t* end) {
  SString name(path);
  name += tag;
  name += end;
  return name;
}

// Renamed through the opener that holds the file, else the plain file
// system. True on success.
bool RenameThroughHolder(const SString& from, const SString& to) {
  if (MSystem::SFileOpener* opener = MSystem::FindURLOpener(from.GetString(), false))
    return opener->RenameFile(from.GetString(), to.GetString()) == 0;
  return MSystem::SFile::PlainRenameFile(from.GetString(), to.GetString()) == 0;
}

// Removed through the opener that holds the file (a mount of the settings
// object included), else the plain file system.
void RemoveThroughHolder(const SString& path) {
  if (MSystem::SFileOpener* opener = MSystem::FindURLOpener(path.GetString(), false)) {
    opener->RemoveFile(path.GetString());
  } else {
    MSystem::SFile::PlainRemoveFile(path.GetString());
  }
}

// A path ending in a folder separator names a folder, never a model file
// (a save there made the folders for its temporary and left them).
bool EndsInSeparator(const char16_t* path) {
  const size_t n = std::char_traits<char16_t>::length(path);
  return n > 0 && (path[n - 1] == u'/' || path[n - 1] == u'\\');
}

bool FileExists(const SString& path) { return MSystem::IsExistingFile(path.GetString()); }

// A folder, device, pipe or socket under the name: never moved aside nor
// written over by a model.
bool IsNotPlainFile(const SString& path) {
  MSystem::FILE_STATUS status{};
  int32_t result = 1;
  if (MSystem::SFileOpener* opener = MSystem::FindURLOpener(path.GetString(), false)) {
    result = opener->GetFileStatus(path.GetString(), status);
  } else {
    result = MSystem::SFile::PlainGetFileStatus(path.GetString(), status);
  }
  return result == 0 && (status.dwFlags & MSystem::statusHasAttribute) &&
         (status.dwAttribute & (MSystem::attributeDirectory | MSystem::attributeSpecial));
}

// Names of the file system itself, reached through no opener of their own
// (the default opener hands such names to the file system as they are).
bool IsPlainName(const SString& path) {
  if (MSystem::BeginsWithRegisteredScheme(path.GetString()) || MSystem::SFile::BeginsWithScheme(path.GetString()))
    return false;
  MSystem::SFileOpener* opener = MSystem::FindURLOpener(path.GetString(), false);
  return !opener || opener == MSystem::g_pURLOpener;
}

// The temporary file takes the target's place. Between plain files of
// the file system in one step, so a reader never finds the path missing;
// otherwise the old file (when there is one) is moved aside first and
// removed after. False, with the old file back in place, when a rename is
// refused.
bool ReplaceWithTemporary(const SString& temporary, const SString& target, const SString& tag,
                          const std::string& osTemporary, const std::string& osTarget) {
  // Saves of this process take turns here: another save's file moved aside
  // meanwhile would hide the target from the check below and leave ours
  // behind. A save that an opener starts from in here goes on (it waited
  // for itself).
  static std::recursive_mutex s_replacing;
  std::lock_guard<std::recursive_mutex> turn(s_replacing);
  if (!osTemporary.empty() && IsPlainName(temporary) && IsPlainName(target))
    return platform::ReplaceFileUtf8(osTemporary, osTarget);
  if (!FileExists(target)) return RenameThroughHolder(temporary, target);
  const SString aside = WithSuffix(target.GetString(), tag, u".old");
  if (!RenameThroughHolder(target, aside)) return false;
  if (!RenameThroughHolder(temporary, target)) {
    // Another save may have put its file there meanwhile: then the old
    // file is not needed back.
    if (!RenameThroughHolder(aside, target) && FileExists(target)) RemoveThroughHolder(aside);
    return false;
  }
  RemoveThroughHolder(aside);
  return true;
}

// The bytes of one file copied over another through the open chain. 0;
// 1 when the target cannot be opened or a write comes back short; -1 when
// the source cannot be read (nothing was written).
int32_t CopyFileContents(const SString& from, const SString& to) {
  FileHolder source(mglOpenFileForReading(from.GetString()));
  if (!source.Get()) return -1;
  FileHolder target(mglOpenFileForWriting(to.GetString()));
  if (!target.Get()) return 1;
  static constexpr uint32_t kBlock = 16384;
  uint8_t buffer[kBlock];
  for (;;) {
    const uint32_t n = source.Get()->Read(buffer, kBlock);
    if (n == 0) break;
    if (target.Get()->Write(buffer, n) != n) return 1;
  }
  return 0;
}

}  // namespace

// ---- Whole models ----

void S3DModelBuffer::PrepareForReading() {
  Clear();
  m_rootBone.SetOwnerModel(this);
  SetBufferUnitSize(kReadBufferUnitSize);
  // The physics flag, the marker and division tables and the two
  // documents describe the content read next, not the content replaced
  // (Clear keeps them; a second load added every marker and division again).
  RefreshPhysicsFlag();
  m_markers.RemoveAll();
  m_meshDivisions.RemoveAll();
  m_metaInfo.Clear();
  m_sceneElement.Clear();
}

int32_t S3DModelBuffer::ReadWithLoader(S3DModelLoaderInterface& loader, SFileInterface* file) {
  PrepareForReading();
  const int32_t result = loader.ReadModel(this, file);
  UpdateBoneNames();
  m_rootBone.ResetPhysicsState();
  return result;
}

int32_t S3DModelBuffer::ReadModel(SFileInterface* file, const char16_t* type) {
  if (!file) return 1;
  if (type && *type) {
    const int32_t row = S3DModelLoaderInterface::FindRowByMimeType(type);
    if (row >= 0) {
      LoaderHolder loader(S3DModelLoaderInterface::CreateLoader(S3DModelLoaderInterface::registry[row].kind));
      if (!loader.Get()) return 1;
      return ReadWithLoader(*loader.Get(), file);
    }
  }
  S3DStdModelLoader standard;
  return ReadWithLoader(standard, file);
}

int32_t S3DModelBuffer::LoadModel(const char16_t* path, const char16_t* type) {
  const auto fail = [path](const std::string& reason) {
    mglTraceFileFailure("LoadModel", path, reason);
    return 1;
  };
  if (!path || !*path || EndsInSeparator(path)) return fail("no model file name");
  // A folder or a pipe is no model file; opening a pipe would wait for a
  // writer.
  if (IsNotPlainFile(SString(path))) return fail("a folder or special file is no model file");
  const bool typeGiven = type && *type;
  const char16_t* extension = S3DModelLoaderInterface::GetPathExtension(path);
  FileHolder file(mglOpenFileForReading(path));
  if (!file.Get()) return fail("cannot be opened");
  // The reader as ReadModel chooses it: by the type, else by the
  // extension, else the standard reader.
  const int32_t row = typeGiven ? S3DModelLoaderInterface::FindRowByMimeType(type)
                                : S3DModelLoaderInterface::FindRowByExtension(extension);
  const char16_t* readAs = typeGiven ? type
                           : row >= 0 ? S3DModelLoaderInterface::registry[row].mimeType
                                      : kStandardModelType;
  int32_t result;
  std::string reason;
  if (row >= 0) {
    LoaderHolder loader(S3DModelLoaderInterface::CreateLoader(S3DModelLoaderInterface::registry[row].kind));
    if (!loader.Get()) return fail("no reader of " + platform::Utf16ToUtf8(readAs) + " in this build");
    result = ReadWithLoader(*loader.Get(), file.Get());
    if (result != 0) reason = platform::Utf16ToUtf8(loader.Get()->GetFailureReason());
  } else {
    S3DStdModelLoader standard;
    result = ReadWithLoader(standard, file.Get());
    if (result != 0) reason = platform::Utf16ToUtf8(standard.GetFailureReason());
    // A glTF text file has no reader: the standard one, which tried it,
    // would only have seen junk.
    if (result != 0 && !typeGiven && extension && SString::CompareTextNoCase(extension, u"gltf") == 0)
      return fail("a glTF text (.gltf) file is not read: only the binary form (.glb, .vrm) is");
  }
  if (result != 0)
    return fail("not read as " + platform::Utf16ToUtf8(readAs) +
                (reason.empty() ? " (code " + std::to_string(result) + ")" : ": " + reason));
  return 0;
}

int32_t S3DModelBuffer::WriteModel(SFileInterface* file, const char16_t* type, const char16_t* imageType) {
  if (!file) return 1;
  // An empty image type counts as none: as a MIME type it would leave the
  // textures without an encoder.
  const bool imageGiven = imageType && *imageType;
  if (type && SString::CompareTextNoCase(type, kXMLModelType) == 0) {
    S3DStdXMLModelSaver saver;
    if (imageGiven) saver.SetImageFormat(imageType, ImageExtensionOf(imageType), nullptr);
    return saver.WriteModel(file, this);
  }
  S3DStdModelSaver saver;
  if (imageGiven) saver.SetImageFormat(imageType, nullptr, nullptr);
  return saver.WriteModel(file, this);
}

int32_t S3DModelBuffer::SaveModel(const char16_t* path, const char16_t* type, const char16_t* imageType) {
  const int32_t result = SaveModelFile(path, type, imageType);
  if (result != 0) {
    std::string reason;
    if (!path || !*path || EndsInSeparator(path)) {
      reason = "no model file name";
    } else if ((!type || !*type) && !SaveTypeOf(path)) {
      reason = "no writer for \"" + platform::Utf16ToUtf8(S3DModelLoaderInterface::GetPathExtension(path)) + "\" files";
    } else if (IsNotPlainFile(SString(path))) {
      reason = "a folder or special file is no model file";
    } else {
      reason = "not written (code " + std::to_string(result) + ")";
    }
    mglTraceFileFailure("SaveModel", path, reason);
  }
  return result;
}

int32_t S3DModelBuffer::SaveModelFile(const char16_t* path, const char16_t* type, const char16_t* imageType) {
  if (!path || !*path || EndsInSeparator(path)) return 1;
  const SString target(path);
  // A folder or special file is never written over (writing into a pipe
  // would wait for a reader).
  if (IsNotPlainFile(target)) return 1;
  // Without a type the name says which format the file must be: one the
  // loader reads by that name, or none.
  if (!type || !*type) {
    type = SaveTypeOf(path);
    if (!type) return 1;
  }
  // The temporary is a name nothing stands under yet (someone's file or
  // link there would be written through): the next numbers are tried.
  SString tag, temporary;
  bool free = false;
  for (int attempt = 0; attempt < kTemporaryAttempts && !free; ++attempt) {
    tag = SaveTag();
    temporary = WithSuffix(path, tag, u".tmp");
    free = !mglIsNameTaken(temporary.GetString());
  }
  FileHolder file(free ? mglOpenFileForWriting(temporary.GetString()) : nullptr);
  if (file.Get()) {
    // Only where both names lie in one place: an opener that maps the
    // temporary name elsewhere must not make the save land there.
    SString realTemporary, realTarget;
    bool beside = MSystem::GetRealPath(realTemporary, temporary.GetString()) == 0 &&
                  MSystem::GetRealPath(realTarget, path) == 0 &&
                  realTemporary.Compare(WithSuffix(realTarget.GetString(), tag, u".tmp")) == 0;
    // A read-only file stays, as writing it in place would be refused; a
    // link or a file of several names is written in place, so every name
    // still leads to the saved model.
    const bool plain = file.Get()->IsKindOf(&MSystem::SFile::m_RuntimeClass);
    const std::string osTarget = plain ? platform::Utf16ToUtf8(realTarget.GetString()) : std::string();
    if (beside && plain && (platform::IsReadOnlyFileUtf8(osTarget) || platform::HasOtherNamesUtf8(osTarget)))
      beside = false;
    if (beside) {
      // A private file stays private, also while its replacement is
      // written (the temporary was made with the default bits).
      const std::string osTemporary = plain ? platform::Utf16ToUtf8(realTemporary.GetString()) : std::string();
      if (plain) platform::CopyFilePermissionsUtf8(osTarget, osTemporary);
      const int32_t result = WriteModel(file.Get(), type, imageType);
      file.Reset();
      if (result != 0) {
        RemoveThroughHolder(temporary);
        return result;
      }
      if (ReplaceWithTemporary(temporary, target, tag, osTemporary, osTarget)) return 0;
      // The replacing was refused: the bytes written go over the old file
      // in place (texture files the writer placed beside stay as named).
      const int32_t copied = CopyFileContents(temporary, target);
      RemoveThroughHolder(temporary);
      if (copied >= 0) return copied;
    } else {
      file.Reset();
      RemoveThroughHolder(temporary);
    }
  }
  FileHolder inPlace(mglOpenFileForWriting(path));
  if (!inPlace.Get()) return 1;
  return WriteModel(inPlace.Get(), type, imageType);
}

// ---- Partial readers and writers ----

int32_t S3DModelBuffer::FinishBoneRead(int32_t result) {
  // A reader that stopped early may not have bound the new bones: the
  // records still named the deleted ones.
  if (result != 0) RebuildSkinning();
  UpdateBoneNames();
  RefreshPhysicsFlag();
  m_rootBone.ResetPhysicsState();
  return result;
}

int32_t S3DModelBuffer::ReadBones(MSystem::SChunkFile* file) {
  if (!file) return 1;
  DeleteAllBones();
  m_rootBone.ClearBone();
  S3DStdModelLoader loader;
  return FinishBoneRead(loader.ReadBones(this, file));
}

int32_t S3DModelBuffer::ReadBonesXML(SXMLDocument* element) {
  if (!element) return 1;
  // The element may lie in the model's own documents, which the bones do
  // not touch.
  DeleteAllBones();
  m_rootBone.ClearBone();
  S3DStdXMLModelLoader loader;
  return FinishBoneRead(loader.ReadBones(this, element));
}

int32_t S3DModelBuffer::ReadBonePhysicsXML(SXMLDocument* element) {
  if (!element) return 1;
  S3DStdXMLModelLoader loader;
  const int32_t result = loader.ReadBonePhysics(this, element);
  RefreshPhysicsFlag();
  m_rootBone.ResetPhysicsState();
  return result;
}

int32_t S3DModelBuffer::WriteBones(MSystem::SChunkFile* file) {
  if (!file) return 1;
  S3DStdModelSaver saver;
  return saver.WriteBones(file, this);
}

int32_t S3DModelBuffer::WriteBonesXML(SXMLDocument* node, uint32_t mode) {
  if (!node) return 1;
  // As for the markers, the node holds only what is written.
  node->Clear();
  node->SetTag(u"bone");
  S3DStdXMLModelSaver saver;
  return saver.WriteBones(node, this, mode);
}

// ---- Import information ----

SXMLDocument* S3DModelBuffer::FindMetaInfoElement() {
  if (IsElementNamed(m_metaInfo, u"meta_info")) return &m_metaInfo;
  if (m_metaInfo.GetTagType() == SXMLDocument::tagDocument)
    return m_metaInfo.GetChildTag(SXMLDocument::tagElement, u"meta_info");
  return nullptr;
}

int32_t S3DModelBuffer::GetImportInfo(ImportInfo& info) {
  info = ImportInfo{};
  SXMLDocument* meta = FindMetaInfoElement();
  if (!meta) return 1;
  if (SXMLDocument* import = meta->GetChildTag(SXMLDocument::tagElement, u"import")) {
    info.flags |= ImportInfo::flagImport;
    info.scale_x = NarrowToFloat(import->GetAttrReal(u"scale_x", 1.0));
    info.scale_y = NarrowToFloat(import->GetAttrReal(u"scale_y", 1.0));
    info.scale_z = NarrowToFloat(import->GetAttrReal(u"scale_z", 1.0));
    if (const SString* source = import->GetAttribute(u"src_file")) info.src_file = source->GetString();
  }
  if (SXMLDocument* log = meta->GetChildTag(SXMLDocument::tagElement, u"edit_log")) {
    info.flags |= ImportInfo::flagEditLog;
    info.edit_log = log;
  }
  return 0;
}

int32_t S3DModelBuffer::SetImportInfo(const ImportInfo& info) {
  // The record may point into the meta information itself (a record read
  // by GetImportInfo, a log found inside "edit_log"): what it names is
  // taken apart from it before anything there changes.
  const bool withSource = info.src_file != nullptr;
  const SString source(withSource ? info.src_file : u"");
  SXMLDocument* given = info.edit_log;
  SXMLDocument log;
  if (given) log.CopyFrom(*given);

  SXMLDocument* meta = FindMetaInfoElement();
  if (!meta) {
    m_metaInfo.Clear();
    m_metaInfo.SetTag(u"meta_info");
    meta = &m_metaInfo;
  }
  if (info.flags & ImportInfo::flagImport) {
    SXMLDocument* import = meta->GetOrAddElement(u"import");
    import->SetAttrReal(u"scale_x", info.scale_x);
    import->SetAttrReal(u"scale_y", info.scale_y);
    import->SetAttrReal(u"scale_z", info.scale_z);
    if (withSource) {
      import->SetAttrString(u"src_file", source.GetString());
    } else {
      import->RemoveAttribute(u"src_file");
    }
  }
  if (info.flags & ImportInfo::flagEditLog) {
    if (given) {
      SXMLDocument* child = meta->GetOrAddElement(u"edit_log");
      child->CopyFrom(log);
      // A log element of another name keeps the child where GetImportInfo
      // looks for it.
      child->SetTag(u"edit_log");
    } else {
      for (int32_t at; (at = meta->FindChildTag(SXMLDocument::tagElement, u"edit_log")) >= 0;)
        meta->GetChildren().RemoveAt(static_cast<uint32_t>(at));
    }
  }
  return 0;
}

}  // namespace MirelGL
