/*
 * Turns a Windows face name into a font file in two steps: a fixed table picks a family, then
 * fontconfig is asked for a file that serves it. The first step hands out references to static
 * entries, so callers may keep them. The second holds one mutex throughout and turns to a
 * Japanese-capable font when the answer belongs to another family.
 */
#include "platform/font_map.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <mutex>

#include "platform/leak_suppressions.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kProportionalFamily = "IPAexGothic";
constexpr const char* kFixedPitchFamily = "IPAGothic";

const FontFaceMapping kFaceTable[] = {
    {"ＭＳ Ｐゴシック", kProportionalFamily, false}, {"MS PGothic", kProportionalFamily, false},
    {"MS Shell Dlg", kProportionalFamily, false},    {"MS Shell Dlg 2", kProportionalFamily, false},
    {"MS UI Gothic", kProportionalFamily, false},    {"ＭＳ ゴシック", kFixedPitchFamily, true},
    {"MS Gothic", kFixedPitchFamily, true},
};
const FontFaceMapping kProportionalFallback = {nullptr, kProportionalFamily, false};
const FontFaceMapping kFixedPitchFallback = {nullptr, kFixedPitchFamily, true};

// fontconfig's configuration is shared state; one lookup at a time.
std::mutex g_fontconfigMutex;

// A font may carry several family names, for instance one per language, so each is compared until
// fontconfig has no further value.
bool HasFamily(FcPattern* pattern, const char* family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (strcasecmp(reinterpret_cast<const char*>(name), family) == 0) return true;
  return false;
}

bool Match(const char* patternText, const char* family, std::string* path, int* faceIndex, bool* exact) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(patternText));
  if (!pattern) return false;
  // FcFontMatch expects both substitutions to have been applied to the pattern.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  int index = 0;
  bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
  // The file string belongs to match, so it is copied before the pattern is destroyed; without a
  // file the outputs stay untouched.
  if (found) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    *path = reinterpret_cast<const char*>(file);
    *faceIndex = index;
    *exact = family && HasFamily(match, family);
  }
  FcPatternDestroy(match);
  return found;
}

}  // namespace

bool LoadFontConfiguration() {
  KeepLeakSuppressions();
  // The first call parses the configuration, which loses a few blocks.
  LibraryStartupLeaks startup;
  return FcInit();
}

const FontFaceMapping* WindowsFontFaces(size_t* count) {
  *count = sizeof kFaceTable / sizeof kFaceTable[0];
  return kFaceTable;
}

const FontFaceMapping& MapWindowsFontFace(const char* ansiFace, bool wantFixedPitch) {
  std::string face = ansiFace ? AnsiToUtf8(ansiFace) : std::string();
  for (const FontFaceMapping& m : kFaceTable) {
    // Compared as UTF-8: a Shift-JIS trail byte may look like an ASCII
    // letter and must not be case-folded.
    if (strcasecmp(AnsiToUtf8(m.windowsFace).c_str(), face.c_str()) == 0) return m;
  }
  // The pitch matters only here: "MS PGothic" with wantFixedPitch true still returns its
  // proportional row above.
  return wantFixedPitch ? kFixedPitchFallback : kProportionalFallback;
}

bool FindFontFile(const char* family, std::string* path, int* faceIndex, bool* exactMatch) {
  std::lock_guard<std::mutex> lock(g_fontconfigMutex);
  if (!LoadFontConfiguration()) return false;
  bool exact = false;
  // fontconfig answers with its nearest font even for a family it lacks, so success alone does not
  // prove the family is installed.
  bool found = Match(family, family, path, faceIndex, &exact);
  if (found && !exact) {
    // Not installed: any font that covers Japanese keeps the texts legible.
    bool japaneseExact = false;
    // Separate outputs keep the first match in place when the Japanese query finds nothing.
    std::string jaPath;
    int jaIndex = 0;
    if (Match(":lang=ja", nullptr, &jaPath, &jaIndex, &japaneseExact)) {
      *path = jaPath;
      *faceIndex = jaIndex;
    }
  }
  if (exactMatch) *exactMatch = exact;
  return found;
}

}  // namespace platform
