// Helpers around the object factory for tests. Creation by name of a class
// that only the creator list knows needs the library started: its last
// close parks the list until the next start. Tests that free or rebuild
// the list set the program's own pairs aside first, so that the classes
// registered before main stay creatable for the tests after them.
#pragma once
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_startup.h"
#include "support/scoped_env.h"

namespace factory_test {

// The graphics library started for a scope, without an audio device.
class StartedLibrary {
 public:
  StartedLibrary() { MGLStartup(); }
  ~StartedLibrary() { MGLShutdown(); }
  StartedLibrary(const StartedLibrary&) = delete;
  StartedLibrary& operator=(const StartedLibrary&) = delete;

 private:
  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
};

// Both creator lists empty for a scope; what the scope leaves on them is
// freed before the program's own pairs come back.
class SetAsideCreators {
 public:
  SetAsideCreators()
      : m_first(MirelGL::MGLObject::s_pFirstObjectCreatorPair),
        m_parked(MirelGL::MGLObject::s_pParkedObjectCreatorPairs) {
    MirelGL::MGLObject::s_pFirstObjectCreatorPair = nullptr;
    MirelGL::MGLObject::s_pParkedObjectCreatorPairs = nullptr;
  }
  ~SetAsideCreators() {
    MirelGL::MGLObject::ReleaseObjectCreators();
    MirelGL::MGLObject::s_pFirstObjectCreatorPair = m_first;
    MirelGL::MGLObject::s_pParkedObjectCreatorPairs = m_parked;
  }
  SetAsideCreators(const SetAsideCreators&) = delete;
  SetAsideCreators& operator=(const SetAsideCreators&) = delete;

 private:
  MirelGL::MGLObject::ObjectCreatorPair* m_first;
  MirelGL::MGLObject::ObjectCreatorPair* m_parked;
};

}  // namespace factory_test
