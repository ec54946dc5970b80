// The pose library's binary file (a chunk file: "strings " with the pose
// names, then one "pose    " record per pose) and its XML document.
#include "common/mirelgl/mgl_file_open.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/mgl_string_table_chunk.h"
#include "system/s_chunk_file.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using MSystem::SChunkFile;
using MSystem::SObjectArray;
using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

constexpr uint32_t kChunkWriteMode = 0x85;

// Accepts null, so the result of GetChildAt can be passed straight in.
bool IsElement(const SXMLDocument* node, const char16_t* name) {
  return node && node->GetTagType() == SXMLDocument::tagElement && node->GetTagName() == name;
}

}  // namespace

// --- binary -------------------------------------------------------------------

int32_t S3DModelPoseLibrary::LoadLibrary(const char16_t* path) {
  if (!path) return 1;
  MSystem::SFileInterface* file = mglOpenFileForReading(path);
  if (!file) return 1;
  const int32_t result = ReadLibrary(file);
  // ReadLibrary has closed its chunk reader by now, so the file can go. It is deleted whether the
  // read succeeded or not.
  delete file;
  return result;
}

int32_t S3DModelPoseLibrary::ReadLibrary(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SChunkFile chunks;
  if (chunks.Open(file, false, 0, nullptr) != 0) return 1;
  // Starts as a failure, so a file of another format is closed and reported as 1 with the present
  // poses untouched.
  int32_t result = 1;
  if (chunks.GetHeader().GetFormat() == kFileFormat) result = ReadLibraryChunks(&chunks);
  chunks.Close();
  return result;
}

int32_t S3DModelPoseLibrary::ReadLibraryChunks(SChunkFile* file) {
  if (!file) return 1;
  if (file->Descend("strings ") != 0) return 1;
  SObjectArray<SString> names;
  // A names record that cannot be read whole (or was cut short) fails
  // before the poses go.
  const int32_t read = file->IsCurrentChunkCut() ? 1 : mglReadStringTableChunk(file, names);
  // Leaves the names record before the result is looked at, so the chunk file is back on the level
  // it came in on even when the read failed.
  file->Ascend();
  if (read != 0) return 1;
  RemoveAllPoses();
  uint32_t k = 0;
  // Enters whatever record comes next and stops when there is none. Records with another id are
  // left again unread.
  while (file->Descend(nullptr) == 0) {
    if (file->IsCurrentChunkID("pose    ")) {
      // Names belong to poses by position, so the counter rises for each pose record, including
      // those that are dropped. With names a, b, c and a damaged second record, the third pose
      // still gets c. A fourth record would have no name and is dropped too.
      const uint32_t index = k++;
      // A record cut short holds part of a pose: it is dropped like a
      // body that fails to read.
      if (index < names.GetLength() && !file->IsCurrentChunkCut()) {
        if (S3DModelPose* pose = new S3DModelPose) {
          if (pose->ReadPoseChunks(file) == 0) {
            const SString* name = names.GetAt(index);
            InsertPose(name ? name->GetString() : u"", pose);
          } else {
            delete pose;
          }
        }
      }
    }
    file->Ascend();
  }
  // Dropped records do not make the load fail; 0 means that the names were read and the old poses
  // replaced.
  return 0;
}

int32_t S3DModelPoseLibrary::SaveLibrary(const char16_t* path) {
  // The callback captures nothing, so the library travels through the void pointer and is cast
  // back to the type it was passed as.
  return mglSaveFileReplacing(
      path,
      [](MSystem::SFileInterface* file, void* library) {
        return static_cast<S3DModelPoseLibrary*>(library)->WriteLibrary(file);
      },
      this);
}

int32_t S3DModelPoseLibrary::WriteLibrary(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SChunkFile::Header header;
  header.Initialize(kFileFormat, kFileDescription);
  SChunkFile chunks;
  if (chunks.Open(file, false, kChunkWriteMode, &header) != 0) return 1;
  const int32_t result = WriteLibraryChunks(&chunks);
  chunks.Close();
  return result;
}

int32_t S3DModelPoseLibrary::WriteLibraryChunks(SChunkFile* file) {
  if (!file) return 1;
  MSystem::SPointerArray<SString> names;
  // The array only borrows the tags, which stay in m_poses; the const_cast serves the array's
  // element type. Its storage is freed on both ways out.
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i) names.Add(const_cast<SString*>(&m_poses.GetTagAt(i)));
  if (file->Descend("strings ") != 0) {
    names.FreeStorage();
    return 1;
  }
  int32_t result = mglWriteStringTableChunk(file, names);
  names.FreeStorage();
  // Ascend stands first in the test so that the record is closed even when writing the names
  // failed. The same holds for each pose record below.
  if (file->Ascend() != 0 || result != 0) return 1;
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i) {
    if (file->Descend("pose    ") != 0) return 1;
    S3DModelPose* pose = m_poses.GetValueAt(i);
    // An element without a pose still gets its empty record, because the reader matches names to
    // records by counting them.
    result = pose ? pose->WritePoseChunks(file) : 0;
    // A short write fails the save, so a cut file never reports success.
    if (file->Ascend() != 0 || result != 0) return 1;
  }
  return 0;
}

// --- XML ------------------------------------------------------------------------

int32_t S3DModelPoseLibrary::LoadLibraryXMLFile(const char16_t* path) {
  if (!path) return 1;
  SXMLDocument document;
  if (document.ReadDocument(path, nullptr) != 0) return 1;
  SXMLDocument* library = document.GetChildTag(SXMLDocument::tagElement, u"library");
  if (!library) return 1;
  return LoadLibraryXML(library);
}

int32_t S3DModelPoseLibrary::LoadLibraryXML(SXMLDocument* element) {
  if (!element) return 1;
  // The old poses go before the children are read. A child without an id, or one whose pose fails
  // to read, is skipped and the result is still 0.
  RemoveAllPoses();
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    SXMLDocument* child = element->GetChildAt(i);
    if (!IsElement(child, u"pose")) continue;
    const SString* id = child->GetAttribute(u"id");
    if (!id) continue;
    S3DModelPose* pose = new S3DModelPose;
    if (!pose) continue;
    if (pose->ReadPoseXML(child) == 0) {
      InsertPose(id->GetString(), pose);
    } else {
      delete pose;
    }
  }
  return 0;
}

int32_t S3DModelPoseLibrary::SaveLibraryXMLFile(const char16_t* path) {
  if (!path) return 1;
  SXMLDocument document;
  SXMLDocument* root = document.CreateElement();
  if (!root) return 1;
  root->SetTag(u"library");
  document.AddChild(root);
  // A failure here returns before the path is touched, so a half-built document is not written.
  if (SaveLibraryXML(root) != 0) return 1;
  return mglSaveXMLDocumentReplacing(path, &document);
}

int32_t S3DModelPoseLibrary::SaveLibraryXML(SXMLDocument* element) {
  if (!element) return 1;
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i) {
    SXMLDocument* child = element->CreateElement();
    // Children added before this point stay in the element, so after a 1 the caller should discard
    // the tree.
    if (!child) return 1;
    child->SetTag(u"pose");
    child->SetAttrString(u"id", m_poses.GetTagAt(i).GetString());
    element->AddChild(child);
    if (S3DModelPose* pose = m_poses.GetValueAt(i)) pose->WritePoseXML(child);
  }
  return 0;
}

}  // namespace MirelGL
