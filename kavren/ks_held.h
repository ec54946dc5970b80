// Held: one counted reference to a Kavren object, dropped through the
// context's ReleaseObject when the holder leaves its scope.
//
// Rules that always hold:
//  - a holder owns exactly the one reference it was given, or none (null);
//    it never adds one of its own;
//  - holders of one scope release in the reverse of their declaration, so
//    where the order of two releases shows (a finaliser, a destructor, the
//    context's recycle caches), they are declared in the reverse of the
//    order the releases must run, and Reset marks a release that must come
//    before a later step (an exception made from the same caches);
//  - Take hands the reference on and leaves the holder empty.
#pragma once
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"

namespace Kavren {

template <class T = KSObject>
class Held {
 public:
  Held(KSContext* context, T* object = nullptr) : m_pContext(context), m_pObject(object) {}
  ~Held() { m_pContext->ReleaseObject(m_pObject); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  T* Get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }
  explicit operator bool() const { return m_pObject != nullptr; }
  T* Take() {
    T* object = m_pObject;
    m_pObject = nullptr;
    return object;
  }
  // Releases the reference held now and holds the one given.
  void Reset(T* object = nullptr) {
    T* old = m_pObject;
    m_pObject = object;
    m_pContext->ReleaseObject(old);
  }

 private:
  KSContext* m_pContext;
  T* m_pObject;
};

}  // namespace Kavren
