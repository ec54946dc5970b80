#!/usr/bin/env python3
"""The binding generator on small descriptions: a good one gives records
in linking order, placeholders and nested declarations; each bad one is
refused with its reason and writes nothing.

    gen_vantor_bindings_test.py GENERATOR
"""
import os
import subprocess
import sys
import tempfile

GOOD = """\
expect classes 3 records 5
class Quillon4.Box base NativeObject engine MirelGL::Box pending
  ctor <init> 0
  method size 0 = long (int axis)
  method size 1 = long ()
class Quillon4.Box.Lid base NativeObject engine - pending
  operator smov 0 = Lid (Lid other)
class Quillon4.Crate base Box engine - pending
  init 0 = () { }
  ctor <init> 1 = (String keyword)
  event onTimer 0 = void (uint ms)
struct Quillon4.Box.Label size 20
  element uint8[12] area 12
  element String text 8
struct Quillon4.Box.Size size 12
  element uint8[8] extent 8
  element int depth 4
type Quillon4.Box.Handle base NativeObject
struct Pair2 size 16
  element double x 8
  element double y 8
index Quillon4.Crate
index Quillon4.Box
index Quillon4.Box.Lid
"""

# (what is wrong, the change to GOOD, a word of the refusal)
BAD = [
    ("duplicate record name", ("method size 1", "method size 0"), "duplicate record name"),
    ("wrong class count", ("expect classes 3", "expect classes 4"), "expected 4"),
    ("wrong record count", ("records 5", "records 6"), "expected 3 with 6"),
    ("unknown operator word", ("operator smov", "operator assign"), "unknown operator word"),
    ("empty name", ("method size 1", "method  1"), "<kind> <name> <overload>"),
    ("constructor and method init", ("method size 1 = long ()", "method init 0 = long ()"),
     "duplicate function name"),
    ("duplicate class", ("class Quillon4.Crate", "class Quillon4.Box"), "duplicate class"),
    ("unknown base", ("base Box", "base Bin"), "unknown base"),
    ("class left out of the index", ("index Quillon4.Box.Lid\n", ""), "index names 2 of 3"),
    ("class twice in the index", ("index Quillon4.Box.Lid", "index Quillon4.Box"), "twice"),
    ("unknown kind", ("event onTimer", "handler onTimer"), "unknown line kind"),
    ("element sizes that do not add up", ("element int depth 4", "element int depth 8"), "sum to 16 bytes"),
    ("byte element of another size", ("element uint8[8] extent 8", "element uint8[8] extent 4"), "of 8 bytes"),
    ("record in an unknown class", ("struct Quillon4.Box.Size", "struct Quillon4.Bag.Size"), "unknown class"),
    # A global value structure lies by value and is named plainly.
    ("global structure holding an object", ("element double y 8", "element String y 8"), "holds an object"),
    ("global structure with a bad name", ("struct Pair2", "struct 2Pair"), "bad structure name"),
    # Bases that come back to the class would have no order to declare in.
    ("class its own base", ("class Quillon4.Crate base Box", "class Quillon4.Crate base Crate"), "base cycle"),
    ("two classes each other's base", ("class Quillon4.Box base NativeObject", "class Quillon4.Box base Crate"),
     "base cycle Quillon4.Box -> Quillon4.Crate -> Quillon4.Box"),
    # Overload numbers the compiler gives otherwise bind to no record.
    ("overload number skipped", ("method size 1 = long ()", "method size 2 = long ()"), "numbered 1"),
    ("overload number not after the base's", ("event onTimer 0", "event size 3"), "numbered 2"),
    ("script method twice", ("event onTimer 0 = void (uint ms)",
                             "event onTimer 0 = void (uint ms)\n  event onTimer 0 = void (uint ms)"), "again"),
    ("overload in other digits", ("method size 1", "method size \uff11"), "not a number"),
    ("negative element size", ("element int depth 4", "element int depth 8\n  element int pad -4"), "not a number"),
    # Text that would write other declarations into the script file.
    ("element name that is no name", ("element int depth 4", "element int }; 4"), "bad element name"),
    ("signature holding a declaration", ("method size 1 = long ()", "method size 1 = long (); native void x()"),
     "not a plain declaration"),
    ("operator a class cannot overload", ("operator smov", "operator new"), "not overloadable"),
    ("second expect line", ("class Quillon4.Box.Lid", "expect classes 9 records 9\nclass Quillon4.Box.Lid"),
     "second expect line"),
    ("native in a class without records", ("type Quillon4.Box.Handle base NativeObject",
                                           "type Quillon4.Box.Handle base NativeObject\n  method open 0"),
     "native 'open' in a class without records"),
    # Hierarchies far deeper than any real one: refused, not a crash.
    ("classes nested too deep", ("index Quillon4.Crate\n",
                                 "".join("type Quillon4.Box%s base NativeObject\n" % (".N" * i) for i in range(1, 1200))
                                 + "index Quillon4.Crate\n"), "nests deeper than 64"),
    ("bases too deep", ("index Quillon4.Crate\n", "".join("type Quillon4.Deep%d base Deep%d\n" % (i, i + 1)
                                                         for i in range(1200)) +
                        "type Quillon4.Deep1200 base Box\nindex Quillon4.Crate\n"), "bases deeper than 64"),
    # Names outside ASCII (beyond the BMP too) have no C++ function name.
    ("function name outside ASCII", ("method size 1", "method s\U0001d400ze 1"), "bad function name"),
    ("class path outside the BMP", ("class Quillon4.Crate", "class Quillon4.Cr\U0001f3b4te"), "bad class path"),
    ("function named operator", ("method size 1 = long ()", "method operator 0 = long ()"),
     "bad function name 'operator'"),
]
# A landed class with one function still on its placeholder: only that one
# is made a placeholder, and the declarations are the same as without the
# mark.
PARTLY = """\
expect classes 1 records 2
class Quillon4.Bin base NativeObject engine MirelGL::Bin
  method open 0 = boolean ()
  method shut 0 pending = void (int how)
index Quillon4.Bin
"""
BAD += [
    ("unknown function mark", ("method size 1 = long ()", "method size 1 pendng = long ()"),
     "<kind> <name> <overload> [pending]"),
    ("pending script method", ("event onTimer 0 =", "event onTimer 0 pending ="), "no record to leave pending"),
]
# A class whose methods get generated openings: the class's lock, one
# method's own, a Pointer of its declared size, an object argument by its
# engine class, a method that reads its own arguments, and a result the
# body returns itself; a method under the receiver's own lock; a body
# given the resolved receiver.
OPENED = """\
expect classes 2 records 9
class Quillon4.Lamp base NativeObject engine MirelGL::Lamp
  opening item lock scene
  ctor <init> 0 = ()
  method getGlow 0 = double ()
  method setSpot 0 = void (int index, Pointer spot, Quillon4.Bulb bulb, boolean on) bytes 24 lock none
  method readRaw 0 = long (Pointer raw, int count) hand
  method name 0 = String ()
  method fit 0 = long (Quillon4.Bulb bulb) nonnull self MirelGL::Lamp::Socket
  method dim 0 = void (int level) lock sprite
  method glowView 0 = Pointer () resolved
class Quillon4.Bulb base NativeObject engine MirelGL::Bulb
  ctor <init> 0 = ()
index Quillon4.Lamp
index Quillon4.Bulb
"""
OPENING = os.path.join("openings", "quillon4_Lamp.h")
# What the opening header must hold, in this order.
OPENED_TEXT = [
    "namespace Vantor::Binding::LampBody {",
    "using Self = MirelGL::Lamp;",
    "double getGlow(LContext& context, Self& self);",
    "void setSpot(LContext& context, Self& self, int32_t index, uint8_t* spot, MirelGL::Bulb* bulb, bool on);",
    # A body that reads its own arguments returns its result itself.
    "void readRaw(LContext& context, Self& self, LNativeArguments& arguments);",
    "void name(LContext& context, Self& self);",
    # Its own receiver class; a null object argument raises first.
    "int64_t fit(LContext& context, MirelGL::Lamp::Socket& self, MirelGL::Bulb& bulb);",
    # The receiver with its reference share, for a view it owns.
    "void glowView(LContext& context, const Resolved<Self>& self);",
    # The scene lock before the receiver check; the result returned.
    "void Quillon4_Lamp_getGlow(LContext& context) {\n  LNativeArguments arguments(context);\n"
    "  const MirelGL::S3DSceneCallHold lock;\n  const auto self = ReceiveItem::Open<LampBody::Self>(arguments);\n"
    "  if (!self) return;\n  ReturnDouble(context, LampBody::getGlow(context, *self));\n}",
    # The method's own lock (none); every argument read by its type, the
    # Pointer checked at its size before the body.
    "void Quillon4_Lamp_setSpot(LContext& context) {\n  LNativeArguments arguments(context);\n"
    "  const auto self = ReceiveItem::Open<LampBody::Self>(arguments);\n  if (!self) return;\n"
    "  const int32_t a_index = arguments.NextInt32();\n"
    "  uint8_t* const a_spot = arguments.NextPointer(24);\n  if (!a_spot) return ThrowNull(context);\n"
    "  const Resolved<MirelGL::Bulb> a_bulb = ResolveArg<MirelGL::Bulb>(arguments);\n"
    "  const bool a_on = NextBoolean(arguments);\n"
    "  LampBody::setSpot(context, *self, a_index, a_spot, a_bulb.object, a_on);\n}",
    "  LampBody::readRaw(context, *self, arguments);",
    "  LampBody::name(context, *self);",
    "  const auto self = ReceiveItem::Open<MirelGL::Lamp::Socket>(arguments);\n  if (!self) return;\n"
    "  const Resolved<MirelGL::Bulb> a_bulb = ResolveArg<MirelGL::Bulb>(arguments);\n"
    "  if (!a_bulb) return ThrowNull(context);\n"
    "  ReturnInteger(context, LampBody::fit(context, *self, *a_bulb));",
    # The receiver's own lock, taken on it once it is resolved, before
    # the arguments are read.
    "void Quillon4_Lamp_dim(LContext& context) {\n  LNativeArguments arguments(context);\n"
    "  const auto self = ReceiveItem::Open<LampBody::Self>(arguments);\n  if (!self) return;\n"
    "  const MirelGL::MGLSprite::SyncLock lock(self.object);\n"
    "  const int32_t a_level = arguments.NextInt32();\n  LampBody::dim(context, *self, a_level);\n}",
    # And its opening passes the receiver so.
    "  const auto self = ReceiveItem::Open<LampBody::Self>(arguments);\n  if (!self) return;\n"
    "  LampBody::glowView(context, self);\n}",
]
# What an opening holds or not by its receiver and locks: the guards'
# and receivers' headers it includes (each lock it takes, no other) and
# the receiver's form (the description changed as given, or as it is).
SCENE_HOLD = '#include "common/mirelglx/render/s3d_scene_call_hold.h"'
SPRITE_HOLD = '#include "common/mirelglx/sprite/mgl_sprite.h"'
OPENED_INCLUDES = [
    ("the class's lock", None, SCENE_HOLD, True),
    ("a method's own lock", None, SPRITE_HOLD, True),
    ("no method under the sprite lock", (" lock sprite", ""), SPRITE_HOLD, False),
    ("no lock but the sprite's", ("opening item lock scene", "opening item lock none"), SCENE_HOLD, False),
    ("a receiver through its sprite part", ("opening item", "opening sprite"),
     '#include "vantor/bindings/sprite/vantor_sprite_receiver.h"', True),
    ("a receiver through its sprite part", ("opening item", "opening sprite"),
     "  const auto self = ReceiveSprite::Open<LampBody::Self>(arguments);\n  if (!self) return;\n"
     "  const MirelGL::MGLSprite::SyncLock lock(self.object);\n", True),
    ("an item receiver", None, "ReceiveSprite", False),
    ("a model buffer receiver", ("opening item", "opening model"),
     '#include "vantor/bindings/model/vantor_model_buffer_receiver.h"', True),
    ("a model buffer receiver", ("opening item", "opening model"),
     "  const auto self = ReceiveModelBuffer::Open<LampBody::Self>(arguments);\n  if (!self) return;\n", True),
    ("an audio stream receiver", ("opening item lock scene", "opening stream lock none"),
     '#include "vantor/bindings/media/vantor_audio_stream_owners.h"', True),
    ("an audio stream receiver", ("opening item lock scene", "opening stream lock none"),
     "const MirelGL::S3DSceneCallHold lock;", False),
    ("an audio stream receiver", ("opening item lock scene", "opening stream lock none"),
     "  const auto self = ReceiveAudioStream::Open<LampBody::Self>(arguments);\n  if (!self) return;\n"
     "  ReturnDouble(context, LampBody::getGlow(context, *self));\n", True),
    ("a layer receiver", ("opening item lock scene", "opening layer lock none"),
     '#include "vantor/bindings/vantor_layer_owners.h"', True),
    ("a layer receiver", ("opening item lock scene", "opening layer lock none"),
     "  const auto self = ReceiveLayer::Open<LampBody::Self>(arguments);\n  if (!self) return;\n", True),
    ("an item receiver", None, "ReceiveLayer", False),
    ("the receiver's call gate", (" lock sprite", " lock gate"),
     '#include "vantor/bindings/vantor_call_gate.h"', True),
    ("the receiver's call gate", (" lock sprite", " lock gate"),
     "  if (!self) return;\n  const Vantor::Binding::ObjectCallGate lock(self);\n"
     "  if (lock.Refused()) return ThrowWaitRing(context);\n"
     "  if (!ReceiverLives(context, self)) return;\n"
     "  const int32_t a_level = arguments.NextInt32();\n", True),
    ("a receiver checked again only after its call gate", None, "ReceiverLives", False),
    ("no call gate but where asked", None, "ObjectCallGate", False),
    ("a receiver through its scene space part", ("opening item", "opening space"),
     '#include "vantor/bindings/scene/vantor_scene_space_part.h"', True),
    ("a receiver through its scene space part", ("opening item", "opening space"),
     "  const auto self = ReceiveSpace::Open<LampBody::Self>(arguments);\n  if (!self) return;\n", True),
    ("an item receiver", None, "ReceiveSpace", False),
    ("the scene's own lock, then the call lock", (" lock sprite", " lock ownscene"),
     '#include "common/mirelglx/render/s3d_scene_own_call_hold.h"', True),
    ("the scene's own lock, then the call lock", (" lock sprite", " lock ownscene"),
     "  Resolved<LampBody::Self> self;\n  const MirelGL::S3DSceneOwnCallHold lock([&] {\n"
     "    arguments.m_next = 0;\n    self = ReceiveItem::Open<LampBody::Self>(arguments);\n"
     "    return self.object;\n  });\n  if (!self) return;\n"
     "  const int32_t a_level = arguments.NextInt32();\n", True),
    ("no own scene lock but where asked", None, "S3DSceneOwnCallHold", False),
]
OPENED_BAD = [
    ("unknown receiver", ("opening item", "opening that"), "unknown receiver 'that'"),
    ("unknown lock", ("lock scene", "lock world"), "unknown lock 'world'"),
    ("second opening", ("  opening item lock scene\n", "  opening item lock scene\n  opening this lock none\n"),
     "a second opening"),
    ("method's unknown lock", ("lock none", "lock half"), "unknown lock 'half'"),
    ("Pointer without its size", (" bytes 24 lock none", ""), "1 Pointer arguments and 0 sizes"),
    ("sizes of no Pointer", ("double ()", "double () bytes 8"), "0 Pointer arguments and 1 sizes"),
    ("size that is no number", ("bytes 24", "bytes 2x4"), "bytes <n> for each Pointer argument"),
    ("unknown option", (") hand", ") handmade"), "unknown or repeated option 'handmade'"),
    ("option twice", (") hand", ") hand hand"), "unknown or repeated option 'hand'"),
    ("sizes of a method that reads its own", (") hand", ") hand bytes 8"), "reads its own arguments"),
    ("argument no opening reads", ("boolean on)", "Array on)"), "is a Array, which no opening reads"),
    ("object argument without an engine class", ("Bulb base NativeObject engine MirelGL::Bulb",
                                                 "Bulb base NativeObject engine -"), "has no engine class"),
    ("opened method without a signature", ("method name 0 = String ()", "method name 0"), "has no signature"),
    ("opened pending method", ("method name 0 =", "method name 0 pending ="), "is pending"),
    ("opened pending class", ("engine MirelGL::Lamp", "engine MirelGL::Lamp pending"), "is pending"),
    ("opened class without an engine class", ("engine MirelGL::Lamp", "engine -"), "has no engine class"),
    ("options outside an opened class", ("  opening item lock scene\n", ""), "outside an opened class"),
    ("receiver class that is no class", ("self MirelGL::Lamp::Socket", "self Lamp;Socket"),
     "bad receiver class 'Lamp;Socket'"),
    ("nonnull without an object argument", ("getGlow 0 = double ()", "getGlow 0 = double () nonnull"),
     "nonnull without an object argument"),
    ("nonnull of a method that reads its own", (") hand", ") hand nonnull"), "no bytes or nonnull"),
    ("options of a constructor", ("ctor <init> 0 = ()\n  method getGlow", "ctor <init> 0 = () lock none\n  method getGlow"),
     "options of '<init>'"),
]
OUTPUTS = ("quillon4_binding_records.cpp", "quillon4_binding_pending.cpp", "quillon4.vtnx")


def run(generator, text, folder):
    description = os.path.join(folder, "bindings.txt")
    with open(description, "w", encoding="utf-8") as out:
        out.write(text)
    out_dir = os.path.join(folder, "out")
    result = subprocess.run([sys.executable, generator, description, out_dir], capture_output=True, text=True)
    return result, out_dir


def main():
    generator = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        result, out_dir = run(generator, GOOD, folder)
        if result.returncode != 0:
            print("good description refused:", result.stderr)
            return 1
        records = open(os.path.join(out_dir, OUTPUTS[0]), encoding="utf-8").read()
        pending = open(os.path.join(out_dir, OUTPUTS[1]), encoding="utf-8").read()
        vtnx = open(os.path.join(out_dir, OUTPUTS[2]), encoding="utf-8").read()
        # Linking order: per class nodes, then records; the index after.
        order = [records.index(text) for text in (
            "g_nodes0[3]", 'u"Quillon4_Box_<init>"', 'u"Quillon4_Box_size_1"', "g_nodes1[1]",
            'u"Quillon4_Box_Lid_operator_smov"', 'u"Quillon4_Crate_<init>_1"', "LNativeIndexRecord g_index")]
        if order != sorted(order):
            failures.append("records out of linking order")
        index = records[records.index("LNativeIndexRecord g_index"):]
        if not index.index("g_records2[0]") < index.index("g_records0[0]") < index.index("g_records1[0]"):
            failures.append("index not in the index order")
        expected_pending = [
            'Quillon4_Box_init(LContext& context) { RaiseUnbound(context, u"Quillon4.Box.Box"); }',
            'Quillon4_Box_size_1(LContext& context) { RaiseUnbound(context, u"Quillon4.Box.size.1"); }',
            'Quillon4_Box_Lid_operator_smov(LContext& context) { RaiseUnbound(context, u"Quillon4.Box.Lid.operator :="); }',
        ]
        failures += ["pending lacks " + text for text in expected_pending if text not in pending]
        expected_vtnx = [
            "namespace Quillon4 {\n  class Box;\n  class Crate;\n",
            "  class Box extends NativeObject {\n    class Lid extends NativeObject {\n"
            "      public native Lid operator :=(Lid other);\n    }\n"
            # A record holding an object is a class; one of bytes a structure.
            "    class Label {\n      public uint8 area[12];\n      public String text;\n    }\n"
            "    struct Size {\n      uint8 extent[8];\n      int depth;\n    }\n"
            "    class Handle extends NativeObject {\n    }\n"
            "    public native Box();\n"
            "    public native long size(int axis);\n    public native long size();\n  }\n",
            "  class Crate extends Quillon4.Box {\n    public Crate() { }\n    public native Crate(String keyword);\n"
            "    public void onTimer(uint ms) { }\n  }\n",
            # Global value structures after the namespace.
            "}\nstruct Pair2 {\n  double x;\n  double y;\n}\n",
        ]
        failures += ["vtnx lacks " + repr(text) for text in expected_vtnx if text not in vtnx]
        # Line ends, a missing last one and a byte order mark change nothing
        # in what is made.
        made = (records, pending, vtnx)
        for what, text in (("CRLF", GOOD.replace("\n", "\r\n")), ("no final newline", GOOD.rstrip("\n")),
                           ("byte order mark", "\ufeff" + GOOD)):
            with tempfile.TemporaryDirectory() as other:
                result, other_out = run(generator, text, other)
                if result.returncode != 0:
                    failures.append("%s refused: %s" % (what, result.stderr.strip()))
                    continue
                for name, expected in zip(OUTPUTS, made):
                    if open(os.path.join(other_out, name), encoding="utf-8").read() != expected:
                        failures.append("%s changes %s" % (what, name))
        with tempfile.TemporaryDirectory() as other:
            result, other_out = run(generator, PARTLY, other)
            if result.returncode != 0:
                failures.append("pending function refused: " + result.stderr.strip())
            else:
                partly = open(os.path.join(other_out, OUTPUTS[1]), encoding="utf-8").read()
                partly_vtnx = open(os.path.join(other_out, OUTPUTS[2]), encoding="utf-8").read()
                if 'Quillon4_Bin_shut(LContext& context) { RaiseUnbound(context, u"Quillon4.Bin.shut"); }' not in partly:
                    failures.append("the pending function has no placeholder")
                if "Quillon4_Bin_open" in partly:
                    failures.append("a landed function got a placeholder")
                if "    public native void shut(int how);\n" not in partly_vtnx:
                    failures.append("the pending function is not declared as written")
        for what, (old, new), reason in BAD:
            if old not in GOOD:
                failures.append("%s: fixture does not apply" % what)
                continue
            with tempfile.TemporaryDirectory() as bad_folder:
                result, out_dir = run(generator, GOOD.replace(old, new, 1), bad_folder)
                if result.returncode != 1:
                    failures.append("%s: accepted (status %d)" % (what, result.returncode))
                elif reason not in result.stderr:
                    failures.append("%s: refused for another reason: %s" % (what, result.stderr.strip()))
                if os.path.exists(out_dir):
                    failures.append("%s: wrote outputs" % what)
        with tempfile.TemporaryDirectory() as other:
            result, other_out = run(generator, OPENED, other)
            if result.returncode != 0:
                failures.append("opened class refused: " + result.stderr.strip())
            else:
                opening = open(os.path.join(other_out, OPENING), encoding="utf-8").read()
                at = 0
                for text in OPENED_TEXT:
                    found = opening.find(text, at)
                    if found < 0:
                        failures.append("opening lacks (or out of order) " + repr(text))
                    else:
                        at = found + len(text)
                for what, change, text, wanted in OPENED_INCLUDES:
                    made = opening
                    if change:
                        with tempfile.TemporaryDirectory() as variant:
                            result, variant_out = run(generator, OPENED.replace(change[0], change[1], 1), variant)
                            if result.returncode != 0:
                                failures.append("%s: refused: %s" % (what, result.stderr.strip()))
                                continue
                            made = open(os.path.join(variant_out, OPENING), encoding="utf-8").read()
                    if (text in made) != wanted:
                        failures.append("%s: opening %s %s" % (what, "lacks" if wanted else "holds", text))
                if "Quillon4_Lamp_init" in opening:
                    failures.append("a constructor got an opening")
                vtnx = open(os.path.join(other_out, OUTPUTS[2]), encoding="utf-8").read()
                if "    public native void setSpot(int index, Pointer spot, Quillon4.Bulb bulb, boolean on);\n" not in vtnx:
                    failures.append("the options changed the script declaration")
                # Made again from the same description, an opening keeps its
                # time (its binding is not compiled again).
                stamp = os.stat(os.path.join(other_out, OPENING)).st_mtime_ns
                os.utime(os.path.join(other_out, OPENING), ns=(stamp - 10**9, stamp - 10**9))
                run(generator, OPENED, other)
                if os.stat(os.path.join(other_out, OPENING)).st_mtime_ns != stamp - 10**9:
                    failures.append("an unchanged opening was written again")
        for what, (old, new), reason in OPENED_BAD:
            if old not in OPENED:
                failures.append("%s: fixture does not apply" % what)
                continue
            with tempfile.TemporaryDirectory() as bad_folder:
                result, out_dir = run(generator, OPENED.replace(old, new, 1), bad_folder)
                if result.returncode != 1:
                    failures.append("%s: accepted (status %d)" % (what, result.returncode))
                elif reason not in result.stderr:
                    failures.append("%s: refused for another reason: %s" % (what, result.stderr.strip()))
                if os.path.exists(out_dir):
                    failures.append("%s: wrote outputs" % what)
        # A description that cannot be read is refused with its reason.
        with tempfile.TemporaryDirectory() as bad_folder:
            description = os.path.join(bad_folder, "bindings.txt")
            with open(description, "wb") as out:
                out.write(GOOD.encode("utf-8").replace(b"Crate", b"Cr\xe4te", 1))
            for what, path, reason in (("not UTF-8", description, "can't decode"),
                                       ("missing", os.path.join(bad_folder, "none.txt"), "No such file")):
                result = subprocess.run([sys.executable, generator, path, os.path.join(bad_folder, "out")],
                                        capture_output=True, text=True)
                if result.returncode != 1 or "not read: " not in result.stderr or reason not in result.stderr:
                    failures.append("%s description: status %d, %s" % (what, result.returncode, result.stderr.strip()))
                if os.path.exists(os.path.join(bad_folder, "out")):
                    failures.append("%s description: wrote outputs" % what)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
