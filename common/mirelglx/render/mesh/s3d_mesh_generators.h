// The mesh-generating controllers of the mesh-buffer item, in one include
// for the registrars and the keyword rows.
#pragma once
#include "common/mirelglx/render/mesh/s3d_cascade_plane_mesh.h"
#include "common/mirelglx/render/mesh/s3d_model_ref_mesh.h"
#include "common/mirelglx/render/mesh/s3d_polyhedron_mesh_controller.h"
#include "common/mirelglx/render/mesh/s3d_standard_mesh.h"
#include "common/mirelglx/render/mesh/s3d_tree_mesh_builder.h"
