#!/usr/bin/env python3
# Writes the glTF fixtures no exporter at hand writes: sparse morph targets
# (as newer Blender versions and avatar tools store shape keys) and
# normalized integer texture coordinates and weights (as quantizing tools
# store them). Standard library only; run by make.sh when fixtures are
# remade:  python3 make_generated.py OUTDIR
import json
import math
import struct
import sys

UBYTE, USHORT, SHORT, FLOAT = 5121, 5123, 5122, 5126


class Glb:
    def __init__(self):
        self.doc = {"asset": {"version": "2.0", "generator": "quillon fixture generator"}}
        self.bin = bytearray()

    def add(self, key, item):
        self.doc.setdefault(key, []).append(item)
        return len(self.doc[key]) - 1

    def view(self, data):
        while len(self.bin) % 4:
            self.bin.append(0)
        index = self.add("bufferViews", {"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)})
        self.bin += data
        return index

    def accessor(self, fmt, values, component, kind, per, normalized=False, minmax=False):
        data = struct.pack("<" + fmt * len(values), *values)
        a = {"bufferView": self.view(data), "componentType": component, "count": len(values) // per, "type": kind}
        if normalized:
            a["normalized"] = True
        if minmax:
            a["min"] = [min(values[i::per]) for i in range(per)]
            a["max"] = [max(values[i::per]) for i in range(per)]
        return self.add("accessors", a)

    def sparse(self, count, kind, base, index_fmt, index_component, indices, values):
        # base: None for an accessor without view (zeros), else the dense
        # floats under the replaced elements.
        a = {"componentType": FLOAT, "count": count, "type": kind}
        if base is not None:
            a["bufferView"] = self.view(struct.pack("<%df" % len(base), *base))
        a["sparse"] = {
            "count": len(indices),
            "indices": {"bufferView": self.view(struct.pack("<" + index_fmt * len(indices), *indices)),
                        "componentType": index_component},
            "values": {"bufferView": self.view(struct.pack("<%df" % len(values), *values))},
        }
        return self.add("accessors", a)

    def write(self, path):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.doc["buffers"] = [{"byteLength": len(self.bin)}]
        text = json.dumps(self.doc, separators=(",", ":")).encode()
        while len(text) % 4:
            text += b" "
        body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(self.bin), 0x004E4942) + self.bin
        with open(path, "wb") as f:
            f.write(struct.pack("<III", 0x46546C67, 2, 12 + len(body)) + body)


def sparse_normalized(path):
    g = Glb()
    # A strip of 6 vertices in two quads, skinned to two joints.
    positions = [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0]
    uv16 = [0, 65535, 65535, 65535, 0, 32768, 65535, 32768, 13107, 0, 52428, 0]
    joints = [0, 1, 0, 0] * 6
    weights8 = [255, 0, 0, 0, 255, 0, 0, 0, 128, 127, 0, 0, 64, 191, 0, 0, 0, 255, 0, 0, 1, 254, 0, 0]
    # The same vertices again as a second primitive without material,
    # texture coordinates as bytes and weights as shorts.
    uv8 = [0, 255, 255, 255, 0, 128, 255, 128, 51, 0, 204, 0]
    weights16 = [65535, 0, 0, 0, 65535, 0, 0, 0, 32768, 32767, 0, 0, 16384, 49151, 0, 0, 0, 65535, 0, 0, 1, 65534, 0, 0]
    pos = g.accessor("f", positions, FLOAT, "VEC3", 3, minmax=True)
    idx = g.accessor("H", [0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4], USHORT, "SCALAR", 1)
    jnt = g.accessor("B", joints, UBYTE, "VEC4", 4)
    # Target 1: no base view (zeros), two vertices moved, byte indices.
    open_ = g.sparse(6, "VEC3", None, "B", UBYTE, [4, 5], [0, 0.5, 0.25, 0, 0.5, 0.25])
    # Target 2: a base of small offsets everywhere, three replaced, short
    # indices.
    base = [0.01 * i for i in range(18)]
    wide = g.sparse(6, "VEC3", base, "H", USHORT, [1, 3, 5], [0.5, 0, 0, 0.5, 0, 0, 0.5, 0, 0])
    targets = [{"POSITION": open_}, {"POSITION": wide}]
    g.add("materials", {"name": "Skin"})
    prims = [
        {"attributes": {"POSITION": pos, "JOINTS_0": jnt,
                        "TEXCOORD_0": g.accessor("H", uv16, USHORT, "VEC2", 2, normalized=True),
                        "WEIGHTS_0": g.accessor("B", weights8, UBYTE, "VEC4", 4, normalized=True)},
         "indices": idx, "material": 0, "targets": targets},
        {"attributes": {"POSITION": pos, "JOINTS_0": jnt,
                        "TEXCOORD_0": g.accessor("B", uv8, UBYTE, "VEC2", 2, normalized=True),
                        "WEIGHTS_0": g.accessor("H", weights16, USHORT, "VEC4", 4, normalized=True)},
         "indices": idx, "targets": targets},
    ]
    # Target names where exporters write them: on the mesh.
    g.add("meshes", {"name": "Head", "primitives": prims, "weights": [0, 0],
                     "extras": {"targetNames": ["Open", "Wide"]}})
    g.add("nodes", {"name": "Neck", "children": [1]})
    g.add("nodes", {"name": "Jaw", "translation": [0, 1, 0]})
    g.add("nodes", {"name": "Head", "mesh": 0, "skin": 0})
    ibm = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1]
    g.add("skins", {"name": "Rig", "joints": [0, 1], "inverseBindMatrices": g.accessor("f", ibm, FLOAT, "MAT4", 16)})
    g.add("scenes", {"nodes": [0, 2]})
    g.doc["scene"] = 0

    # "Nod": the jaw turns 150 degrees about x in one second, rotations as
    # normalized shorts; the mouth opens, weights as normalized bytes.
    times = g.accessor("f", [0.0, 1.0], FLOAT, "SCALAR", 1, minmax=True)
    half = math.radians(150) / 2
    quats = [0, 0, 0, 1, math.sin(half), 0, 0, math.cos(half)]
    rot = g.accessor("h", [round(v * 32767) for v in quats], SHORT, "VEC4", 4, normalized=True)
    mouth = g.accessor("B", [0, 0, 255, 51], UBYTE, "SCALAR", 1, normalized=True)
    g.add("animations", {"name": "Nod",
                         "samplers": [{"input": times, "output": rot}, {"input": times, "output": mouth}],
                         "channels": [{"sampler": 0, "target": {"node": 1, "path": "rotation"}},
                                      {"sampler": 1, "target": {"node": 2, "path": "weights"}}]})
    g.write(path)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    sparse_normalized(out + "/generated_sparse_normalized.glb")
