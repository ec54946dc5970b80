// ZGLImageBufferInterface: linking into a buffer's release list.
#include "legacy/image/zgl_image_buffer_interface.h"

// Keeps an object threaded on the release list of at most one image buffer. Attaching detaches
// first and then pushes the object's own node at the list head; detaching searches the list by
// node address. When the buffer is released, the callback gets back from the node to the object
// and deletes it.
ZSL_IMPLEMENT_CLASS(ZGLImageBufferInterface)

ZGLImageBufferInterface::ZGLImageBufferInterface() : m_node{{0, 0, nullptr, &OnRelease}, this} {}

ZGLImageBufferInterface::~ZGLImageBufferInterface() { DetachBuffer(); }

void ZGLImageBufferInterface::OnRelease(ZGL_IMAGE_INFO*, ZGLImageReleaseNode* node) {
  ZGLImageBufferInterface* self = reinterpret_cast<Node*>(node)->owner;
  // The buffer is going: nothing to unlink from.
  self->m_pAttachedImage = nullptr;
  self->m_node.node.next = nullptr;
  // The destructor calls DetachBuffer, which sees the null image and leaves the dying list alone.
  // An attached object must come from new.
  delete self;
}

int32_t ZGLImageBufferInterface::AttachBuffer(ZGL_IMAGE_INFO* record) {
  if (record == m_pAttachedImage) return 0;
  DetachBuffer();
  if (HasReleaseList(record)) {
    ZGLImageBuffer* b = zglImageBufferOf(record);
    m_node.node.next = b->releaseCallbacks;
    b->releaseCallbacks = &m_node.node;
  }
  m_pAttachedImage = record;
  return 0;
}

void ZGLImageBufferInterface::DetachBuffer() {
  // This reads the record's size tag again, so even a caller's own description must stay readable
  // until the detach.
  if (HasReleaseList(m_pAttachedImage)) {
    ZGLImageReleaseNode** link = &zglImageBufferOf(m_pAttachedImage)->releaseCallbacks;
    while (*link != nullptr && *link != &m_node.node) link = &(*link)->next;
    if (*link == &m_node.node) {
      *link = m_node.node.next;
      m_node.node.next = nullptr;
    }
  }
  m_pAttachedImage = nullptr;
}

bool ZGLImageBufferInterface::IsLinked() const {
  if (!HasReleaseList(m_pAttachedImage)) return false;
  for (const ZGLImageReleaseNode* n = zglImageBufferOf(m_pAttachedImage)->releaseCallbacks; n; n = n->next)
    if (n == &m_node.node) return true;
  return false;
}
