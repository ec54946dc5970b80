#!/usr/bin/env python3
"""Makes the engine bindings' records, placeholders and script declarations
from the one binding description (vantor/bindings/quillon4_bindings.txt).

    gen_vantor_bindings.py DESCRIPTION OUT_DIR

writes into OUT_DIR (the build tree; never edited by hand):
  quillon4_binding_records.cpp  every LNativeFuncRecord and its per-class
        node, class by class in the description's order (nodes, then
        records), then the engine index's LNativeIndexRecords in the index
        order, all in this one translation unit, whose definition order is
        the linking order; and the per-class heads;
  quillon4_binding_pending.cpp  for every class marked "pending", each of
        its binding functions, and every function marked "pending" of a
        class that has landed, as a placeholder that raises the unbound
        native's NullPointerException, until the class's own files define
        them;
  quillon4.vtnx  the script declarations of namespace Quillon4;
  openings/quillon4_<Class>.h  for every class with an "opening" line,
        each method's binding function: it takes the lock, checks and
        resolves `this`, reads the arguments by their declared types and
        calls the typed body, which the class's own file defines after
        including this header (once).

Refuses (message on stderr, exit status 1, nothing written) a description
whose totals differ from its one "expect" line, a duplicate class, record
or function name, an empty name or one the compiler reserves, two names
with one decoded key, an unknown or not overloadable operator word or
kind, an unknown base or outer class, a base cycle, classes or bases
nested deeper than 64, a native in a "type", overload numbers the compiler
would give otherwise, a number that is not plain digits, an element or
signature that is not a plain declaration, element sizes that do not add
up, or an index list that does not name every class once; in an opened
class an unknown receiver or lock, a second opening, an argument type it
cannot read, a Pointer without its size, a sizes list of another length,
a method without a signature, an object argument of a class without an
engine class, or a pending class or function; function options outside
an opened class; and a description it cannot read.

Description lines ('#' starts a comment):
  expect classes <n> records <n>
  class <Quillon4.Path> base <script class> engine <C++ class or -> [pending]
    <kind> <name> <overload> [pending] [= <result> (<parameters>)]
        kind: ctor, method, static, operator (name: the operator's word),
        event (a script method with an empty body, no record)
    init <overload> = (<parameters>) { <body> }   a script constructor, no record
    opening <receiver> lock <policy>   the class's methods get generated
        openings; receiver: this (the engine class by its reference),
        item (a composition item, through its item part), sprite (a
        sprite class reached through its sprite part), model (a model
        buffer, reached through its vertex buffer part), stream (a
        player's audio stream, resolved under its player's call gate,
        which the receiver holds for the call), layer (a composition's
        layer, resolved under its composition's call gate, or its own
        when its script object owns it, held for the call), space (a composition
        space or composition, through its scene space part); policy: none,
        scene (the scene objects' call lock, MirelGL::S3DSceneCallHold,
        taken before the receiver is checked), sprite (the receiver
        sprite's sync lock, MirelGL::MGLSprite::SyncLock, taken once the
        receiver is resolved), gate (the receiver's own call gate,
        Vantor::Binding::ObjectCallGate, keyed by the engine object the
        receiver's reference stands for, taken once it is resolved; a
        receiver that died while the gate was awaited raises),
        ownscene (the receiver scene's own lock, then the scene call
        lock, MirelGL::S3DSceneOwnCallHold; the receiver is resolved
        under the scene call lock, again on each round the hold makes)
  a method of an opened class may end in options, after the signature:
        lock <policy>     its own lock instead of the class's
        bytes <n> ...     each Pointer argument's checked size, in order
        hand              the body reads its own arguments (it is given
                          the reader, standing after the receiver) and
                          returns its result itself
        self <C++ class>  the receiver as that engine class (a base's
                          methods that need a narrower object)
        nonnull           every object argument must be there: a null one
                          raises NullPointerException before the body
        resolved          the body is given the resolved receiver (the
                          object with its reference share: what a live
                          view over the object's memory names as owner)
  struct <Quillon4.Path> size <bytes>   a record reached by element name
    element <type> <name> <bytes>       (a class when an element is an object)
  struct <Name> size <bytes>            a value structure of the global
                                        namespace (bytes only, declared
                                        after the namespace Quillon4)
  type <Quillon4.Path> base <class>     a native class without records
  index <Quillon4.Path>                 the engine index's class order
"""
import os
import re
import sys

# The compiler's operator words and symbols (its operator table's method
# names); a record names an operator by its word.
OPERATORS = {
    "add": "+", "sub": "-", "mul": "*", "div": "/", "mod": "%",
    "and": "&", "or": "|", "xor": "^", "not": "~", "shr": ">>", "shl": "<<",
    "eq": "==", "ne": "!=", "le": "<=", "lt": "<", "ge": ">=", "gt": ">",
    "eqp": "===", "nep": "!==", "land": "&&", "lor": "||", "lnot": "!",
    "inc": "++", "dec": "--", "mov": "=", "smov": ":=", "sadd": "+=",
    "ssub": "-=", "smul": "*=", "sdiv": "/=", "smod": "%=", "sand": "&=",
    "sor": "|=", "sxor": "^=", "sshr": ">>=", "sshl": "<<=", "at": "[]",
}
# Operator words the compiler does not let a class overload.
FIXED_OPERATORS = ("instanceof", "sizeof", "new")
KINDS = ("ctor", "method", "static", "operator", "event")
# A declaration the description leaves open: no arguments, no result. The
# class's own change writes the real one.
PLACEHOLDER = ("void", "")
NAME = re.compile(r"^[A-Za-z][A-Za-z0-9]*$")
# The compiler's word for an operator declaration: never a plain name (the
# machine would decode "operator_<word>" in a record name as an operator).
RESERVED = ("operator",)
# Plain ASCII digits: int() alone also takes signs, '_' and other scripts'
# digits.
DIGITS = re.compile(r"^[0-9]+$")
# Far beyond any real hierarchy; the declarations are written by recursion.
DEEPEST = 64
# What a declaration may hold: a type (a path, pointer stars, an array
# length) and a parameter list of such types and names. Anything else
# (';', braces, parentheses) would write other declarations into the file.
TYPE = re.compile(r"^[A-Za-z][A-Za-z0-9]*(\.[A-Za-z][A-Za-z0-9]*)*\**(\[[0-9]+\])?$")
PARAMETERS = re.compile(r"^[A-Za-z0-9., *\[\]]*$")
# How an opening resolves `this`: the C++ receiver kind and the header it
# comes from.
RECEIVERS = {
    "this": ("ReceiveThis", "vantor/bindings/vantor_binding_opening.h"),
    "item": ("ReceiveItem", "vantor/bindings/scene/vantor_scene_item_part.h"),
    "sprite": ("ReceiveSprite", "vantor/bindings/sprite/vantor_sprite_receiver.h"),
    "model": ("ReceiveModelBuffer", "vantor/bindings/model/vantor_model_buffer_receiver.h"),
    "stream": ("ReceiveAudioStream", "vantor/bindings/media/vantor_audio_stream_owners.h"),
    "layer": ("ReceiveLayer", "vantor/bindings/vantor_layer_owners.h"),
    "space": ("ReceiveSpace", "vantor/bindings/scene/vantor_scene_space_part.h"),
}
# The lock an opening takes (None: no lock): the C++ guard, what it is
# made from when it is the receiver's own (taken on it once it is
# resolved; None: taken before the receiver is checked), and the guard's
# header.
LOCKS = {
    "none": None,
    "scene": ("MirelGL::S3DSceneCallHold", None, "common/mirelglx/render/s3d_scene_call_hold.h"),
    "sprite": ("MirelGL::MGLSprite::SyncLock", "self.object", "common/mirelglx/sprite/mgl_sprite.h"),
    "gate": ("Vantor::Binding::ObjectCallGate", "self", "vantor/bindings/vantor_call_gate.h"),
    "ownscene": ("MirelGL::S3DSceneOwnCallHold", "resolve", "common/mirelglx/render/s3d_scene_own_call_hold.h"),
}
# A C++ class name an option may give.
CXX_CLASS = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
# What an opening reads for an argument type: the C++ type and the read;
# Pointer (sized by "bytes") and Quillon4 classes are read apart.
READS = {
    "int": ("int32_t", "arguments.NextInt32()"),
    "long": ("int64_t", "arguments.NextInt64()"),
    "double": ("double", "arguments.NextDouble()"),
    "boolean": ("bool", "NextBoolean(arguments)"),
    "String": ("const LString&", "arguments.NextString()"),
}
# A body's result by the declared one, and how the opening returns it;
# any other result the body returns itself through the context.
RESULTS = {
    "long": ("int64_t", "ReturnInteger(context, %s)"),
    "double": ("double", "ReturnDouble(context, %s)"),
    "boolean": ("bool", "ReturnBoolean(context, %s)"),
}


class DescriptionError(Exception):
    pass


def number(text, what):
    if not DIGITS.match(text):
        raise DescriptionError("%s '%s' is not a number" % (what, text))
    return int(text)


def plain_name(name, what):
    if not NAME.match(name) or name in RESERVED:
        raise DescriptionError("bad %s '%s'" % (what, name))
    return name


class Function:
    def __init__(self, kind, name, overload, result, parameters, body, line):
        self.kind, self.name, self.overload = kind, name, overload
        self.result, self.parameters, self.body, self.line = result, parameters, body, line
        # A function of a landed class still bound to its placeholder.
        self.pending = False
        # Options of a method of an opened class.
        self.lock, self.bytes, self.hand, self.has_options = None, [], False, False
        # The receiver's engine class when it is not the class's; whether
        # every object argument must be present.
        self.self_class, self.nonnull = None, False
        # Whether the body is given the resolved receiver, not the object.
        self.resolved = False
        self.has_signature = True

    def part(self):
        """The record name's part after the class path."""
        text = "operator_" + self.name if self.kind == "operator" else self.name
        return text + ("_%d" % self.overload if self.overload else "")

    def table_name(self):
        """The name the compiler files the function under in its class."""
        if self.kind in ("ctor", "init"):
            return "<init>"
        return ("operator " + OPERATORS[self.name]) if self.kind == "operator" else self.name

    def has_record(self):
        return self.kind in ("ctor", "method", "static", "operator")


class Class:
    def __init__(self, path, base, engine, pending, line):
        self.path, self.base, self.engine, self.pending, self.line = path, base, engine, pending, line
        self.functions = []
        # (receiver, lock) of an opened class.
        self.opening = None

    def short(self):
        return self.path.split(".")[-1]

    def records(self):
        return [f for f in self.functions if f.has_record()]

    def record_name(self, function):
        return self.path.replace(".", "_") + "_" + function.part()

    def cxx_name(self, function):
        # The binding function: the record name with "<init>" spelled init.
        return self.record_name(function).replace("<init>", "init")

    def key(self, function):
        """The machine's key of the record: what the machine decodes."""
        name = self.path + "." + (("operator " + OPERATORS[function.name]) if function.kind == "operator"
                                  else function.name)
        return name + (".%d" % function.overload if function.overload else "")


class Struct:
    def __init__(self, path, size, line):
        self.path, self.size, self.line = path, size, line
        self.elements = []

    def holds_objects(self):
        return any(not re.match(r"^(u?int|u?long|double|float|boolean|u?byte|u?short|uint8|uint16)(\[\d+\])?$", t)
                   for t, _, _ in self.elements)


def parse(text):
    classes, structs, types, index, expect = [], [], [], [], None
    current = None
    for line_number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        words = line.split()
        where = "line %d: " % line_number
        try:
            if words[0] == "expect":
                if len(words) != 5 or words[1] != "classes" or words[3] != "records":
                    raise DescriptionError("expect classes <n> records <n>")
                if expect is not None:
                    raise DescriptionError("a second expect line")
                expect = (number(words[2], "class total"), number(words[4], "record total"))
            elif words[0] == "class":
                if len(words) not in (6, 7) or words[2] != "base" or words[4] != "engine":
                    raise DescriptionError("class <path> base <class> engine <class> [pending]")
                if len(words) == 7 and words[6] != "pending":
                    raise DescriptionError("unknown class mark '%s'" % words[6])
                check_path(words[1])
                current = Class(words[1], words[3], words[5], len(words) == 7, line_number)
                classes.append(current)
            elif words[0] == "type":
                if len(words) != 4 or words[2] != "base":
                    raise DescriptionError("type <path> base <class>")
                check_path(words[1])
                current = Class(words[1], words[3], "-", False, line_number)
                types.append(current)
            elif words[0] == "struct":
                if len(words) != 4 or words[2] != "size":
                    raise DescriptionError("struct <path> size <bytes>")
                if "." in words[1]:
                    check_path(words[1])
                elif not NAME.match(words[1]) or words[1] in RESERVED or words[1] == "Quillon4":
                    raise DescriptionError("bad structure name '%s'" % words[1])
                current = Struct(words[1], number(words[3], "size"), line_number)
                structs.append(current)
            elif words[0] == "element":
                if not isinstance(current, Struct) or len(words) != 4:
                    raise DescriptionError("element <type> <name> <bytes> inside a struct")
                type_name, name = words[1], plain_name(words[2], "element name")
                if not TYPE.match(type_name):
                    raise DescriptionError("bad element type '%s'" % type_name)
                size = number(words[3], "element size")
                array = re.match(r"^.*\[(\d+)\]$", words[1])
                if array and words[1].startswith("uint8[") and int(array.group(1)) != size:
                    raise DescriptionError("element '%s' of %s bytes declared %d" % (words[2], array.group(1), size))
                current.elements.append((words[1], words[2], size))
            elif words[0] == "index":
                if len(words) != 2:
                    raise DescriptionError("index <path>")
                index.append(words[1])
            elif words[0] == "init":
                if not isinstance(current, Class):
                    raise DescriptionError("a constructor outside a class")
                match = re.match(r"^\s*init\s+(\S+)\s*=\s*\((.*)\)\s*(\{.*\})\s*$", line)
                if not match:
                    raise DescriptionError("init <overload> = (<parameters>) { <body> }")
                if not PARAMETERS.match(match.group(2)):
                    raise DescriptionError("bad parameters '%s'" % match.group(2).strip())
                current.functions.append(Function("init", "<init>", number(match.group(1), "overload"), "",
                                                  match.group(2).strip(), match.group(3), line_number))
            elif words[0] == "opening":
                if not isinstance(current, Class) or current in types:
                    raise DescriptionError("an opening outside a class")
                if len(words) != 4 or words[2] != "lock":
                    raise DescriptionError("opening <receiver> lock <policy>")
                if current.opening is not None:
                    raise DescriptionError("a second opening")
                if words[1] not in RECEIVERS:
                    raise DescriptionError("unknown receiver '%s'" % words[1])
                if words[3] not in LOCKS:
                    raise DescriptionError("unknown lock '%s'" % words[3])
                current.opening = (words[1], words[3])
            elif words[0] in KINDS:
                if not isinstance(current, Class):
                    raise DescriptionError("a function outside a class")
                current.functions.append(parse_function(line, line_number))
            else:
                raise DescriptionError("unknown line kind '%s'" % words[0])
        except (DescriptionError, ValueError) as error:
            raise DescriptionError(where + str(error))
    return classes, structs, types, index, expect


def parse_function(line, line_number):
    head, _, signature = line.partition("=")
    words = head.split()
    pending = len(words) == 4 and words[3] == "pending"
    if len(words) != 3 and not pending:
        raise DescriptionError("<kind> <name> <overload> [pending] [= <result> (<parameters>)]")
    kind, name, overload = words[0], words[1], number(words[2], "overload")
    if pending and kind == "event":
        raise DescriptionError("an event has no record to leave pending")
    if not name:
        raise DescriptionError("empty name")
    if kind == "operator":
        if name in FIXED_OPERATORS:
            raise DescriptionError("operator word '%s' is not overloadable" % name)
        if name not in OPERATORS:
            raise DescriptionError("unknown operator word '%s'" % name)
    elif kind == "ctor":
        if name != "<init>":
            raise DescriptionError("a constructor is named <init>")
    else:
        plain_name(name, "function name")
    result, parameters, body = PLACEHOLDER[0], PLACEHOLDER[1], None
    has_signature = False
    options = ""
    if ")" in signature:
        signature, _, options = signature.rpartition(")")
        signature += ")"
    if signature.strip():
        match = re.match(r"^\s*(\S*)\s*\((.*)\)\s*$", signature)
        if not match:
            raise DescriptionError("signature <result> (<parameters>)")
        result, parameters = match.group(1) or "void", match.group(2).strip()
        has_signature = True
        if not TYPE.match(result) or not PARAMETERS.match(parameters):
            raise DescriptionError("signature '%s' is not a plain declaration" % signature.strip())
    if kind == "ctor":
        result = ""
    function = Function(kind, name, overload, result, parameters, body, line_number)
    function.pending = pending
    function.has_signature = has_signature
    parse_options(function, options.split())
    return function


def parse_options(function, words):
    """lock <policy>, bytes <n>..., hand: after a method's signature."""
    function.has_options = bool(words)
    at = 0
    while at < len(words):
        word = words[at]
        if word == "lock" and at + 1 < len(words) and function.lock is None:
            if words[at + 1] not in LOCKS:
                raise DescriptionError("unknown lock '%s'" % words[at + 1])
            function.lock = words[at + 1]
            at += 2
        elif word == "bytes" and not function.bytes:
            at += 1
            while at < len(words) and DIGITS.match(words[at]):
                function.bytes.append(int(words[at]))
                at += 1
            if not function.bytes:
                raise DescriptionError("bytes <n> for each Pointer argument")
        elif word == "hand" and not function.hand:
            function.hand = True
            at += 1
        elif word == "self" and at + 1 < len(words) and function.self_class is None:
            if not CXX_CLASS.match(words[at + 1]):
                raise DescriptionError("bad receiver class '%s'" % words[at + 1])
            function.self_class = words[at + 1]
            at += 2
        elif word == "nonnull" and not function.nonnull:
            function.nonnull = True
            at += 1
        elif word == "resolved" and not function.resolved:
            function.resolved = True
            at += 1
        else:
            raise DescriptionError("unknown or repeated option '%s'" % word)


def check_path(path):
    parts = path.split(".")
    if len(parts) < 2 or parts[0] != "Quillon4" or not all(NAME.match(p) and p not in RESERVED for p in parts):
        raise DescriptionError("bad class path '%s'" % path)
    if len(parts) > DEEPEST:
        raise DescriptionError("class path '%s...' nests deeper than %d" % (".".join(parts[:3]), DEEPEST))


def validate(classes, structs, types, index, expect):
    for struct in structs:
        total = sum(size for _, _, size in struct.elements)
        if total != struct.size:
            raise DescriptionError("line %d: '%s' elements sum to %d bytes, not %d"
                                   % (struct.line, struct.path, total, struct.size))
    if expect is None:
        raise DescriptionError("no expect line")
    records = sum(len(c.records()) for c in classes)
    if (len(classes), records) != expect:
        raise DescriptionError("%d classes with %d records, expected %d with %d"
                               % (len(classes), records, expect[0], expect[1]))
    paths = {}
    for item in classes + structs + types:
        if item.path in paths:
            raise DescriptionError("line %d: duplicate class '%s'" % (item.line, item.path))
        paths[item.path] = item
    for item in types:
        if item.base != "NativeObject" and not isinstance(paths.get("Quillon4." + item.base), Class):
            raise DescriptionError("line %d: unknown base '%s'" % (item.line, item.base))
        # Its natives would be declared under keys no record registers.
        if item.records():
            raise DescriptionError("line %d: native '%s' in a class without records"
                                   % (item.records()[0].line, item.records()[0].name))
    for cls in classes:
        if cls.base != "NativeObject" and not isinstance(paths.get("Quillon4." + cls.base), Class):
            raise DescriptionError("line %d: unknown base '%s'" % (cls.line, cls.base))
    names, keys, cxx = {}, {}, {}
    for cls in classes:
        for f in cls.functions:
            if f.kind == "event" or f.kind == "init":
                continue
            for table, value, what in ((names, cls.record_name(f), "record name"),
                                       (keys, cls.key(f), "key"),
                                       (cxx, cls.cxx_name(f), "function name")):
                if value in table:
                    raise DescriptionError("line %d: duplicate %s '%s' (line %d)" % (f.line, what, value, table[value]))
                table[value] = f.line
    check_bases(classes + types, paths)
    check_overloads(classes + types, paths)
    for struct in structs:
        # A global value structure lies by value: it holds no objects.
        if "." not in struct.path and struct.holds_objects():
            raise DescriptionError("line %d: global structure '%s' holds an object" % (struct.line, struct.path))
    for item in classes + structs + types:
        if "." not in item.path:
            continue
        parent = item.path.rsplit(".", 1)[0]
        if parent != "Quillon4" and parent not in paths:
            raise DescriptionError("line %d: '%s' is nested in an unknown class" % (item.line, item.path))
    seen = set()
    for path in index:
        if path not in paths or not isinstance(paths[path], Class):
            raise DescriptionError("index names unknown class '%s'" % path)
        if path in seen:
            raise DescriptionError("index names '%s' twice" % path)
        seen.add(path)
    if len(seen) != len(classes):
        raise DescriptionError("index names %d of %d classes" % (len(seen), len(classes)))
    check_openings(classes, paths)


def arguments_of(function):
    """The (type, name) pairs of a signature's parameters."""
    pairs = []
    for number, text in enumerate(p.strip() for p in function.parameters.split(",") if p.strip()):
        words = text.split()
        pairs.append((words[0], words[1] if len(words) > 1 else "arg%d" % number))
    return pairs


def opened(cls, function):
    """Whether the function gets a generated opening."""
    return cls.opening is not None and function.kind == "method" and not function.pending


def check_openings(classes, paths):
    for cls in classes:
        for f in cls.functions:
            if f.has_options and (cls.opening is None or f.kind != "method"):
                raise DescriptionError("line %d: options of '%s' outside an opened class's method" % (f.line, f.name))
        if cls.opening is None:
            continue
        if cls.pending:
            raise DescriptionError("line %d: opened class '%s' is pending" % (cls.line, cls.path))
        if cls.engine == "-":
            raise DescriptionError("line %d: opened class '%s' has no engine class" % (cls.line, cls.path))
        for f in cls.functions:
            if f.kind != "method":
                continue
            if f.pending:
                raise DescriptionError("line %d: '%s' of an opened class is pending" % (f.line, f.name))
            if not f.has_signature:
                raise DescriptionError("line %d: '%s' of an opened class has no signature" % (f.line, f.name))
            if f.hand:
                if f.bytes or f.nonnull:
                    raise DescriptionError("line %d: '%s' reads its own arguments: no bytes or nonnull"
                                           % (f.line, f.name))
                continue
            if f.nonnull and not any(t.startswith("Quillon4.") for t, _ in arguments_of(f)):
                raise DescriptionError("line %d: '%s' is nonnull without an object argument" % (f.line, f.name))
            pointers = 0
            for type_name, name in arguments_of(f):
                if type_name == "Pointer":
                    pointers += 1
                elif type_name.startswith("Quillon4."):
                    target = paths.get(type_name)
                    if not isinstance(target, Class) or target.engine == "-":
                        raise DescriptionError("line %d: argument '%s' of '%s' has no engine class"
                                               % (f.line, name, f.name))
                elif type_name not in READS:
                    raise DescriptionError("line %d: argument '%s' of '%s' is a %s, which no opening reads"
                                           % (f.line, name, f.name, type_name))
            if pointers != len(f.bytes):
                raise DescriptionError("line %d: '%s' has %d Pointer arguments and %d sizes"
                                       % (f.line, f.name, pointers, len(f.bytes)))


def base_of(item, paths):
    return None if item.base == "NativeObject" else paths["Quillon4." + item.base]


def check_bases(items, paths):
    """No class reaches itself through its bases."""
    for item in items:
        seen, walk = [item.path], base_of(item, paths)
        while walk is not None:
            if walk.path in seen:
                raise DescriptionError("line %d: base cycle %s" % (item.line, " -> ".join(seen + [walk.path])))
            seen.append(walk.path)
            if len(seen) > DEEPEST:
                raise DescriptionError("line %d: '%s' has bases deeper than %d" % (item.line, item.path, DEEPEST))
            walk = base_of(walk, paths)


def check_overloads(items, paths):
    """Overload numbers as the compiler gives them: per name, a function
    either takes the number of an inherited one (overriding it) or the next
    number after every function of that name its class and its bases
    declared before it. NativeObject's own functions are not described."""
    totals = {}

    def total(item, name):
        if item is None:
            return 0
        if (item.path, name) not in totals:
            count = total(base_of(item, paths), name)
            for f in item.functions:
                if f.table_name() == name and f.overload >= count:
                    count = f.overload + 1
            totals[(item.path, name)] = count
        return totals[(item.path, name)]

    for item in items:
        inherited = {}
        taken = {}
        for f in item.functions:
            name = f.table_name()
            if name not in inherited:
                inherited[name] = total(base_of(item, paths), name)
                taken[name] = {}
            following = inherited[name] + len([n for n in taken[name] if n >= inherited[name]])
            if f.overload in taken[name]:
                raise DescriptionError("line %d: '%s' overload %d again (line %d)"
                                       % (f.line, name, f.overload, taken[name][f.overload]))
            if f.overload >= inherited[name] and f.overload != following:
                raise DescriptionError("line %d: '%s' overload %d is numbered %d by the compiler"
                                       % (f.line, name, f.overload, following))
            taken[name][f.overload] = f.line


def utf16(text):
    return 'u"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def records_file(classes, index):
    out = ["// Made by tools/gen_vantor_bindings.py from vantor/bindings/quillon4_bindings.txt.",
           "// Definition order is linking order: per class its nodes, then its",
           "// records; then the engine index.",
           '#include "vantor/bindings/vantor_binding_records.h"', "",
           "namespace Vantor::Binding {", ""]
    for cls in classes:
        for f in cls.records():
            out.append("void %s(LContext&);" % cls.cxx_name(f))
    out += ["", "namespace {", ""]
    by_path = {}
    for number, cls in enumerate(classes):
        records = cls.records()
        out.append("LNativeFuncLink* g_head%d = nullptr;" % number)
        out.append("extern LNativeFuncRecord g_records%d[%d];" % (number, len(records)))
        out.append("LNativeFuncLink g_nodes%d[%d] = {" % (number, len(records)))
        for i in range(len(records)):
            out.append("    {&g_records%d[%d], g_head%d}," % (number, i, number))
        out.append("};")
        out.append("LNativeFuncRecord g_records%d[%d] = {" % (number, len(records)))
        for f in records:
            out.append("    {%s, &%s}," % (utf16(cls.record_name(f)), cls.cxx_name(f)))
        out.append("};")
        out.append("")
        by_path[cls.path] = number
    out.append("LNativeIndexRecord g_index[] = {")
    for path in index:
        number = by_path[path]
        for i in range(len(classes[number].records())):
            out.append("    LNativeIndexRecord(&g_records%d[%d])," % (number, i))
    out += ["};", "", "const BindingClassList kClasses[] = {"]
    for number, cls in enumerate(classes):
        out.append("    {%s, &g_head%d, g_records%d, %d}," % (utf16(cls.path), number, number, len(cls.records())))
    out += ["};", "", "}  // namespace", "",
            "const BindingClassList* BindingClassLists(size_t& count) {",
            "  count = sizeof kClasses / sizeof kClasses[0];",
            "  return kClasses;",
            "}", "", "}  // namespace Vantor::Binding", ""]
    return "\n".join(out)


def pending_file(classes):
    out = ["// Made by tools/gen_vantor_bindings.py from vantor/bindings/quillon4_bindings.txt.",
           "// The binding functions of the classes still marked pending: each raises",
           "// what an unbound native raises, under its qualified name.",
           '#include "vantor/bindings/vantor_binding_records.h"', "",
           "namespace Vantor::Binding {", ""]
    for cls in classes:
        for f in cls.records():
            if not cls.pending and not f.pending:
                continue
            # A constructor is named after its class.
            shown = cls.key(f)
            if f.kind == "ctor":
                shown = cls.path + "." + cls.short()
            out.append("void %s(LContext& context) { RaiseUnbound(context, %s); }"
                       % (cls.cxx_name(f), utf16(shown)))
    out += ["", "}  // namespace Vantor::Binding", ""]
    return "\n".join(out)


def declaration_file(classes, structs, types):
    """Nested classes inside their outer class; a class after its base."""
    items = {c.path: c for c in classes + structs + types}
    children = {}
    for item in classes + structs + types:
        parent = item.path.rsplit(".", 1)[0]
        children.setdefault(parent, []).append(item)
    out = ["// Script declarations of the engine's classes (namespace Quillon4).",
           "// Made by tools/gen_vantor_bindings.py from the binding description.",
           "namespace Quillon4 {"]
    emitted = set()

    def emit(item, depth):
        if item.path in emitted:
            return
        if isinstance(item, Class) and item.base != "NativeObject":
            base = items["Quillon4." + item.base]
            if base.path.rsplit(".", 1)[0] == item.path.rsplit(".", 1)[0]:
                emit(base, depth)
        emitted.add(item.path)
        pad = "  " * depth
        if isinstance(item, Struct):
            # A structure holds no objects: a record with object elements is
            # a class with those members.
            word = "class" if item.holds_objects() else "struct"
            out.append("%s%s %s {" % (pad, word, item.path.split(".")[-1]))
        else:
            base = item.base if item.base == "NativeObject" else "Quillon4." + item.base
            out.append("%sclass %s extends %s {" % (pad, item.short(), base))
        # Nested classes first: the outer class's signatures name them.
        for child in children.get(item.path, []):
            emit(child, depth + 1)
        if isinstance(item, Struct):
            # A class's members are private unless declared public: scripts
            # fill and read these records.
            access = "public " if item.holds_objects() else ""
            for type_name, name, size in item.elements:
                array = re.match(r"^(.*)\[(\d+)\]$", type_name)
                if array:
                    out.append("%s  %s%s %s[%s];" % (pad, access, array.group(1), name, array.group(2)))
                else:
                    out.append("%s  %s%s %s;" % (pad, access, type_name, name))
        else:
            for f in item.functions:
                out.append(pad + "  " + declaration(item, f))
        out.append("%s}" % pad)

    # Every class is known before any signature names it.
    for item in children.get("Quillon4", []):
        word = "struct" if isinstance(item, Struct) and not item.holds_objects() else "class"
        out.append("  %s %s;" % (word, item.path.split(".")[-1]))
    for item in children.get("Quillon4", []):
        emit(item, 1)
    out.append("}")
    # The value structures of the global namespace, in description order.
    for item in structs:
        if "." in item.path:
            continue
        out.append("struct %s {" % item.path)
        for type_name, name, size in item.elements:
            array = re.match(r"^(.*)\[(\d+)\]$", type_name)
            if array:
                out.append("  %s %s[%s];" % (array.group(1), name, array.group(2)))
            else:
                out.append("  %s %s;" % (type_name, name))
        out.append("}")
    out.append("")
    return "\n".join(out)


def declaration(cls, f):
    if f.kind == "init":
        return "public %s(%s) %s" % (cls.short(), f.parameters, f.body)
    if f.kind == "ctor":
        return "public native %s(%s);" % (cls.short(), f.parameters)
    if f.kind == "event":
        return "public %s %s(%s) { }" % (f.result, f.name, f.parameters)
    name = "operator " + OPERATORS[f.name] if f.kind == "operator" else f.name
    static = "static " if f.kind == "static" else ""
    return "public %snative %s %s(%s);" % (static, f.result, name, f.parameters)


def body_namespace(cls):
    return cls.path.split(".", 1)[1].replace(".", "_") + "Body"


def openings_file(cls, paths):
    receiver, class_lock = cls.opening
    space = body_namespace(cls)
    methods = [f for f in cls.functions if opened(cls, f)]
    locks = [LOCKS[f.lock or class_lock] for f in methods]
    includes = sorted({RECEIVERS[receiver][1], "vantor/bindings/vantor_binding_opening.h"}
                      | {lock[2] for lock in locks if lock})
    out = ["// Made by tools/gen_vantor_bindings.py from vantor/bindings/quillon4_bindings.txt:",
           "// the openings of %s (receiver %s, lock %s). Included once, by the" % (cls.path, receiver, class_lock),
           "// file that defines the bodies declared here.",
           "#pragma once"]
    out += ['#include "%s"' % name for name in includes]
    out += ["", "namespace Vantor::Binding::%s {" % space, "", "using Self = %s;" % cls.engine, ""]
    for f in methods:
        out.append(body_declaration(f, paths) + ";")
    out += ["", "}  // namespace Vantor::Binding::%s" % space, "", "namespace Vantor::Binding {", ""]
    for f in methods:
        lock = LOCKS[f.lock or class_lock]
        out.append("void %s(LContext& context) {" % cls.cxx_name(f))
        out.append("  LNativeArguments arguments(context);")
        self_type = f.self_class or space + "::Self"
        if lock and not lock[1]:
            out.append("  const %s lock;" % lock[0])
        if lock and lock[1] == "resolve":
            # The hold resolves the receiver under its lock, from the
            # receiver's word each round.
            out.append("  Resolved<%s> self;" % self_type)
            out.append("  const %s lock([&] {" % lock[0])
            out.append("    arguments.m_next = 0;")
            out.append("    self = %s::Open<%s>(arguments);" % (RECEIVERS[receiver][0], self_type))
            out.append("    return self.object;")
            out.append("  });")
            out.append("  if (!self) return;")
        else:
            out.append("  const auto self = %s::Open<%s>(arguments);" % (RECEIVERS[receiver][0], self_type))
            out.append("  if (!self) return;")
        if lock and lock[1] and lock[1] != "resolve":
            out.append("  const %s lock(%s);" % (lock[0], lock[1]))
        if lock and lock[1] == "self":
            # A wait that would never end is refused; the engine object
            # may have died while its gate was awaited.
            out.append("  if (lock.Refused()) return ThrowWaitRing(context);")
            out.append("  if (!ReceiverLives(context, self)) return;")
        passed = ["context", "self" if f.resolved else "*self"]
        if f.hand:
            passed.append("arguments")
        else:
            sizes = list(f.bytes)
            for type_name, name in arguments_of(f):
                local = "a_" + name
                if type_name == "Pointer":
                    out.append("  uint8_t* const %s = arguments.NextPointer(%d);" % (local, sizes.pop(0)))
                    out.append("  if (!%s) return ThrowNull(context);" % local)
                    passed.append(local)
                elif type_name.startswith("Quillon4."):
                    out.append("  const Resolved<%s> %s = ResolveArg<%s>(arguments);"
                               % (paths[type_name].engine, local, paths[type_name].engine))
                    if f.nonnull:
                        out.append("  if (!%s) return ThrowNull(context);" % local)
                        passed.append("*" + local)
                    else:
                        passed.append(local + ".object")
                else:
                    cxx, read = READS[type_name]
                    out.append("  const %s %s = %s;" % (cxx.replace("const ", "").replace("&", ""), local, read))
                    passed.append(local)
        call = "%s::%s(%s)" % (space, f.part(), ", ".join(passed))
        if f.result in RESULTS and not f.hand:
            out.append("  " + RESULTS[f.result][1] % call + ";")
        else:
            out.append("  " + call + ";")
        out += ["}", ""]
    out += ["}  // namespace Vantor::Binding", ""]
    return "\n".join(out)


def body_declaration(f, paths):
    # A body that reads its own arguments may raise over one: it returns
    # its result itself, so a raise leaves the result as it was.
    result = RESULTS[f.result][0] if f.result in RESULTS and not f.hand else "void"
    receiver = f.self_class or "Self"
    parameters = ["LContext& context", ("const Resolved<%s>& self" if f.resolved else "%s& self") % receiver]
    if f.hand:
        parameters.append("LNativeArguments& arguments")
    else:
        for type_name, name in arguments_of(f):
            if type_name == "Pointer":
                parameters.append("uint8_t* %s" % name)
            elif type_name.startswith("Quillon4."):
                parameters.append("%s%s %s" % (paths[type_name].engine, "&" if f.nonnull else "*", name))
            else:
                parameters.append("%s %s" % (READS[type_name][0], name))
    return "%s %s(%s)" % (result, f.part(), ", ".join(parameters))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen_vantor_bindings.py DESCRIPTION OUT_DIR\n")
        return 2
    try:
        # An editor's byte order mark is no part of the first line.
        with open(argv[1], encoding="utf-8-sig") as source:
            text = source.read()
    except (OSError, UnicodeDecodeError) as error:
        sys.stderr.write("%s: not read: %s\n" % (argv[1], error))
        return 1
    try:
        classes, structs, types, index, expect = parse(text)
        validate(classes, structs, types, index, expect)
    except DescriptionError as error:
        sys.stderr.write("%s: %s\n" % (argv[1], error))
        return 1
    outputs = {
        "quillon4_binding_records.cpp": records_file(classes, index),
        "quillon4_binding_pending.cpp": pending_file(classes),
        "quillon4.vtnx": declaration_file(classes, structs, types),
    }
    paths = {item.path: item for item in classes + structs + types}
    for cls in classes:
        if cls.opening is not None:
            outputs[os.path.join("openings", "quillon4_%s.h" % body_namespace(cls)[:-4])] = openings_file(cls, paths)
    os.makedirs(os.path.join(argv[2], "openings"), exist_ok=True)
    for name, text in outputs.items():
        target = os.path.join(argv[2], name)
        # An unchanged opening keeps its time: the binding that includes
        # it is not compiled again. (The build's listed outputs are always
        # written.)
        try:
            if not name.startswith("openings"):
                raise OSError("listed output")
            with open(target, encoding="utf-8") as old:
                if old.read() == text:
                    continue
        except OSError:
            pass
        with open(target, "w", encoding="utf-8") as new:
            new.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
