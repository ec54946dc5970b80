// The old layer's ZRI encoder over the newer encoder's code; rules in
// kolmo_encoder.h.
#include "kolmo/kolmo_encoder.h"

#include "kolmo/zri_lossy_encode.h"

namespace {

// The record as the newer encoder reads it; a negative header height turns
// the walk over (the first line coded is the last in memory).
MirelGL::MGLImageBuffer ToBuffer(const ZGL_IMAGE_INFO& image, bool bottomUp) {
  MirelGL::MGLImageBuffer b;
  b.info.format = image.formatFlags;
  b.info.depth = image.bitsPerPixel;
  b.info.width = image.width;
  b.info.height = image.height;
  // Whole bytes only: 24 bits give 3, while a depth below 8 divides down to 0.
  b.info.pitchPixel = static_cast<int32_t>(image.bitsPerPixel / 8);
  b.info.pitchLine = image.pitch;
  b.pixels = image.pixels;
  // Keeps an empty image from stepping to line -1 and a null pointer from being moved; in both
  // cases the pitch stays as given.
  if (bottomUp && image.height > 0 && image.pixels != nullptr) {
    // With pitch 12 and height 4 the start moves by 36 and the line step becomes -12, so the
    // fourth line coded lands on offset 0.
    b.pixels += static_cast<ptrdiff_t>(image.pitch) * (image.height - 1);
    b.info.pitchLine = -image.pitch;
  }
  return b;
}

}  // namespace

// Joins the two class trees: the newer encoder calls these overrides, and they forward to the
// owner's virtual methods, so a class derived from KolmoEncoder can change them without seeing the
// engine.
class KolmoEncoder::Engine : public Kolmo::MGLImageEncoder {
 public:
  explicit Engine(KolmoEncoder* owner) : m_pOwner(owner) {}

  int32_t OnEncodedBlock(uint32_t row, uint32_t column) override { return m_pOwner->OnEncodedBlock(row, column); }
  Kolmo::ZRISampleLoader GetSampleLoader(uint32_t format, uint32_t depth, uint32_t flags) override {
    return m_pOwner->GetSampleLoader(format, depth, flags);
  }
  Kolmo::ZRISampleLoader GetMacroBlockLoader(uint32_t format, uint32_t depth, uint32_t flags) override {
    return m_pOwner->GetMacroBlockLoader(format, depth, flags);
  }
  // The qualified call skips virtual dispatch. KolmoEncoder::GetSampleLoader ends here; if it
  // called the engine's GetSampleLoader instead, the two would call each other without end.
  Kolmo::ZRISampleLoader BaseSampleLoader(uint32_t format, uint32_t depth, uint32_t flags) {
    return MGLImageEncoder::GetSampleLoader(format, depth, flags);
  }

 protected:
  uint32_t LossyHeaderFlags() const override {
    const uint32_t flags = EncodeParameter().flags;
    if (flags & 1) return Kolmo::kZRILossyHeaderInterpolate;
    return (flags & 2) ? KOLMO_LOSSY_HEADER_SELF_INTERPOLATE : 0;
  }

 private:
  // Not owned. The owner creates the engine and deletes it in its destructor, so this pointer
  // stays valid for the engine's whole life.
  KolmoEncoder* m_pOwner;
};

ZSL_IMPLEMENT_CLASS(KolmoEncoder)

KolmoEncoder::KolmoEncoder() : m_pEngine(new Engine(this)) {}

KolmoEncoder::~KolmoEncoder() { delete m_pEngine; }

void KolmoEncoder::Delete() { m_pEngine->Delete(); }

int32_t KolmoEncoder::Initialize(const ZRIImageInfo& header) {
  // Runs before the type check, so a refused header also drops the state of an earlier Initialize.
  Delete();
  const uint32_t type = header.formatType & ZGL_IMAGE_COLOR_MODEL_MASK;
  if (type != 1 && type != 2) return 1;
  return m_pEngine->Initialize(header);
}

int32_t KolmoEncoder::EncodeImage(const ZGL_IMAGE_INFO& image, KolmoEncodeContext* context, uint32_t flags) {
  if (context == nullptr || image.pixels == nullptr || image.width < 0 || image.height < 0) return 1;
  const ZGL_IMAGE_INFO copy = image;
  // The direction comes from the header given to Initialize, not from the image, whose own
  // negative height was refused above.
  const MirelGL::MGLImageBuffer b = ToBuffer(copy, m_pEngine->Header().height < 0);
  return m_pEngine->EncodeImage(b.info, b.pixels, context->BitStream(), flags);
}

int32_t KolmoEncoder::OnEncodedBlock(uint32_t, uint32_t) { return 0; }

Kolmo::ZRISampleLoader KolmoEncoder::GetSampleLoader(uint32_t format, uint32_t depth, uint32_t flags) {
  return m_pEngine->BaseSampleLoader(format, depth, flags);
}

Kolmo::ZRISampleLoader KolmoEncoder::GetMacroBlockLoader(uint32_t format, uint32_t depth, uint32_t flags) {
  // Goes through the virtual method, so a derived class that overrides only GetSampleLoader
  // changes both loaders.
  return GetSampleLoader(format, depth, flags);
}

int32_t KolmoEncoder::AnalyzeDifferentialFrame(const ZGL_IMAGE_INFO& current, const ZGL_IMAGE_INFO& previous,
                                               int32_t* largestChange, const ZGL_IMAGE_INFO* next) {
  const bool bottomUp = m_pEngine->Header().height < 0;
  // Local records: a flagged frame of width 320 is widened to 640 here while the caller's image
  // keeps 320.
  MirelGL::MGLImageBuffer c = ToBuffer(current, bottomUp);
  MirelGL::MGLImageBuffer p = ToBuffer(previous, bottomUp);
  // Stays unfilled when there is no next frame; the engine then gets a null pointer in its place.
  MirelGL::MGLImageBuffer n;
  if (next) n = ToBuffer(*next, bottomUp);
  // Side by side: the frames are analysed at the width they are coded at.
  for (MirelGL::MGLImageBuffer* b : {&c, &p, &n})
    if (b->info.format & MirelGL::formatFlagSideBySide) b->info.width *= 2;
  return m_pEngine->AnalyzeDifferentialFrame(&c, &p, largestChange, next ? &n : nullptr);
}

void KolmoEncoder::SetEncodeParameter(const Kolmo::IMAGE_ENCODE_PARAMETER& parameter) {
  m_pEngine->SetEncodeParameter(parameter);
}

const Kolmo::IMAGE_ENCODE_PARAMETER& KolmoEncoder::EncodeParameter() const { return m_pEngine->EncodeParameter(); }

const ZRIImageInfo& KolmoEncoder::Header() const { return m_pEngine->Header(); }
