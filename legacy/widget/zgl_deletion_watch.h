// ZGLDeletionWatch: lets a member function learn that its object was
// deleted while it called out. A control's notifications go up the chain
// synchronously, and a receiver may delete the control that sent one; the
// sender must then touch nothing of itself.
//
// Use: the object holds a ZGLDeletionWatch* slot (null at rest) and calls
// ObjectDeleted(slot) in its destructor; a member function puts a watch on
// the stack around the call out and returns at once when !Alive(). Watches
// nest: a death seen by an inner one reaches every outer one.
#pragma once

class ZGLDeletionWatch {
 public:
  // Out of line: the slot holds this stack object's address only while
  // it lives, which the compiler cannot tell inside the caller.
  explicit ZGLDeletionWatch(ZGLDeletionWatch*& slot);
  ~ZGLDeletionWatch();
  ZGLDeletionWatch(const ZGLDeletionWatch&) = delete;
  ZGLDeletionWatch& operator=(const ZGLDeletionWatch&) = delete;

  bool Alive() const { return m_alive; }
  static void ObjectDeleted(ZGLDeletionWatch* innermost) {
    if (innermost) innermost->m_alive = false;
  }

 private:
  ZGLDeletionWatch*& m_slot;
  ZGLDeletionWatch* m_outer;
  bool m_alive = true;
};
