// SurfaceAttribute, Material, TextureLibrary and MaterialLibrary through
// scripts: record layout and defaults, attribute copies, texture slots,
// and the libraries' ownership moves.
#include <gtest/gtest.h>

#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_material_classes.h"


namespace ks_material_classes_test {
using namespace Kavren;
using kavren_test::ScriptCase;

// The objects each case starts from.
#define SLOTS u"var img = new Image(); img.createImage(4, 4); var mat = new Material(); "
#define TEXTURES u"var img = new Image(); img.createImage(4, 4); var lib = new TextureLibrary(); "
#define LIB u"var lib = new MaterialLibrary(); "

class Materials3D : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x30; }
};

TEST_F(Materials3D, SurfaceAttributeRecordAndMaterialDefaults) {
  const ScriptCase cases[] = {
      {u"return Structure.sizeof(SurfaceAttribute);", u"128"},
      {u"var a = new SurfaceAttribute(); return \"\" + a.nDeepnessPower + \",\" + a.colorBase.rgbMul + \",\" + "
       u"a.colorBase.rgbAdd + \",\" + a.colorShade.rgbMul + \",\" + a.colorShade.rgbAdd + \",\" + a.colorBackLight.rgbMul;",
       u"0,16777215,0,0,0,16777215"},
      {u"var a = new SurfaceAttribute(); new Material().getSurfaceAttribute(a); return \"\" + a.nDeepnessPower + \",\" + "
       u"a.fpToonShadeThreshold + \",\" + a.fpToonShadeBrightness + \",\" + a.fpBorderThicknessA + \",\" + "
       u"(a.fpRimLightDeepness > 0.0999999 && a.fpRimLightDeepness < 0.1000001) + \",\" + a.rgbRimLightColor + \",\" + "
       u"a.rgbSpecularColor;",
       u"256,0.5,0.5,1.,true,16777215,16777215"},
      // Set, get back (front and back faces), the last 4 bytes untouched.
      {u"var m = new Material(); var a = new SurfaceAttribute(); a.flagsShading = Material.shadingMethodPhong | "
       u"Material.shadingAppExtension4; a.nBackDiffusion = 7; a.colorShade.rgbAdd = 3; m.setBackSurfaceAttribute(a); "
       u"var b = new SurfaceAttribute(); m.getBackSurfaceAttribute(b); var c = new SurfaceAttribute(); "
       u"m.getSurfaceAttribute(c); return \"\" + b.flagsShading + \",\" + b.nBackDiffusion + \",\" + b.colorShade.rgbAdd + "
       u"\",\" + c.nBackDiffusion + \",\" + m.isEnabledBackSurfaceAttribute();",
       u"2251799813685252,7,3,0,false"},
      {u"var m = new Material(); m.enableBackSurfaceAttribute(true); var t = m.isEnabledBackSurfaceAttribute(); "
       u"m.enableBackSurfaceAttribute(false); return t + \",\" + m.isEnabledBackSurfaceAttribute();",
       u"true,false"},
      // The machine's prototype match refuses another structure first.
      {u"new Material().setSurfaceAttribute(new Vector3D(1, 2, 3)); return 0;",
       u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      {u"new Material().getSurfaceAttribute(null); return 0;", u"!SurfaceAttribute 引数の有効長が不足しています"},
      {u"new Material().getBackSurfaceAttribute(null); return 0;", u"!SurfaceAttribute 引数の有効長が不足しています"},
      {u"var m = new Material(); m.dispose(); return m.getTextureFlags();", u"!this が Material ではありません"},
      {u"return Material.shadingAllLocalTextureMask + \",\" + Material.shadingTextureTriming + \",\" + "
       u"Material.shadingEmisiveTarget + \",\" + Material.shadingHintShifter + \",\" + Material.textureTypeMask;",
       u"18143028228096,512,68719476736,20,255"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(Materials3D, TextureSlots) {
  const ScriptCase cases[] = {
      {SLOTS u"mat.setTexture(img); var t = mat.getTexture(); return (t == img) + \",\" + mat.getTextureFlags() + \",\" + "
       u"mat.getTextureApplication() + \",\" + mat.getTextureParameter() + \",\" + mat.getTextureType() + \",\" + "
       u"mat.findTextureTypeOf(Material.textureDiffusion);",
       u"true,0,1.,0.,0,0"},
      // Indexes outside 0 to 4 change nothing and read empty.
      {SLOTS u"mat.setTexture(img, 5, 7); return (mat.getTexture(-1) == null) + \",\" + (mat.getTexture(5) == null) + \",\" + "
       u"mat.getTextureFlags(5) + \",\" + mat.getTextureApplication(-1) + \",\" + mat.findTextureTypeOf(7);",
       u"true,true,0,0.,-1"},
      // An empty slot keeps the values given; find skips it.
      {SLOTS u"mat.setTexture(null, 2, Material.textureNormal, 0.25, 2.5); return (mat.getTexture(2) == null) + \",\" + "
       u"mat.getTextureType(2) + \",\" + mat.getTextureApplication(2) + \",\" + mat.getTextureParameter(2) + \",\" + "
       u"mat.findTextureTypeOf(Material.textureNormal);",
       u"true,2,0.25,2.5,-1"},
      {SLOTS u"mat.setTexture(img, 3, 0x80000002); return mat.getTextureFlags(3) + \",\" + mat.getTextureType(3) + \",\" + "
       u"mat.findTextureTypeOf(2) + \",\" + mat.findTextureTypeOf(9);",
       u"2147483650,2,3,-1"},
      // The back face is separate.
      {SLOTS u"mat.setBackTexture(img, 1, Material.textureAlpha, 0.5); var t = mat.getBackTexture(1); return (t == img) + \",\" + "
       u"mat.getBackTextureType(1) + \",\" + mat.getBackTextureFlags(1) + \",\" + mat.getBackTextureApplication(1) + "
       u"\",\" + mat.getBackTextureParameter(1) + \",\" + mat.findBackTextureTypeOf(5) + \",\" + (mat.getBackTexture(0) == null);",
       u"true,5,5,0.5,0.,1,true"},
      // A slot follows its image: one released while in a slot leaves it
      // empty (it used to keep the freed address).
      {SLOTS u"mat.setTexture(img, 1, Material.textureLuminous); mat.setBackTexture(img); img.dispose(); "
       u"return (mat.getTexture(1) == null) + \",\" + (mat.getBackTexture() == null) + \",\" + "
       u"mat.findTextureTypeOf(Material.textureLuminous) + \",\" + mat.getTextureType(1);",
       u"true,true,-1,3"},
      // An application or parameter that is not finite or past the scene's
      // limit raises and changes no slot.
      {SLOTS u"mat.setTexture(img, 2, 0, 0.5, 1.5); mat.setTexture(null, 2, 0, 0.0 / 0.0); return 0;",
       u"!Material.setTexture の引数が不正です"},
      {SLOTS u"mat.setTexture(img, 2, 0, 0.5, 1.5); try { mat.setTexture(null, 2, 0, 1, 1.0 / 0.0); } "
       u"catch (IllegalArgumentException e) { } var t = mat.getTexture(2); return (t == img) + \",\" + mat.getTextureApplication(2) + "
       u"\",\" + mat.getTextureParameter(2);",
       u"true,0.5,1.5"},
      {SLOTS u"mat.setBackTexture(img, 0, 0, 1e31); return 0;", u"!Material.setBackTexture の引数が不正です"},
      {SLOTS u"mat.setBackTexture(img, 0, 0, -0.0, 1e30); return mat.getBackTextureParameter(0) > 9e29;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

// A native's wrapper of an engine object compares as the variable holding
// it does: "==" and "!=" written on the call's result give what they give
// through a variable, either side of the operator.
TEST_F(Materials3D, ANativesResultComparesAsAVariableHoldingIt) {
  const ScriptCase cases[] = {
      {SLOTS u"mat.setTexture(img, 2); return (mat.getTexture(2) == img) + \",\" + (mat.getTexture(2) != img);",
       u"true,false"},
      {SLOTS u"mat.setTexture(img, 2); var t = mat.getTexture(2); return (t == img) + \",\" + (t != img);",
       u"true,false"},
      {SLOTS u"mat.setTexture(img, 2); return (img == mat.getTexture(2)) + \",\" + (img != mat.getTexture(2));",
       u"true,false"},
      {SLOTS u"mat.setTexture(img, 2); return (mat.getTexture(2) == mat.getTexture(2)) + \",\" + "
       u"(mat.getTexture(2) != mat.getTexture(2));",
       u"true,false"},
      {SLOTS u"mat.setBackTexture(img, 1); return (mat.getBackTexture(1) == img) + \",\" + (mat.getBackTexture(1) != img);",
       u"true,false"},
      // Another engine object: unequal inline and through a variable.
      {SLOTS u"var other = new Image(); other.createImage(2, 2); mat.setTexture(other, 2); "
       u"var t = mat.getTexture(2); return (mat.getTexture(2) == img) + \",\" + (mat.getTexture(2) != img) + \",\" + "
       u"(t == img) + \",\" + (t != img);",
       u"false,true,false,true"},
      // A wrapper compared with null, and an empty slot.
      {SLOTS u"mat.setTexture(img, 2); return (mat.getTexture(2) == null) + \",\" + (mat.getTexture(2) != null) + \",\" + "
       u"(mat.getTexture(3) == null) + \",\" + (mat.getTexture(3) != img);",
       u"false,true,true,true"},
      // A library's new image object sharing the pixels: unequal both ways.
      {TEXTURES u"lib.addTextureAs(\"a\", img); var t = lib.getTextureAs(\"a\"); return (lib.getTextureAs(\"a\") == img) + "
       u"\",\" + (t == img) + \",\" + (lib.getTextureAs(\"a\") != img) + \",\" + (t != img);",
       u"false,false,true,true"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(Materials3D, TextureLibrary) {
  const ScriptCase cases[] = {
      {TEXTURES u"return (lib.getTextureAs(\"missing\") == null) + \",\" + lib.removeTextureAs(\"missing\") + \",\" + "
       u"lib.removeAllTexture();",
       u"true,true,true"},
      {TEXTURES u"return lib.addTextureAs(\"a\", null);", u"false"},
      {TEXTURES u"return lib.addTextureAs(\"a\", new Material());", u"!関数の呼び出しで引数がプロトタイプに一致しません"},
      // A new image object sharing the pixels, not the script's image.
      {TEXTURES u"var r = lib.addTextureAs(\"a\", img); var t = lib.getTextureAs(\"a\"); var s = t.getImageSize(); "
       u"return r + \",\" + (t == img) + \",\" + s.w + \"x\" + s.h;",
       u"true,false,4x4"},
      {TEXTURES u"lib.addTextureAs(\"a\", img); lib.addTextureAs(\"a\", img); lib.removeTextureAs(\"a\"); var t = lib.getTextureAs(\"a\") != null; "
       u"lib.removeTextureAs(\"a\"); return t + \",\" + (lib.getTextureAs(\"a\") == null);",
       u"true,true"},
      // A borrowed texture's wrapper empties when its entry goes.
      {TEXTURES u"lib.addTextureAs(\"b\", img); var t = lib.getTextureAs(\"b\"); lib.removeAllTexture(); "
       u"return t.getFrameCount();",
       u"!this が Image ではありません"},
      {TEXTURES u"img.dispose(); return lib.addTextureAs(\"c\", img);", u"false"},
      // Names outside the BMP, a lone surrogate and its pair are names of
      // their own, found only as written.
      {TEXTURES u"lib.addTextureAs(\"\U0001D11E\", img); lib.addTextureAs(\"\xD834\", img); "
       u"return (lib.getTextureAs(\"\U0001D11E\") != null) + \",\" + (lib.getTextureAs(\"\xD834\") != null) + \",\" + "
       u"(lib.getTextureAs(\"\xDD1E\") == null) + \",\" + lib.removeTextureAs(\"\xD834\") + \",\" + "
       u"(lib.getTextureAs(\"\U0001D11E\") != null) + \",\" + (lib.getTextureAs(\"\xD834\") == null);",
       u"true,true,true,true,true,true"},
      {u"var l = new TextureLibrary(); l.dispose(); return l.getTextureAs(\"a\");",
       u"!this が TextureLibrary ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(Materials3D, MaterialLibraryOwnership) {
  const ScriptCase cases[] = {
      {LIB u"return (lib.getMaterialAs(\"x\") == null) + \",\" + lib.removeMaterialAs(\"x\") + \",\" + lib.addMaterialAs(\"x\", null) + "
       u"\",\" + lib.removeAllMaterial();",
       u"true,true,false,true"},
      // An owned material moves into the library and outlives its wrapper.
      {LIB u"var m = new Material(); m.enableBackSurfaceAttribute(true); var r = lib.addMaterialAs(\"a\", m); "
       u"m = null; return r + \",\" + lib.getMaterialAs(\"a\").isEnabledBackSurfaceAttribute();",
       u"true,true"},
      // Removing the entry deletes it: the wrapper that gave it raises.
      {LIB u"var m = new Material(); lib.addMaterialAs(\"b\", m); var k = m.isEnabledBackSurfaceAttribute(); "
       u"lib.removeMaterialAs(\"b\"); return k + \",\" + m.isEnabledBackSurfaceAttribute();",
       u"!this が Material ではありません"},
      // A borrowed material is only referred to: it stays with its owner.
      {LIB u"var other = new MaterialLibrary(); var m = new Material(); other.addMaterialAs(\"o\", m); "
       u"var r = lib.addMaterialAs(\"c\", other.getMaterialAs(\"o\")); lib.removeMaterialAs(\"c\"); "
       u"return r + \",\" + m.isEnabledBackSurfaceAttribute();",
       u"true,false"},
      {u"var l = new MaterialLibrary(); l.dispose(); return l.getMaterialAs(\"a\");",
       u"!this が MaterialLibrary ではありません"},
  };
  ExpectResults(cases, RowCount(cases));
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef SLOTS
#undef TEXTURES
#undef LIB
