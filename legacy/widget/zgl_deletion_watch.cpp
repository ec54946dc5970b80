#include "legacy/widget/zgl_deletion_watch.h"

ZGLDeletionWatch::ZGLDeletionWatch(ZGLDeletionWatch*& slot) : m_slot(slot), m_outer(slot) { slot = this; }

ZGLDeletionWatch::~ZGLDeletionWatch() {
  if (m_alive) {
    m_slot = m_outer;
  } else if (m_outer) {
    m_outer->m_alive = false;  // the slot died with its object
  }
}
