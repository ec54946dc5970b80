# Builds the Blender-made glTF fixtures. Run only when they are remade, by
# make.sh beside this file:
#   blender -b --factory-startup --python make_blender.py -- OUTDIR
# Each file is one small scene exported with the exporter's defaults for
# binary glTF, except where a comment says otherwise.
import math
import sys

import bmesh
import bpy

out = sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "."


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = 24
    # Key frame k lies at k / 24 seconds: keys at 0, 8, 12 and 24 fall on
    # frames 0, 20, 30 and 60 of the importer's 60 per second.
    scene.frame_start = 0
    scene.frame_end = 24
    return scene


def mesh_object(name, verts, faces):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def linear(action):
    for curve in action.fcurves:
        for key in curve.keyframe_points:
            key.interpolation = "LINEAR"


def stash(owner, action, track_name):
    # Each action on its own NLA track: the exporter writes one animation
    # per action.
    track = owner.animation_data.nla_tracks.new()
    track.name = track_name
    track.strips.new(action.name, int(action.frame_range[0]), action)


def export(path, **extra):
    bpy.ops.export_scene.gltf(filepath=path, export_format="GLB", export_apply=False, **extra)


# 1. A bar of 8 vertices skinned to two bones, three actions: the root
#    bone turns, the root bone moves, the tip bone grows.
scene = reset()
arm_data = bpy.data.armatures.new("Rig")
rig = bpy.data.objects.new("Rig", arm_data)
scene.collection.objects.link(rig)
bpy.context.view_layer.objects.active = rig
bpy.ops.object.mode_set(mode="EDIT")
root = arm_data.edit_bones.new("Root")
root.head, root.tail = (0, 0, 0), (0, 0, 1)
tip = arm_data.edit_bones.new("Tip")
tip.head, tip.tail = (0, 0, 1), (0, 0.2, 2)
tip.parent = root
tip.use_connect = True
bpy.ops.object.mode_set(mode="OBJECT")

verts = [(-0.5, 0, 0), (0.5, 0, 0), (-0.5, 0, 0.7), (0.5, 0, 0.7), (-0.5, 0, 1.3), (0.5, 0, 1.3),
         (-0.5, 0, 2), (0.5, 0, 2)]
bar = mesh_object("Bar", verts, [(0, 1, 3, 2), (2, 3, 5, 4), (4, 5, 7, 6)])
bar.parent = rig
groups = {name: bar.vertex_groups.new(name=name) for name in ("Root", "Tip")}
for i, (root_w, tip_w) in enumerate([(1, 0), (1, 0), (0.8, 0.2), (0.7, 0.3), (0.4, 0.6), (0.3, 0.7),
                                     (0, 1), (0, 1)]):
    if root_w:
        groups["Root"].add([i], root_w, "REPLACE")
    if tip_w:
        groups["Tip"].add([i], tip_w, "REPLACE")
bar.modifiers.new("Rig", "ARMATURE").object = rig
material = bpy.data.materials.new("Skin")
bar.data.materials.append(material)

rig.animation_data_create()
pose = rig.pose.bones
for b in pose:
    b.rotation_mode = "QUATERNION"


def key_action(name, bone, path, values):
    action = bpy.data.actions.new(name)
    rig.animation_data.action = action
    for frame, value in values:
        setattr(pose[bone], path, value)
        pose[bone].keyframe_insert(path, frame=frame)
    linear(action)
    pose[bone].location = (0, 0, 0)
    pose[bone].rotation_quaternion = (1, 0, 0, 0)
    pose[bone].scale = (1, 1, 1)
    rig.animation_data.action = None
    stash(rig, action, name)


def axis_angle(x, y, z, degrees):
    s = math.sin(math.radians(degrees) / 2)
    return (math.cos(math.radians(degrees) / 2), x * s, y * s, z * s)


key_action("Turn", "Root", "rotation_quaternion",
           [(0, (1, 0, 0, 0)), (12, axis_angle(0, 1, 0, 80)), (24, axis_angle(1, 0, 0, 120))])
key_action("Move", "Root", "location", [(0, (0, 0, 0)), (8, (0.6, 0.3, 0)), (24, (0, 0.5, -0.4))])
key_action("Grow", "Tip", "scale", [(0, (1, 1, 1)), (12, (1.6, 0.5, 1.2)), (24, (1.3, 0.8, 1.1))])
# Keys as written, not resampled per frame: LINEAR channels whose keys lie
# far apart, so that the interpolation between them shows.
export(f"{out}/blender_skin.glb", export_force_sampling=False)

# 2. A grid of 9 vertices with two shape keys whose weights are animated,
#    and a cube without any material slot.
scene = reset()
grid = [(x, y, 0) for y in (0, 1, 2) for x in (0, 1, 2)]
face = mesh_object("Face", grid, [(0, 1, 4, 3), (1, 2, 5, 4), (3, 4, 7, 6), (4, 5, 8, 7)])
face.data.materials.append(bpy.data.materials.new("Paint"))
face.location = (1, 0, 0.5)
face.shape_key_add(name="Basis")
smile = face.shape_key_add(name="Smile")
smile.data[6].co = (0, 2, 0.5)
smile.data[8].co = (2, 2, 0.5)
blink = face.shape_key_add(name="Blink")
blink.data[4].co = (1, 1.3, -0.25)
keys = face.data.shape_keys
keys.animation_data_create()
action = bpy.data.actions.new("Talk")
keys.animation_data.action = action
for frame, s, b in [(0, 0.0, 0.0), (8, 1.0, 0.25), (24, 0.2, 1.0)]:
    smile.value, blink.value = s, b
    smile.keyframe_insert("value", frame=frame)
    blink.keyframe_insert("value", frame=frame)
linear(action)

box = mesh_object("Box", [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)],
                  [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)])
box.location = (-3, 0, 0)
export(f"{out}/blender_shapes.glb", export_force_sampling=False)
