// The modifiers of the mesh-editor item, in one include for the registrars
// and the keyword rows.
#pragma once
#include "common/mirelglx/render/modifier/s3d_array_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_baked_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_boolean_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_mirror_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_morph_mesh_controller.h"
#include "common/mirelglx/render/modifier/s3d_simple_mesh_reduction_controller.h"
#include "common/mirelglx/render/modifier/s3d_weight_layer_mesh_controllers.h"
