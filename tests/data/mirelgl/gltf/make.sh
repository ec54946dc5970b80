#!/usr/bin/env bash
# Remakes the glTF fixtures in this folder (not run by the build or CI).
# Needs the Debian packages blender, python3-numpy and assimp-utils
# (scripts/setup.sh --fixtures).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
blender -b --factory-startup --python "$here/make_blender.py" -- "$here"
# The same scenes as assimp writes them.
assimp export "$here/blender_skin.glb" "$here/assimp_skin.glb" -fglb2
assimp export "$here/blender_shapes.glb" "$here/assimp_shapes.glb" -fglb2
python3 "$here/make_generated.py" "$here"
