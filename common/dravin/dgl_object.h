// DravinGL::DGLObject: the root of the scenario layer's stateful objects
// (the kernel, its script threads and its tag processors).
//
// An object's state is one XML element. In an object stream it is stored
// as a 4-byte little-endian byte length followed by that many bytes of UTF-8
// XML text without declaration, the element named after the object's class.
// ReadData checks the length against what the stream still holds and the
// layer's cap before it allocates anything; a short or oversized record
// leaves the object as it was. WriteData reports (1) a text longer than
// that cap, which ReadData would refuse, an element deeper than the XML
// reader takes, which it would read only up to that depth, and a text the
// XML writer left an element out of (its name no XML name).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_object.h"
#include "system/s_xml_document.h"

namespace DravinGL {

class DGLKernel;
class DGLThread;

// The element levels of a tree, its root counting one (walked without
// recursion: a tree may be deeper than the XML reader takes).
uint32_t ElementDepth(const MSystem::SXMLDocument* root);

class DGLObject : public MirelGL::MGLObject {
  ZSL_DECLARE_CLASS(DGLObject, MirelGL::MGLObject)
 public:
  DGLObject() = default;
  ~DGLObject() override = default;

  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  // ResetState with the object's kernel.
  ZSLResult Reset() override;

  virtual DGLKernel* GetKernel() = 0;
  // Writes the state into element; 0 on success.
  virtual int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) = 0;
  // Restores the state from element; 0 on success.
  virtual int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) = 0;
  // Back to the initial state; 0 on success.
  virtual int32_t ResetState(DGLKernel* kernel) = 0;
};

}  // namespace DravinGL
